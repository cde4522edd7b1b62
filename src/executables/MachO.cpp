/*
 * Reads Mach-O files, thin or universal, and fills in their architectures, type, libraries, UUID,
 * code signature and slices. readfile finds the file, which for a bundle folder is its main
 * executable, and the opened file goes through readOpened to readDevice. That picks readThin or
 * readFat by the first four bytes, and both leave the header and load commands to readSlice.
 * Damage does not throw: it ends up in Error while other fields may already be filled, so callers
 * should ask isValid before relying on them. The methods at the end answer from those fields, turn
 * install paths into files and convert UUIDs.
 */
#include "executables/MachO.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "executables/BundleInfo.h"
#include "executables/CheckedStream.h"
#include "executables/MachOFormat.h"
#include "framework/Exceptions.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"

using namespace machoformat;

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// A fat record's CPU type as an architecture bit; 0 for types we don't name.
qint32 architectureOfCPU(quint32 cpuType) {
    // The bit 0x1000000 marks the 64-bit variant of a CPU family: 7 is Intel and 0x1000007 its
    // 64-bit form, 18 (0x12) is PowerPC and 0x1000012 its 64-bit form.
    switch (cpuType) {
    case 7: return archBits::kIntel32;
    case 0x1000007: return archBits::kIntel64;
    case 18: return archBits::kPowerPC;
    case 0x1000012: return archBits::kPowerPC64;
    case CPU_TYPE_ARM64: return archBits::kArm64;
    default: return 0;
    }
}

struct Magic {
    bool known = false;
    bool bigEndian = false;
    bool is64 = false;
};

// The text holds the bytes in file order, so the spelling itself shows the byte order: a
// big-endian file starts FE ED FA CE, a little-endian one stores the same number as CE FA ED FE.
// The empty text of a short read matches none and leaves known false.
Magic thinMagic(const QString& hex) {
    if (hex == QLatin1String("FEEDFACE")) return {true, true, false};
    if (hex == QLatin1String("FEEDFACF")) return {true, true, true};
    if (hex == QLatin1String("CEFAEDFE")) return {true, false, false};
    if (hex == QLatin1String("CFFAEDFE")) return {true, false, true};
    return {};
}

archBits architectureOfMagic(const Magic& m) {
    if (m.bigEndian)
        return archBits(m.is64 ? archBits::kPowerPC64 : archBits::kPowerPC);
    return archBits(m.is64 ? archBits::kIntel64 : archBits::kIntel32);
}

// A regular file read in blocks of 4 KiB that are kept while it is read:
// the reader looks at a header, its load commands and each slice's header a
// few bytes at a time, and most of them lie in one or two blocks. Large
// reads (load commands of many kilobytes) go to the file directly.
class BlockReadFile : public QIODevice {
public:
    // Takes over the descriptor, and the size stays as it was when the file was opened.
    BlockReadFile(fw::UniqueFd fd, qint64 size) : m_fd(std::move(fd)), m_size(size) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    // The errno of a read that failed; 0 while none has.
    int failure() const { return m_failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // QIODevice keeps the position of a random-access device, so each read starts from pos()
        // and needs no seek on the descriptor.
        qint64 at = pos();
        const qint64 end = std::min(m_size, at + maxSize);
        if (at >= end)
            return 0;
        // Reads of more than 16384 bytes (4 times 4096) bypass the blocks; they would push most of
        // the kept ones out for bytes that are wanted once.
        if (end - at > kLargeRead)
            return preadAll(data, end - at, at);
        qint64 done = 0;
        // A read may span blocks: 8 bytes at position 4092 take 4 from the end of block 0 and 4
        // from the start of block 1.
        while (at < end) {
            const QByteArray* block = blockAt(at / kBlock);
            if (!block)
                return done > 0 ? done : -1;
            // Bytes already copied are still returned when a later block fails. The failure is not
            // lost, since m_failure stays set and readDevice asks for it at the end.
            const qint64 inBlock = at % kBlock;
            const qint64 n = std::min<qint64>(end - at, qint64(block->size()) - inBlock);
            if (n <= 0)
                break; // the file is shorter than fstat said
            std::memcpy(data + done, block->constData() + inBlock, size_t(n));
            done += n;
            at += n;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qint64 kBlock = 4096;
    static constexpr qint64 kLargeRead = 4 * kBlock;
    static constexpr size_t kKeptBlocks = 8;

    qint64 preadAll(char* data, qint64 count, qint64 offset) {
        const ssize_t got = fw::readFully(m_fd.get(), data, size_t(count), off_t(offset));
        if (got < 0) {
            // Not cleared by later reads that succeed, so a single check after parsing is enough.
            m_failure = errno;
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return got;
    }

    // The pointer holds only until the next call, which may drop or move blocks; readData copies
    // from it before asking for another.
    const QByteArray* blockAt(qint64 index) {
        for (const auto& [i, bytes] : m_blocks)
            if (i == index)
                return &bytes;
        QByteArray bytes(qsizetype(kBlock), Qt::Uninitialized);
        const qint64 got = preadAll(bytes.data(), kBlock, index * kBlock);
        if (got < 0)
            return nullptr;
        // The last block is kept at its true length: a file of 5000 bytes has 904 bytes in block
        // 1. readData relies on this to stop at the end.
        bytes.truncate(qsizetype(got));
        // Drops the block loaded first, whether or not it was used since; up to eight blocks, 32
        // KiB, are held.
        if (m_blocks.size() >= kKeptBlocks)
            m_blocks.erase(m_blocks.begin());
        m_blocks.emplace_back(index, std::move(bytes));
        return &m_blocks.back().second;
    }

    fw::UniqueFd m_fd;
    qint64 m_size;
    int m_failure = 0;
    std::vector<std::pair<qint64, QByteArray>> m_blocks;
};

bool containsIgnoringCase(const QStringList& list, const QString& text) {
    for (const QString& entry : list)
        if (entry.compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString translated(const char* text) { return QCoreApplication::translate("MachO", text); }

} // namespace

// These texts are looked up at each call and also serve as marks: byteOrder stores this one and
// isValid compares with it. A change of translator between the two would make them differ.
QString MachO::kUnknown() { return translated("Unknown"); }
QString MachO::kNoArchitecture() { return translated("No executable code found"); }
QString MachO::kNotABundle() { return translated("This file is not a bundle"); }
QString MachO::kNotAnExecutableBundle() { return translated("Not an Executable Bundle"); }
QString MachO::kErrorIsaPEFFFile() { return translated("This file is in PEF format and no longer valid."); }

// Throws only when given no file; other failures are left in Error of the returned reader.
MachO MachO::readfile(const fw::FileRef& file) {
    if (!file)
        throw fw::NilObjectException(QStringLiteral("MachO.readfile was given no file"));
    MachO reader;
    // Most items read are plain executables: one checked open answers all
    // that the checks of openFile ask, which are asked only when it fails.
    if (fw::CheckedOpen opened = fw::openRegularFile(file->nativePath(), fw::FinalLink::Refuse); !opened.error) {
        reader.byteOrder = kUnknown();
        reader.readOpened(file, std::move(opened));
        return reader;
    }
    if (!file->isFolder()) {
        // The open above has failed already. openFile asks the separate questions again to find
        // the message that fits.
        reader.openFile(file);
        return reader;
    }
    const QString name = bundleExecutableName(file);
    if (name.isEmpty()) {
        reader.Error = kNotAnExecutableBundle();
        return reader;
    }
    // The name is one file of Contents/MacOS: a path would lead the read
    // out of the bundle.
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        reader.Error = QStringLiteral("Not a real executable bundle");
        return reader;
    }
    // Each level is taken only if the one before exists, so a gap anywhere leaves item null and
    // ends in one error. Only Contents/MacOS is tried: a framework folder may give a name through
    // its Resources, but without Contents/MacOS it ends here too.
    fw::FileRef item = file->child(QStringLiteral("Contents"));
    if (item && item->exists())
        item = item->child(QStringLiteral("MacOS"));
    else
        item = nullptr;
    if (item && item->exists())
        item = item->child(name);
    else
        item = nullptr;
    if (!item || !item->exists()) {
        reader.Error = QStringLiteral("Not a real executable bundle");
        return reader;
    }
    reader.openFile(item);
    return reader;
}

// Goes from the plainest cause to the rarest, so that a missing file, a missing permission and an
// alias each get their own message instead of the error code of a failed open.
void MachO::openFile(const fw::FileRef& file) {
    byteOrder = kUnknown();
    if (!file) {
        Error = QStringLiteral("Can't open a NIL object");
        return;
    }
    if (!file->exists()) {
        Error = QStringLiteral("File ") + quoted(file->nativePath()) + QStringLiteral(" doesn't exist");
        return;
    }
    if (!file->isReadable()) {
        Error = QStringLiteral("Don't have permission to read the file ") + quoted(file->nativePath());
        return;
    }
    if (file->isAlias()) {
        Error = QStringLiteral("This is an alias file.");
        return;
    }
    // Only a regular file, and not through a link swapped in since the test
    // above: a folder cannot be read, and a pipe or device would block.
    fw::CheckedOpen opened = fw::openRegularFile(file->nativePath(), fw::FinalLink::Refuse);
    if (opened.error) {
        Error = QStringLiteral("Unable to open the file ") + quoted(file->name())
            + QStringLiteral(". The following error code was given: ") + QString::number(opened.error->code)
            + QStringLiteral("  ") + opened.error->message;
        fw::systemLog(QStringLiteral("MachO.openFile ") + Error);
        return;
    }
    readOpened(file, std::move(opened));
}

void MachO::readOpened(const fw::FileRef& file, fw::CheckedOpen opened) {
    BlockReadFile stream(std::move(opened.fd), opened.size);
    // BlockReadFile keeps its own blocks, so a buffer in QIODevice would only copy the same bytes
    // once more.
    stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // libraryFile later resolves install paths against the folder of this file.
    binaryFile = file;
    readDevice(stream, file->name());
}

void MachO::readDevice(QIODevice& device, const QString& name) {
    byteOrder = kUnknown();
    const qint64 length = device.size();
    // Fewer than four bytes give an empty text, which matches no format and ends in the unknown
    // byte order error.
    const QByteArray magic = readAt(device, 0, 4);
    const QString hex = magic.size() == 4 ? QString::fromLatin1(magic.toHex().toUpper()) : QString();
    if (!hex.isEmpty())
        byteOrder = hex;

    // These four bytes are "Joy!" in ASCII. Eight bytes are needed to tell PEF from other data
    // that starts the same way. A PEF file is reported as an error, yet its architecture is set to
    // PowerPC.
    if (hex == QLatin1String("4A6F7921")) {
        const QByteArray head = readAt(device, 0, 12);
        if (head.size() >= 8 && head.left(8).compare("Joy!peff", Qt::CaseInsensitive) == 0) {
            Error = kErrorIsaPEFFFile();
            Architectures = archBits(archBits::kPowerPC);
        } else {
            Error = QStringLiteral("Unknown byte order code: ") + quoted(hex);
            byteOrder = kUnknown();
        }
    } else if (const Magic m = thinMagic(hex); m.known) {
        SixtyFourBit = m.is64;
        Architectures = architectureOfMagic(m);
        readThin(device, length, m.bigEndian, m.is64);
    } else if (hex == QLatin1String("CAFEBABE")) {
        // Stays 2 through each early return of readFat, which sets 1 only when all slices carry a
        // UUID.
        UUIDStatus = 2;
        readFat(device, length);
    } else {
        Error = QStringLiteral("Unknown byte order code: ") + quoted(hex);
        byteOrder = kUnknown();
    }

    // A device that failed underneath us is an I/O error, not a malformed file.
    int failed = 0;
    // Comes last and replaces any earlier Error, because a failed read looks like a short file to
    // the parser and would have been reported as damage.
    if (auto* file = qobject_cast<QFile*>(&device); file && file->error() != QFileDevice::NoError)
        failed = int(file->error());
    else if (auto* blocks = dynamic_cast<BlockReadFile*>(&device); blocks && blocks->failure() != 0)
        failed = int(QFileDevice::ReadError);
    if (failed) {
        Error = QStringLiteral("Unable to open the file ") + quoted(name)
            + QStringLiteral(". The following error code was given: ") + QString::number(failed)
            + QStringLiteral("  ") + device.errorString();
        fw::systemLog(QStringLiteral("MachO.openFile ") + Error);
    }
}

void MachO::readThin(QIODevice& device, qint64 length, bool bigEndian, bool is64) {
    bool room = false;
    // A thin file is handled as a single slice that spans the whole file.
    slice s = readSlice(device, 0, length, bigEndian, is64, &room);
    // The magic gives the byte order and word size only: the architecture
    // is the CPU type's (a big-endian i386 file is no PowerPC code, and
    // arm64 shares Intel's byte order). The magic's guess stays only when
    // the header was cut short before the CPU type.
    if (s.cpuType != 0)
        Architectures = archBits(architectureOfCPU(quint32(s.cpuType)));
    Type = s.Type;
    Libraries = s.Libraries;
    UUID = s.UUID;
    codeSignature = s.codeSignature;
    if (!s.Error.isEmpty())
        Error = s.Error;
    // Status 1 means a UUID is there. Status 0 is given only to an undamaged little-endian 32-bit
    // file without one, where readSlice found room to insert the command. All other cases are 2.
    if (!UUID.isEmpty())
        UUIDStatus = 1;
    else if (!bigEndian && !is64 && room && s.Error.isEmpty())
        UUIDStatus = 0;
    else
        UUIDStatus = 2;
    s.architecture = Architectures;
    slices.push_back(std::move(s));
}

// The fat header and its records are big-endian whatever the slices use: 8 bytes of header, then
// 20 bytes for each architecture.
void MachO::readFat(QIODevice& device, qint64 length) {
    const QByteArray head = readAt(device, 0, 8);
    if (head.size() < 8) {
        Error = QStringLiteral("The fat header is cut short.");
        return;
    }
    // Read as signed, so a count with the top bit set turns negative and is refused together with
    // zero.
    const qint32 count = qint32(word(head, 4, true));
    if (count <= 0) {
        Error = kNoArchitecture();
        return;
    }
    if (count > kMaxFatArchitectures) {
        Error = QStringLiteral("The fat header lists %1 architectures, more than a universal file holds.").arg(count);
        return;
    }
    // For two architectures the records end at 8 + 2 * 20 = 48, so no slice may start before byte
    // 48. Widening the count first keeps the product out of 32-bit arithmetic.
    const qint64 recordsEnd = 8 + qint64(count) * 20;
    if (recordsEnd > length) {
        Error = QStringLiteral("The fat header lists %1 architectures, more than the file can hold.").arg(count);
        return;
    }
    const QByteArray records = readAt(device, 8, qint64(count) * 20);
    if (records.size() != qint64(count) * 20) {
        Error = QStringLiteral("The fat header is cut short.");
        return;
    }

    // Absolute positions in 64 bits, since the sum of a 32-bit offset and size may exceed 32 bits.
    // The end is exclusive.
    struct Range {
        qint64 start, end;
        quint32 cpuType;
    };
    std::vector<Range> ranges;
    archBits bits(0);
    for (qint32 i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(i) * 20;
        universalChunk c;
        c.cpuType = qint32(word(records, at, true));
        c.cpuSubtype = qint32(word(records, at + 4, true));
        const quint32 offset = word(records, at + 8, true);
        const quint32 size = word(records, at + 12, true);
        // The chunk's offset points past the slice's four magic bytes: a slice at 4096 is stored
        // as 4100. The checks and reads below use the unshifted start kept in ranges.
        c.offset = qint32(offset + 4u);
        c.size = qint32(size);
        c.alignment = qint32(word(records, at + 16, true));
        chunks.push_back(c);
        // A CPU type without a name here adds 0, so it leaves no trace in the bits although its
        // slice is still read.
        bits.integerValue |= architectureOfCPU(quint32(c.cpuType));
        ranges.push_back({qint64(offset), qint64(offset) + qint64(size), quint32(c.cpuType)});
    }
    Architectures = bits;

    // Every slice lies in the file, after the records and apart from the others.
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        // Only the smaller 32-bit header is demanded here, because the word size is not known
        // until the slice's magic is read.
        if (r.start < recordsEnd || r.end > length || r.end - r.start < kHeader32) {
            Error = QStringLiteral("Architecture %1 of the fat file lies outside the file.").arg(i + 1);
            return;
        }
        // With exclusive ends, slices that merely touch are apart: for 4096 to 8192 and 8192 to
        // 12288 the first comparison, 8192 < 8192, is false. Comparing all pairs stays cheap
        // because the count was limited above.
        for (size_t j = 0; j < i; ++j)
            if (r.start < ranges[j].end && ranges[j].start < r.end) {
                Error = QStringLiteral("Architectures %1 and %2 of the fat file overlap.").arg(j + 1).arg(i + 1);
                return;
            }
    }

    bool allHaveUUID = true;
    bool allSigned = true;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        const QByteArray sliceMagic = readAt(device, r.start, 4);
        const Magic m = thinMagic(QString::fromLatin1(sliceMagic.toHex().toUpper()));
        slice s;
        // A slice that is no Mach-O code is still added with its error, so slices keeps the same
        // order and indices as chunks.
        if (sliceMagic.size() < 4 || !m.known) {
            s.offset = r.start;
            s.size = r.end - r.start;
            s.Error = QStringLiteral("Architecture %1 of the fat file is no Mach-O code.").arg(i + 1);
        } else {
            s = readSlice(device, r.start, r.end, m.bigEndian, m.is64, nullptr);
            // The record and the slice's own header must name one CPU.
            if (s.Error.isEmpty() && quint32(s.cpuType) != r.cpuType)
                s.Error = QStringLiteral("Architecture %1 of the fat file is listed as CPU type %2, but its header says %3.")
                              .arg(i + 1)
                              .arg(r.cpuType)
                              .arg(quint32(s.cpuType));
        }
        if (const qint32 bit = architectureOfCPU(r.cpuType))
            s.architecture = archBits(bit);
        // The first slice speaks for the file's word size and type. If its magic is unknown, the
        // 64-bit flag of the CPU type in the record decides instead.
        if (i == 0) {
            SixtyFourBit = m.known ? m.is64 : (r.cpuType & 0x1000000) != 0;
            Type = s.Type;
        }
        // The file's list is the union over the slices; names that differ only in case count as
        // one, and the first spelling is kept.
        for (const QString& library : s.Libraries)
            if (!containsIgnoringCase(Libraries, library))
                Libraries << library;
        allHaveUUID = allHaveUUID && !s.UUID.isEmpty();
        allSigned = allSigned && !s.codeSignature.isEmpty();
        // The first damaged slice gives the file its error, but the loop goes on so that the
        // remaining slices are recorded too.
        if (Error.isEmpty() && !s.Error.isEmpty())
            Error = s.Error;
        slices.push_back(std::move(s));
    }
    // The file answers for its weakest slice: it has a UUID or a signature
    // only when every slice has one.
    if (allHaveUUID) {
        UUID = slices.front().UUID;
        UUIDStatus = 1;
    }
    if (allSigned)
        codeSignature = slices.front().codeSignature;
}

// start and end are positions in the file, while the offsets inside load commands count from
// start; checks against them therefore use the slice's size. On an error the slice comes back with
// what was read up to then.
MachO::slice MachO::readSlice(QIODevice& device, qint64 start, qint64 end, bool bigEndian, bool is64,
                              bool* roomForUUID) {
    slice s;
    s.offset = start;
    s.size = end - start;
    s.bigEndian = bigEndian;
    s.SixtyFourBit = is64;
    if (roomForUUID)
        *roomForUUID = false;

    const qint64 headerSize = is64 ? kHeader64 : kHeader32;
    const QByteArray header = readAt(device, start, headerSize);
    // Sixteen bytes reach just past the file type at offset 12, enough for the two fields read
    // next. They are stored before the full header is demanded, so a header cut short later still
    // names its CPU.
    if (header.size() < 16) {
        s.Error = QStringLiteral("The Mach-O header is cut short.");
        return s;
    }
    s.cpuType = qint32(word(header, 4, bigEndian));
    s.Type = int(word(header, 12, bigEndian));
    if (header.size() < headerSize) {
        s.Error = QStringLiteral("The Mach-O header is cut short.");
        return s;
    }
    const quint32 ncmds = word(header, 16, bigEndian);
    const qint64 sizeofcmds = word(header, 20, bigEndian);
    const qint64 commandsStart = start + headerSize;
    // Where the load commands would end if one more UUID command were appended; used at the bottom
    // to judge whether it would fit.
    const qint64 insertionLimit = commandsStart + sizeofcmds + kUUIDCommandSize;
    // Checked before the read, so a bogus size in the header does not lead to a huge buffer.
    if (sizeofcmds > kMaxCommandsSize) {
        s.Error = QStringLiteral("The load commands claim %1 bytes, more than any executable holds.").arg(sizeofcmds);
        return s;
    }
    // Limits the read to the slice; what the header claims beyond that is reported during or after
    // the loop.
    const qint64 available = std::min(sizeofcmds, end - commandsStart);
    const QByteArray commands = readAt(device, commandsStart, available);

    // File offsets of segments and sections, counted from the slice's start.
    std::vector<qint64> segmentOffsets;
    std::vector<qint64> sectionOffsets;

    // The first problem is kept; later ones are mostly its echoes.
    auto fail = [&s](const QString& text) {
        if (s.Error.isEmpty())
            s.Error = text;
    };
    // A segment's file range lies inside the slice, and each section that
    // has bytes in the file lies inside the file and inside its segment's
    // range; a reader that trusted them would read past either.
    const quint64 sliceSize = quint64(end - start);
    auto checkSegment = [&](const QString& number, quint64 offset, quint64 size) {
        // Written as a subtraction because offset + size can wrap in 64 bits: 0x10 plus
        // 0xFFFFFFFFFFFFFFF8 gives 8 and would pass. The first comparison makes sure that the
        // subtraction does not go below zero.
        if (offset > sliceSize || size > sliceSize - offset)
            fail(QStringLiteral("The segment of load command %1 runs past the end of the file.").arg(number));
    };
    auto checkSection = [&](const QString& number, quint32 index, quint64 segmentOffset, quint64 segmentSize,
                            quint64 offset, quint64 size, quint32 flags) {
        // Zero-fill sections take no bytes of the file, whatever their offset.
        constexpr quint32 kZeroFill = 0x1, kGigabyteZeroFill = 0xc, kThreadLocalZeroFill = 0x12;
        // The low byte of the flags is the section's type; the rest are attributes.
        const quint32 kind = flags & 0xff;
        if (size == 0 || kind == kZeroFill || kind == kGigabyteZeroFill || kind == kThreadLocalZeroFill)
            return;
        const QString section = QString::number(index + 1);
        // The same order of tests serves the segment check below. For a segment at 0x1000 of size
        // 0x200, a section at 0x1180 of size 0x100 starts 0x180 in and has 0x80 left, so it lies
        // outside.
        if (offset > sliceSize || size > sliceSize - offset)
            fail(QStringLiteral("Section %1 of load command %2 runs past the end of the file.").arg(section, number));
        else if (offset < segmentOffset || offset - segmentOffset > segmentSize ||
                 size > segmentSize - (offset - segmentOffset))
            fail(QStringLiteral("Section %1 of load command %2 lies outside its segment.").arg(section, number));
    };
    // A library is loaded through its load commands: one without any (not
    // even its own name) can't be loaded or signed.
    if (ncmds == 0 && s.Type == MH_DYLIB)
        fail(QStringLiteral("The library has no load commands."));

    qint64 pos = 0;
    // A command's size is the only way to find the next one. The loop therefore ends when the size
    // cannot be relied on, while damage within a command is noted and the loop moves on.
    for (quint32 i = 0; i < ncmds; ++i) {
        const QString number = QString::number(i + 1);
        // The first test holds the command against the size the header claims, the second against
        // the bytes really read, which tells a wrong header from a file cut short. The same pair
        // is repeated below for the whole command.
        if (pos + 8 > sizeofcmds) {
            fail(QStringLiteral("Load command %1 lies beyond the size of the load commands.").arg(number));
            break;
        }
        if (pos + 8 > commands.size()) {
            fail(QStringLiteral("The file ends inside load command %1.").arg(number));
            break;
        }
        const quint32 cmd = word(commands, pos, bigEndian);
        const qint64 cmdsize = word(commands, pos + 4, bigEndian);
        // The minimum of 8 covers cmd and cmdsize themselves and guarantees progress; a size of 0
        // would read the same command again until ncmds ran out.
        if (cmdsize < 8 || cmdsize % 4 != 0) {
            fail(QStringLiteral("Load command %1 has the invalid size %2.").arg(number).arg(cmdsize));
            break;
        }
        if (pos + cmdsize > sizeofcmds) {
            fail(QStringLiteral("Load command %1 runs past the end of the load commands.").arg(number));
            break;
        }
        if (pos + cmdsize > commands.size()) {
            fail(QStringLiteral("The file ends inside load command %1.").arg(number));
            break;
        }
        const qsizetype payload = qsizetype(pos + 8);
        const qint64 payloadSize = cmdsize - 8;

        // A break inside a case leaves only the switch, so pos still advances to the next command.
        switch (cmd) {
        case LC_SEGMENT_64:
            if (!is64)
                break;
            if (cmdsize < 72) {
                fail(QStringLiteral("The segment of load command %1 is cut short.").arg(number));
            } else {
                const quint32 nsects = word(commands, pos + 64, bigEndian);
                // The fixed part takes 72 bytes and each section 80: a command of 232 bytes has
                // room for exactly 2 sections, and a count of 3 would need 240 of the 160 bytes
                // left. The product is taken in 64 bits so that a huge count cannot wrap.
                if (qint64(nsects) * 80 > cmdsize - 72) {
                    fail(QStringLiteral("The sections of load command %1 run past the command.").arg(number));
                    break;
                }
                checkSegment(number, word64(commands, pos + 40, bigEndian), word64(commands, pos + 48, bigEndian));
                for (quint32 k = 0; k < nsects; ++k) {
                    const qsizetype section = qsizetype(pos + 72 + qint64(k) * 80);
                    checkSection(number, k, word64(commands, pos + 40, bigEndian),
                                 word64(commands, pos + 48, bigEndian), word(commands, section + 48, bigEndian),
                                 word64(commands, section + 40, bigEndian), word(commands, section + 64, bigEndian));
                }
            }
            break;
        case LC_LOAD_DYLINKER:
        case LC_RPATH: {
            // lc_str: an offset from the command's start to a NUL-ended text
            // that lies inside the command.
            const qint64 textOffset = payloadSize >= 4 ? qint64(word(commands, payload, bigEndian)) : 0;
            // An offset below 12 would point into cmd, cmdsize or the offset field itself. A
            // payload too short to hold the offset counts as 0 and fails here as well.
            if (textOffset < 12 || textOffset >= cmdsize ||
                commands.mid(pos + textOffset, cmdsize - textOffset).indexOf('\0') < 0)
                fail(QStringLiteral("The path of load command %1 lies outside the command.").arg(number));
            break;
        }
        case LC_FUNCTION_STARTS:
        case LC_DATA_IN_CODE:
            // linkedit_data_command: data offset and size follow cmd and cmdsize.
            if (cmdsize < 16)
                fail(QStringLiteral("Load command %1 is cut short.").arg(number));
            break;
        case LC_SEGMENT:
            if (is64)
                break;
            if (cmdsize < 56) {
                fail(QStringLiteral("The segment of load command %1 is cut short.").arg(number));
                break;
            } else {
                const quint32 nsects = word(commands, pos + 48, bigEndian);
                // The 32-bit form of the same check, with 56 fixed bytes and 68 for each section.
                if (qint64(nsects) * 68 > cmdsize - 56) {
                    fail(QStringLiteral("The sections of load command %1 run past the command.").arg(number));
                    break;
                }
                const quint32 fileOffset = word(commands, pos + 32, bigEndian);
                const quint32 fileSize = word(commands, pos + 36, bigEndian);
                checkSegment(number, fileOffset, fileSize);
                // Offsets are collected for 32-bit segments only, so the answer about room for a
                // UUID stays false for a 64-bit slice.
                segmentOffsets.push_back(fileOffset);
                for (quint32 k = 0; k < nsects; ++k) {
                    const qsizetype section = qsizetype(pos + 56 + qint64(k) * 68);
                    sectionOffsets.push_back(word(commands, section + 40, bigEndian));
                    checkSection(number, k, fileOffset, fileSize, word(commands, section + 40, bigEndian),
                                 word(commands, section + 36, bigEndian), word(commands, section + 56, bigEndian));
                }
            }
            break;
        case LC_LOAD_DYLIB:
        // A library's own name is taken in as well, so Libraries of a dylib may list the library
        // itself beside those it loads.
        case LC_ID_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LAZY_LOAD_DYLIB:
        case LC_LOAD_UPWARD_DYLIB: {
            const qint64 nameOffset = payloadSize >= 4 ? qint64(word(commands, payload, bigEndian)) : 0;
            // An offset smaller than the fixed part of the command would read its number fields as
            // a name.
            if (nameOffset < kDylibCommandSize || nameOffset >= cmdsize) {
                fail(QStringLiteral("The library name of load command %1 lies outside the command.").arg(number));
                break;
            }
            const QByteArray text = commands.mid(pos + nameOffset, cmdsize - nameOffset);
            // The end of the name is looked for inside this command only. The bytes after the NUL
            // are padding and are cut off.
            const qsizetype nul = text.indexOf('\0');
            if (nul < 0) {
                fail(QStringLiteral("The library name of load command %1 runs past the command.").arg(number));
                break;
            }
            s.Libraries << QString::fromUtf8(text.left(nul));
            break;
        }
        case LC_UUID:
            if (payloadSize < 16) {
                fail(QStringLiteral("The UUID of load command %1 is cut short.").arg(number));
                break;
            }
            s.UUID = convertToString(commands.mid(payload, 16));
            break;
        case LC_CODE_SIGNATURE:
            // A command too short for its offset and size is damage, not a
            // missing signature.
            if (cmdsize < 16) {
                fail(QStringLiteral("The code signature of load command %1 is cut short.").arg(number));
                break;
            }
            // Keeps the command's raw fields, offset and size in the file's byte order, and not
            // the signature they point to. Its being non-empty is what marks the slice as signed.
            s.codeSignature = commands.mid(payload, payloadSize);
            {
                const qint64 dataOffset = word(commands, payload, bigEndian);
                const qint64 dataSize = word(commands, payload + 4, bigEndian);
                // Both values are 32-bit numbers held in 64 bits, so the sum cannot overflow. The
                // offset counts from the slice's start and is held against its length.
                if (dataOffset + dataSize > end - start)
                    fail(QStringLiteral("The code signature of load command %1 lies outside the file.").arg(number));
            }
            break;
        default:
            break;
        }
        pos += cmdsize;
    }

    // Needed after the loop because ncmds may be used up by commands that all fit, while the
    // claimed size still reaches beyond the slice.
    if (sizeofcmds > available)
        fail(QStringLiteral("The load commands run past the end of the file."));

    if (roomForUUID && s.Error.isEmpty() && insertionLimit <= end) {
        // Brought to the slice's start, as the collected offsets are. With a limit of 1052, a
        // first section at 4096 leaves room and one at 1040 is in the way. Offsets of 0 are
        // ignored, and at least one section must lie at or past the limit to show where the
        // contents begin.
        const qint64 limit = insertionLimit - start;
        bool before = false;
        bool after = false;
        for (qint64 offset : segmentOffsets)
            before = before || (offset != 0 && offset < limit);
        for (qint64 offset : sectionOffsets) {
            before = before || (offset != 0 && offset < limit);
            after = after || (offset != 0 && offset >= limit);
        }
        *roomForUUID = after && !before;
    }
    return s;
}

bool MachO::looksLikeMachO(const QByteArray& head) {
    if (head.size() < 4)
        return false;
    const QString hex = QString::fromLatin1(head.left(4).toHex().toUpper());
    if (thinMagic(hex).known)
        return true;
    // Java class files start with the same four bytes, so the next four must decide.
    if (hex != QLatin1String("CAFEBABE") || head.size() < 8)
        return false;
    constexpr quint32 kFirstJavaClassVersion = 45;
    // In a class file these bytes hold the minor and major version: minor 0 and major 52 read as
    // 52, which is not below 45, whereas a universal file with two architectures reads as 2.
    const quint32 count = word(head, 4, true);
    return count > 0 && count < kFirstJavaClassVersion && count <= quint32(kMaxFatArchitectures);
}

bool MachO::looksLikeMachO(const fw::FileRef& file) {
    if (!file)
        return false;
    // A file that cannot be opened simply counts as no Mach-O; the reason is not passed on.
    const fw::CheckedOpen opened = fw::openRegularFile(file->nativePath());
    if (opened.error)
        return false;
    char head[8];
    const ssize_t got = fw::readFully(opened.fd.get(), head, sizeof head);
    // Passes on only the bytes really read, so a file of four to seven bytes can still match a
    // thin magic but not a universal one.
    return got > 0 && looksLikeMachO(QByteArray(head, qsizetype(got)));
}

bool MachO::isUniversal() const { return byteOrder.compare(QLatin1String("cafebabe"), Qt::CaseInsensitive) == 0; }

// Compares the whole install path, ignoring case; hasLibraryViaName matches the end of the path
// and returns the entry found.
bool MachO::hasLibrary(const QString& path) const { return containsIgnoringCase(Libraries, path); }

bool MachO::isValid() const {
    // A file the reader found damaged is no executable to rely on, whatever
    // its header says.
    return Error.isEmpty() && byteOrder != kUnknown() && Type != -1 && Architectures && Architectures->count() > 0;
}

QString MachO::readableType() const {
    // Types 2 and 6 are the Mach-O executable and dynamic library; others, such as loadable
    // bundles, give an empty text.
    switch (Type) {
    case 2: return QStringLiteral("Application");
    case 6: return QStringLiteral("Dynamically Bound Shared Library");
    default: return {};
    }
}

QString MachO::hasLibraryViaName(const QString& name) const {
    for (const QString& library : Libraries)
        if (library.endsWith(name, Qt::CaseInsensitive))
            return library;
    return {};
}

// Turns an install path into a file by filling in its "@" tokens from the folder of the binary
// that was read. If there is no such folder, the tokens stay in the path. The result is not
// checked for existence.
fw::FileRef MachO::libraryFile(const QString& installPath) const {
    QString path = installPath;
    const fw::FileRef folder = binaryFile ? binaryFile->parent() : nullptr;
    if (path.contains(QLatin1Char('@')) && folder) {
        // Both tokens become the folder of this binary: read from "Contents/MacOS/X",
        // "@executable_path/../Frameworks/a.dylib" leads to
        // "Contents/MacOS/../Frameworks/a.dylib". The folder goes in as a shell path because the
        // whole text is unescaped at the end.
        for (const QLatin1String token : {QLatin1String("@executable_path"), QLatin1String("@loader_path")}) {
            const qsizetype at = path.indexOf(token);
            if (at >= 0)
                path.replace(at, token.size(), folder->shellPath());
        }
        const QLatin1String rpath("@rpath");
        const qsizetype at = path.indexOf(rpath);
        if (at >= 0) {
            // The first component after the token: "@rpath/F.framework/Versions/A/F" gives
            // "F.framework", which is enough to find the folder that holds it.
            const QString name = path.split(QLatin1Char('/')).value(1);
            const fw::FileRef contents = folder->parent();
            std::vector<fw::FileRef> candidates;
            if (contents) {
                candidates.push_back(contents->child(QStringLiteral("Frameworks")));
                candidates.push_back(contents->child(QStringLiteral("Library")));
                const fw::FileRef bundle = contents->parent();
                // For a binary in Contents/MacOS this is the folder that contains the bundle, so a
                // library lying beside the bundle is found last.
                candidates.push_back(bundle ? bundle->parent() : nullptr);
            }
            for (const fw::FileRef& candidate : candidates) {
                if (!candidate || !candidate->exists())
                    continue;
                const fw::FileRef child = candidate->child(name);
                if (child && child->exists()) {
                    // The first candidate that holds the name wins. When none does, "@rpath" stays
                    // in the path.
                    path.replace(at, rpath.size(), candidate->shellPath());
                    break;
                }
            }
        }
    }
    // The path is in shell form: undo the escapes.
    return fw::FileHandle::make(fw::FileHandle::shellUnescaped(path));
}

QString MachO::convertToString(const QByteArray& bytes) {
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    // Too short for the dashes of a UUID, so the digits are returned as they are. A full 16 bytes
    // give 32 digits, grouped 8-4-4-4-12.
    if (hex.size() < 20)
        return hex;
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
}

// The count is in bytes, so up to twice as many digits come back; a short read gives fewer.
QString MachO::readAsHex(QIODevice& stream, int count) {
    if (count <= 0)
        return {};
    return QString::fromLatin1(stream.read(count).toHex().toUpper());
}

// The reverse of convertToString: without the dashes, 32 digits become 16 bytes again.
QByteArray MachO::convertToBinary(const QString& hex) {
    QString digits = hex;
    digits.remove(QLatin1Char('-'));
    return QByteArray::fromHex(digits.toLatin1());
}
