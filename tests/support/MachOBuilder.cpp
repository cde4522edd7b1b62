/*
 * Builds Mach-O, universal and PEF files byte by byte for tests, and drives clang, ld64.lld and
 * llvm-lipo to make linked ones. The builder's setters gather load commands and header values in
 * member state and return the builder, so calls chain, and commands land in the file in the order
 * they were added. build() then writes header, commands, free space and filler data, in that
 * order. Values set by hand are written as they stand, so a header can disagree with its contents.
 * The link and lipo functions write inputs into a work folder, run a tool and hand back the
 * output's bytes or an error text.
 */
#include "support/MachOBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

// The tools' names as the build found them; the plain names otherwise.
#ifndef CRATELOOM_CLANG
#define CRATELOOM_CLANG "clang"
#endif
#ifndef CRATELOOM_LD64_LLD
#define CRATELOOM_LD64_LLD "ld64.lld"
#endif
#ifndef CRATELOOM_LLVM_LIPO
#define CRATELOOM_LLVM_LIPO "llvm-lipo"
#endif

namespace fixtures {

namespace {

constexpr quint32 kSegmentCommand = 1;
// Two words of command header, the 16-byte name and eight more words: 8 + 16 + 32 = 56.
// segmentBytes() and commandsSize() both rely on it, so a field added to one layout must change
// this too.
constexpr quint32 kSegmentHeader = 56;
// Two 16-byte names and nine words: 32 + 36 = 68. segmentBytes() fills in three of the words and
// pads the rest with zeros.
constexpr quint32 kSectionRecord = 68;

void putLE(QByteArray& out, quint32 value) {
    uchar b[4];
    qToLittleEndian(value, b);
    out.append(reinterpret_cast<const char*>(b), 4);
}

void putBE(QByteArray& out, quint32 value) {
    uchar b[4];
    qToBigEndian(value, b);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// Appends NULs up to the next multiple: 34 bytes with a multiple of 8 become 40. Input that
// already fits, empty included, comes back as it is.
QByteArray padded(QByteArray bytes, int multiple) {
    while (bytes.size() % multiple)
        bytes.append('\0');
    return bytes;
}

// Keeps names holding an ampersand or angle brackets from breaking the property list's XML.
QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

} // namespace

// The byte order picks the processor family and the width picks the member of it. A later cpu()
// call replaces the type but leaves the byte order alone, so the two can be made to disagree.
MachOBuilder::MachOBuilder(Bits bits, Order order) : m_bits(bits), m_order(order) {
    if (order == Order::little)
        m_cpuType = bits == Bits::b64 ? kCPUIntel64 : kCPUIntel32;
    else
        m_cpuType = bits == Bits::b64 ? kCPUPowerPC64 : kCPUPowerPC;
}

// Header and command fields go through here so that one builder never mixes byte orders. The
// universal and PEF writers call putBE() directly, as their fields are big-endian whatever the
// slices hold.
void MachOBuilder::put(QByteArray& out, quint32 value) const {
    if (m_order == Order::big)
        putBE(out, value);
    else
        putLE(out, value);
}

MachOBuilder& MachOBuilder::fileType(quint32 type) {
    m_fileType = type;
    return *this;
}

MachOBuilder& MachOBuilder::cpu(quint32 type, quint32 subtype) {
    m_cpuType = type;
    m_cpuSubtype = subtype;
    return *this;
}

// Kept as a description, not as bytes: an offset left unset and the segment's size depend on
// dataStart() and m_dataSize, which later calls may still change. segmentBytes() works them out
// during build().
MachOBuilder& MachOBuilder::segment(const QByteArray& name, std::optional<quint32> fileOffset,
                                    std::vector<std::optional<quint32>> sections) {
    m_commands.push_back({Segment{name, fileOffset, std::move(sections)}, {}, true});
    return *this;
}

// Unlike segment(), this encodes at once, so the offsets and sizes are written exactly as given
// and no file data is added to match them. The command comes to 72 bytes plus 80 for each section.
MachOBuilder& MachOBuilder::segment64(const QByteArray& name, quint64 fileOffset, quint64 fileSize,
                                      const std::vector<Section64>& sections) {
    QByteArray segname = name.left(16);
    segname.resize(16, '\0');
    const bool big = m_order == Order::big;
    // A 64-bit value goes out as two words, high half first when big-endian. 0x100000000 is
    // written as the words 1, 0 in a big-endian file and 0, 1 in a little-endian one.
    auto put64 = [this, big](QByteArray& out, quint64 v) {
        put(out, quint32(big ? v >> 32 : v));
        put(out, quint32(big ? v : v >> 32));
    };
    QByteArray payload = segname;
    put64(payload, 0x100000000ull); // vmaddr
    put64(payload, 0x4000);         // vmsize
    put64(payload, fileOffset);
    put64(payload, fileSize);
    put(payload, 7);
    put(payload, 5);
    put(payload, quint32(sections.size()));
    put(payload, 0);
    for (const Section64& section : sections) {
        // The section takes its segment's name, already cut or NUL-filled to the 16 bytes both
        // fields need.
        payload += segname;             // sectname
        payload += segname;             // segname
        put64(payload, 0x100000000ull); // addr
        put64(payload, section.size);
        put(payload, section.offset);
        put(payload, 0);                // align
        put(payload, 0);                // reloff
        put(payload, 0);                // nreloc
        put(payload, section.flags);
        payload += QByteArray(12, '\0'); // reserved1..3
    }
    return command(0x19, payload);
}

// The size field covers the 8 bytes of command and size as well as the payload, so 16 bytes of
// payload give 24. A cmdsize passed in changes only that field; the bytes written, and the total
// from commandsSize(), still follow the real payload.
MachOBuilder& MachOBuilder::command(quint32 cmd, const QByteArray& payload, std::optional<quint32> cmdsize) {
    QByteArray bytes;
    put(bytes, cmd);
    put(bytes, cmdsize.value_or(quint32(8 + payload.size())));
    bytes += payload;
    m_commands.push_back({std::nullopt, bytes, true});
    return *this;
}

// The bytes are taken verbatim, without a command header or byte swapping. With counts false they
// still take up room and add to the commands' size, but not to the number of commands.
MachOBuilder& MachOBuilder::rawCommandBytes(const QByteArray& bytes, bool counts) {
    m_commands.push_back({std::nullopt, bytes, counts});
    return *this;
}

// The length of bytes16 is not checked; the command's size follows whatever is passed.
MachOBuilder& MachOBuilder::uuid(const QByteArray& bytes16) { return command(27, bytes16); }

MachOBuilder& MachOBuilder::dylib(const QByteArray& path, quint32 cmd) {
    // name offset, timestamp, current and compatibility version, then the name.
    QByteArray payload;
    // The name's offset counts from the start of the command: 8 bytes of command header and these
    // four words make 24.
    put(payload, 24);
    put(payload, 2);
    put(payload, 0x10000);
    put(payload, 0x10000);
    payload += path;
    payload.append('\0');
    // Padding the payload to 8 keeps the whole command a multiple of 8, as the header before it is
    // 8 bytes too. A 17-character path gives 16 + 18 = 34 bytes, padded to 40, for a command of
    // 48.
    return command(cmd, padded(payload, 8));
}

MachOBuilder& MachOBuilder::rpath(const QByteArray& path) {
    QByteArray payload;
    // The path follows the 8-byte command header and this one word, hence 12.
    put(payload, 12);
    payload += path;
    payload.append('\0');
    return command(kRpath, padded(payload, 8));
}

// Records only where a signature would lie; build() appends no signature bytes for it.
MachOBuilder& MachOBuilder::codeSignature(quint32 dataOffset, quint32 dataSize) {
    QByteArray payload;
    put(payload, dataOffset);
    put(payload, dataSize);
    return command(29, payload);
}

// Zero bytes between the last command and the section data, the room a tool has for adding load
// commands in place.
MachOBuilder& MachOBuilder::freeSpace(quint32 bytes) {
    m_freeSpace = bytes;
    return *this;
}

// Sets the length of the filler after the free space, and with it the size that sections added
// with segment() report.
MachOBuilder& MachOBuilder::dataSize(quint32 bytes) {
    m_dataSize = bytes;
    return *this;
}

// Replaces the counted number of commands in the header only; the commands themselves are still
// written in full.
MachOBuilder& MachOBuilder::ncmds(quint32 value) {
    m_ncmds = value;
    return *this;
}

MachOBuilder& MachOBuilder::sizeofcmds(quint32 value) {
    m_sizeofcmds = value;
    return *this;
}

// Must match what build() writes before the commands: seven words, and an eighth in 64-bit files.
quint32 MachOBuilder::headerSize() const { return m_bits == Bits::b64 ? 32 : 28; }

// Adds up real lengths, ignoring any size override, and includes commands that do not count. A
// segment is sized from its section count alone, without encoding it: two sections give 56 + 2 *
// 68 = 192.
quint32 MachOBuilder::commandsSize() const {
    quint32 size = 0;
    for (const Command& c : m_commands)
        size += c.segment ? kSegmentHeader + kSectionRecord * quint32(c.segment->sections.size()) : quint32(c.bytes.size());
    return size;
}

QByteArray MachOBuilder::segmentBytes(const Segment& s) const {
    // Always the 32-bit segment layout: 64-bit files are not examined for it.
    QByteArray out;
    const quint32 nsects = quint32(s.sections.size());
    put(out, kSegmentCommand);
    put(out, kSegmentHeader + kSectionRecord * nsects);
    // The name field is exactly 16 bytes: longer names are cut, shorter ones filled with NULs, and
    // one of 16 has no terminator.
    QByteArray name = s.name.left(16);
    name.resize(16, '\0');
    out += name;
    put(out, 0x1000);                         // vmaddr
    put(out, 0x1000);                         // vmsize
    // The segment reaches from its offset to the end of the section data,
    // as a linker lays out the segment that holds the headers.
    const quint32 fileOffset = s.fileOffset.value_or(dataStart());
    // With data starting at 4096, 512 bytes of it and a file offset of 0, the end is 4608 and so
    // is the file size. An offset at or past the end gives 0, where the unsigned subtraction could
    // wrap to a huge size.
    const quint32 end = dataStart() + m_dataSize;
    put(out, fileOffset);
    put(out, end > fileOffset ? end - fileOffset : 0); // filesize
    put(out, 7);
    put(out, 5);
    put(out, nsects);
    put(out, 0);
    for (const std::optional<quint32>& offset : s.sections) {
        QByteArray record = name.left(16);    // sectname
        record += name.left(16);              // segname
        put(record, 0x1000);                  // addr
        put(record, m_dataSize);              // size
        // An offset given by the caller goes in unchecked, so a section can point away from the
        // data; without one it points at the data's start.
        put(record, offset.value_or(dataStart()));
        while (record.size() < int(kSectionRecord))
            record.append('\0');
        out += record;
    }
    return out;
}

QByteArray MachOBuilder::build() const {
    QByteArray out;
    // In the file's own byte order: FE ED FA CE big-endian, CE FA ED FE little-endian.
    put(out, m_bits == Bits::b64 ? 0xFEEDFACF : 0xFEEDFACE);
    put(out, m_cpuType);
    put(out, m_cpuSubtype);
    put(out, m_fileType);
    // Only commands marked as counting are numbered, while the size field below covers them all.
    // Two ordinary commands and one uncounted raw block give a count of 2 but the size of all
    // three.
    quint32 counted = 0;
    for (const Command& c : m_commands)
        counted += c.counts ? 1 : 0;
    put(out, m_ncmds.value_or(counted));
    put(out, m_sizeofcmds.value_or(commandsSize()));
    put(out, 0x85); // flags
    if (m_bits == Bits::b64)
        put(out, 0);
    for (const Command& c : m_commands)
        out += c.segment ? segmentBytes(*c.segment) : c.bytes;
    out += QByteArray(int(m_freeSpace), '\0');
    out += QByteArray(int(m_dataSize), '\x90');
    return out;
}

// Writes the slice table first, then the slices at 4096-byte boundaries. The table takes 8 + 20
// bytes per slice and has to fit before the first boundary, which holds for up to 204 slices.
QByteArray buildFat(const std::vector<FatSlice>& slices, std::optional<quint32> nfatArch) {
    constexpr quint32 kAlign = 4096;
    QByteArray out;
    putBE(out, 0xCAFEBABE);
    putBE(out, nfatArch.value_or(quint32(slices.size())));
    quint32 offset = kAlign;
    std::vector<quint32> offsets;
    for (const FatSlice& s : slices) {
        offsets.push_back(offset);
        putBE(out, s.cpuType);
        putBE(out, s.cpuSubtype);
        // An offset or size override alters the table entry only; the slice's bytes stay at the
        // computed place.
        putBE(out, s.offset.value_or(offset));
        putBE(out, s.size.value_or(quint32(s.bytes.size())));
        putBE(out, 12); // 2^12
        // Rounds the slice's length up to the alignment: after 5000 bytes at 4096 the next slice
        // starts at 4096 + 8192 = 12288. An empty slice does not move the offset.
        offset += (quint32(s.bytes.size()) + kAlign - 1) / kAlign * kAlign;
    }
    for (size_t i = 0; i < slices.size(); ++i) {
        // Fills the gap up to the slice with zeros. Nothing pads the end, so the file stops with
        // the last slice's final byte.
        out.resize(offsets[i], '\0');
        out += slices[i].bytes;
    }
    return out;
}

// A 40-byte container header followed by zeros where section headers and contents would be, enough
// to be recognised by its tags but not to be loaded.
QByteArray buildPEF() {
    QByteArray out("Joy!peffpwpc");
    putBE(out, 1);          // format version
    putBE(out, 0);          // date
    putBE(out, 0);          // old definition version
    putBE(out, 0);          // old implementation version
    putBE(out, 0);          // current version
    // The explicit length is needed because the literal starts with a NUL, where a plain append
    // would stop.
    out.append("\0\x03\0\x01", 4); // section count 3, instantiated 1
    putBE(out, 0);          // reserved
    out += QByteArray(256, '\0');
    return out;
}

// Makes missing parent folders and replaces an existing file. A folder that cannot be made shows
// up as a failed open, and a short write counts as failure too.
bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.setPermissions(mode);
}

// Returns the executable's path when one is given, else the bundle's. An empty executableName
// leaves CFBundleExecutable out of the property list.
QString writeBundle(const QString& bundlePath, const QString& executableName,
                    const std::optional<QByteArray>& executable,
                    const std::vector<std::pair<QString, QString>>& extraKeys) {
    QString plist = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n");
    auto key = [&plist](const QString& k, const QString& v) {
        // Both values go into a single arg() call, so a "%1" or "%2" inside a key or value is not
        // taken for a placeholder.
        plist += QStringLiteral("\t<key>%1</key>\n\t<string>%2</string>\n").arg(xmlEscaped(k), xmlEscaped(v));
    };
    if (!executableName.isEmpty())
        key(QStringLiteral("CFBundleExecutable"), executableName);
    for (const auto& [k, v] : extraKeys)
        key(k, v);
    plist += QStringLiteral("</dict>\n</plist>\n");
    writeFile(bundlePath + QStringLiteral("/Contents/Info.plist"), plist.toUtf8(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Only an absent value skips the executable; an empty byte array still creates an empty file.
    if (!executable)
        return bundlePath;
    const QString path = bundlePath + QStringLiteral("/Contents/MacOS/") + executableName;
    writeFile(path, *executable);
    return path;
}

namespace {

// Runs a tool; the error text (with its output) when it fails.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Compilers and linkers report on standard error, so merging the streams gets their messages
    // into the returned text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return QStringLiteral("could not start %1 (run scripts/setup)").arg(program);
    process.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(QLatin1Char(' ')), output);
    return {};
}

// Opens the file only when the tool reported no error, so output left by an earlier run is not
// passed off as the result of a failed one.
LinkedFile readResult(const QString& path, QString error) {
    LinkedFile result;
    result.error = std::move(error);
    if (result.error.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            result.bytes = file.readAll();
        else
            result.error = QStringLiteral("the tool wrote no %1").arg(path);
    }
    return result;
}

} // namespace

// Compiles a tiny C source and links it against a hand-written libSystem stub, so no macOS SDK is
// needed. The stub names arm64 and x86_64 only, so arch should be one of those.
LinkedFile linkWithLld(const QString& arch, LinkedKind kind, const QString& workFolder) {
    const QDir work(workFolder);
    // Architecture and kind are part of the names, as in "arm64-dylib.o", so different links can
    // share a work folder. The stub is shared too, and rewritten with the same text.
    const QString stem = arch + (kind == LinkedKind::dylib    ? QStringLiteral("-dylib")
                                 : kind == LinkedKind::bundle ? QStringLiteral("-bundle")
                                                              : QStringLiteral("-exe"));
    const QString source = work.filePath(stem + QStringLiteral(".c"));
    const QString object = work.filePath(stem + QStringLiteral(".o"));
    const QString stub = work.filePath(QStringLiteral("libSystem.tbd"));
    const QString output = work.filePath(stem);
    if (!writeFile(source, "int puts(const char*);\nint start(void) { return puts(\"linked\"); }\n")
        || !writeFile(stub, "--- !tapi-tbd\n"
                            "tbd-version: 4\n"
                            "targets: [ arm64-macos, x86_64-macos ]\n"
                            "install-name: '/usr/lib/libSystem.B.dylib'\n"
                            "exports:\n"
                            "  - targets: [ arm64-macos, x86_64-macos ]\n"
                            "    symbols: [ _puts, dyld_stub_binder ]\n"
                            "...\n"))
        return {{}, QStringLiteral("cannot write into %1").arg(workFolder)};
    QString error = runTool(QStringLiteral(CRATELOOM_CLANG),
                            {QStringLiteral("-target"), arch + QStringLiteral("-apple-macos11"), QStringLiteral("-c"),
                             source, QStringLiteral("-o"), object});
    if (!error.isEmpty())
        return {{}, error};
    QStringList arguments = {QStringLiteral("-arch"), arch, QStringLiteral("-platform_version"), QStringLiteral("macos"),
                             QStringLiteral("11.0"), QStringLiteral("11.0"), QStringLiteral("-o"), output, object, stub};
    // An executable needs its entry point named, as the source has no main(). The C function
    // start() has the symbol _start because Mach-O puts an underscore before C names.
    if (kind == LinkedKind::dylib)
        arguments << QStringLiteral("-dylib") << QStringLiteral("-install_name")
                  << QStringLiteral("@rpath/libLinked.dylib");
    else if (kind == LinkedKind::bundle)
        arguments << QStringLiteral("-bundle");
    else
        arguments << QStringLiteral("-e") << QStringLiteral("_start");
    // The linker runs while the arguments are evaluated, so it has ended before readResult() looks
    // for its output.
    return readResult(output, runTool(QStringLiteral(CRATELOOM_LD64_LLD), arguments));
}

// The inputs are named by position, thin0, thin1 and so on, so a second call in the same folder
// overwrites the first call's files.
LinkedFile lipoCreate(const std::vector<QByteArray>& thinFiles, const QString& workFolder) {
    const QDir work(workFolder);
    QStringList arguments = {QStringLiteral("-create")};
    for (size_t i = 0; i < thinFiles.size(); ++i) {
        const QString path = work.filePath(QStringLiteral("thin%1").arg(i));
        if (!writeFile(path, thinFiles[i]))
            return {{}, QStringLiteral("cannot write into %1").arg(workFolder)};
        arguments << path;
    }
    const QString output = work.filePath(QStringLiteral("universal"));
    arguments << QStringLiteral("-output") << output;
    return readResult(output, runTool(QStringLiteral(CRATELOOM_LLVM_LIPO), arguments));
}

// Gives the tool's list of architectures without its trailing newline, or an empty string on
// failure. error may be null and is left untouched on success.
QString lipoArchitectures(const QString& path, QString* error) {
    QProcess process;
    // The streams stay apart, unlike in runTool(), so a warning cannot end up among the
    // architecture names.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(CRATELOOM_LLVM_LIPO), {QStringLiteral("-archs"), path});
    if (!process.waitForStarted(30000) || !process.waitForFinished(60000) || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("llvm-lipo -archs %1 failed: %2").arg(path, QString::fromLocal8Bit(process.readAllStandardError()));
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace fixtures
