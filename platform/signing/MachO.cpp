#include "signing/MachO.h"

#include "framework/SafeFiles.h"

#include <algorithm>
#include <optional>
#include <cstring>

namespace signing {

uint32_t readBE32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}
uint64_t readBE64(const char* p) { return uint64_t(readBE32(p)) << 32 | readBE32(p + 4); }
void writeBE32(char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = char((value >> (24 - 8 * i)) & 0xff);
}
void appendBE32(QByteArray& out, uint32_t value) {
    char b[4];
    writeBE32(b, value);
    out.append(b, 4);
}
void appendBE64(QByteArray& out, uint64_t value) {
    appendBE32(out, uint32_t(value >> 32));
    appendBE32(out, uint32_t(value));
}

namespace {

uint32_t le32(const QByteArray& b, uint64_t at) {
    uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v; // the build host and every signed image are little-endian
}
uint64_t le64(const QByteArray& b, uint64_t at) {
    uint64_t v;
    std::memcpy(&v, b.constData() + at, 8);
    return v;
}
void put32(QByteArray& b, uint64_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(QByteArray& b, uint64_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

constexpr uint32_t kSegment32 = 0x1, kSegment64 = 0x19;
constexpr uint32_t kBuildVersion = 0x32;
constexpr uint32_t kMaxCommands = 0x10000;
// Far above any linker's load commands; what an image's head may take in memory.
constexpr uint32_t kMaxCommandBytes = 16 << 20;

uint64_t pageSizeFor(uint32_t cpuType) { return cpuType == 0x0100000c ? 0x4000 : 0x1000; }

} // namespace

bool looksLikeMachO(const QByteArray& head) {
    if (head.size() < 4)
        return false;
    uint32_t le = le32(head, 0);
    uint32_t be = readBE32(head.constData());
    return le == kMachMagic32 || le == kMachMagic64 || be == kMachMagic32 || be == kMachMagic64 ||
           (be == kFatMagic && head.size() >= 8 && readBE32(head.constData() + 4) < 45) || be == kFatMagic64;
}

fw::Expected<MachOImage> parseMachO(const QByteArray& bytes) { return parseMachOHead(bytes, uint64_t(bytes.size())); }

uint64_t machOHeadSize(const QByteArray& first32) {
    if (first32.size() < 28)
        return 0;
    const uint32_t magic = le32(first32, 0);
    if (magic != kMachMagic32 && magic != kMachMagic64)
        return 0;
    return (magic == kMachMagic64 ? 32 : 28) + uint64_t(std::min(le32(first32, 20), kMaxCommandBytes)) + 16;
}

std::optional<QByteArray> readMachOHead(int fd, const Slice& slice) {
    const std::optional<QByteArray> first = readFileAt(fd, slice.offset, std::min<uint64_t>(32, slice.size));
    if (!first)
        return std::nullopt;
    const uint64_t headSize = machOHeadSize(*first);
    return headSize ? readFileAt(fd, slice.offset, std::min(headSize, slice.size)) : first;
}

fw::Expected<MachOImage> parseMachOHead(const QByteArray& bytes, uint64_t imageSize) {
    if (bytes.size() < 28)
        return fw::failure(QStringLiteral("file too small to be a Mach-O image"));
    const uint32_t magic = le32(bytes, 0);
    if (readBE32(bytes.constData()) == kMachMagic32 || readBE32(bytes.constData()) == kMachMagic64)
        return fw::failure(QStringLiteral("big-endian Mach-O images are not supported"));
    if (magic != kMachMagic32 && magic != kMachMagic64)
        return fw::failure(QStringLiteral("not a Mach-O image"));
    MachOImage image;
    image.is64 = magic == kMachMagic64;
    image.headerSize = image.is64 ? 32 : 28;
    if (uint64_t(bytes.size()) < image.headerSize)
        return fw::failure(QStringLiteral("truncated Mach-O header"));
    image.cpuType = le32(bytes, 4);
    image.cpuSubtype = le32(bytes, 8);
    image.fileType = le32(bytes, 12);
    image.ncmds = le32(bytes, 16);
    image.sizeofcmds = le32(bytes, 20);
    const uint64_t size = imageSize;
    if (image.sizeofcmds > kMaxCommandBytes)
        return fw::failure(QStringLiteral("the load commands are too large"));
    if (image.ncmds > kMaxCommands || uint64_t(image.headerSize) + image.sizeofcmds > size ||
        uint64_t(image.headerSize) + image.sizeofcmds > uint64_t(bytes.size()))
        return fw::failure(QStringLiteral("load commands extend past the end of the file"));
    image.firstDataOffset = size;
    uint64_t at = image.headerSize;
    const uint64_t end = image.headerSize + uint64_t(image.sizeofcmds);
    for (uint32_t i = 0; i < image.ncmds; ++i) {
        if (at + 8 > end)
            return fw::failure(QStringLiteral("load command %1 lies past the load commands").arg(i));
        const uint32_t cmd = le32(bytes, at), cmdsize = le32(bytes, at + 4);
        if (cmdsize < 8 || cmdsize % 4 != 0 || at + cmdsize > end)
            return fw::failure(QStringLiteral("load command %1 has a bad size").arg(i));
        if (cmd == kSegment32 || cmd == kSegment64) {
            const bool wide = cmd == kSegment64;
            const uint32_t headerLen = wide ? 72 : 56, sectionLen = wide ? 80 : 68;
            if (cmdsize < headerLen)
                return fw::failure(QStringLiteral("segment command %1 is truncated").arg(i));
            QByteArray name(bytes.constData() + at + 8, 16);
            if (const int nul = name.indexOf('\0'); nul >= 0)
                name.truncate(nul);
            const uint64_t fileoff = wide ? le64(bytes, at + 40) : le32(bytes, at + 32);
            const uint64_t filesize = wide ? le64(bytes, at + 48) : le32(bytes, at + 36);
            const uint32_t nsects = le32(bytes, at + (wide ? 64 : 48));
            if (fileoff > size || filesize > size - fileoff)
                return fw::failure(QStringLiteral("segment %1 lies outside the file").arg(QString::fromLatin1(name)));
            if (uint64_t(nsects) * sectionLen > cmdsize - headerLen)
                return fw::failure(QStringLiteral("segment %1 has more sections than fit").arg(QString::fromLatin1(name)));
            if (fileoff > 0 && filesize > 0)
                image.firstDataOffset = std::min(image.firstDataOffset, fileoff);
            for (uint32_t s = 0; s < nsects; ++s) {
                const uint64_t sec = at + headerLen + uint64_t(s) * sectionLen;
                const uint32_t offset = le32(bytes, sec + (wide ? 48 : 40));
                const uint64_t length = wide ? le64(bytes, sec + 40) : le32(bytes, sec + 36);
                const uint32_t type = le32(bytes, sec + (wide ? 64 : 56)) & 0xff;
                // Zero-fill sections own no file bytes.
                const bool zeroFill = type == 0x1 || type == 0xc || type == 0x12;
                // A section's bytes lie inside its segment's part of the file;
                // one that claims others would be hashed and sealed as what
                // it isn't.
                if (!zeroFill && length > 0 &&
                    (offset < fileoff || offset - fileoff > filesize || length > filesize - (offset - fileoff)))
                    return fw::failure(QStringLiteral("section %1 of segment %2 lies outside its segment")
                        .arg(s + 1)
                        .arg(QString::fromLatin1(name)));
                if (offset > 0 && !zeroFill)
                    image.firstDataOffset = std::min<uint64_t>(image.firstDataOffset, offset);
            }
            if (name == "__LINKEDIT") {
                image.linkeditCommand = uint32_t(at);
                image.linkeditFileOffset = fileoff;
                image.linkeditFileSize = filesize;
            } else if (name == "__TEXT") {
                image.textFileOffset = fileoff;
                image.textFileSize = filesize;
            }
        } else if (cmd == kBuildVersion) {
            if (cmdsize < 24)
                return fw::failure(QStringLiteral("LC_BUILD_VERSION is truncated"));
            image.sdkVersion = le32(bytes, at + 16);
        } else if (cmd == kLoadCodeSignature) {
            if (cmdsize < 16)
                return fw::failure(QStringLiteral("LC_CODE_SIGNATURE is truncated"));
            image.codeSignatureCommand = uint32_t(at);
            image.signatureOffset = le32(bytes, at + 8);
            image.signatureSize = le32(bytes, at + 12);
            if (uint64_t(image.signatureOffset) + image.signatureSize > size)
                return fw::failure(QStringLiteral("the code signature lies past the end of the file"));
        }
        at += cmdsize;
    }
    if (image.firstDataOffset < end)
        return fw::failure(QStringLiteral("load commands overlap the file's data"));
    return image;
}

fw::Expected<MachOFile> parseContainer(const QByteArray& bytes) {
    return parseContainer(uint64_t(bytes.size()), [&bytes](uint64_t at, uint64_t length) -> std::optional<QByteArray> {
        if (at > uint64_t(bytes.size()))
            return std::nullopt;
        return QByteArray::fromRawData(bytes.constData() + at, qsizetype(std::min<uint64_t>(length, uint64_t(bytes.size()) - at)));
    });
}

fw::Expected<MachOFile> parseContainer(uint64_t fileSize, const ReadAt& read) {
    MachOFile file;
    const std::optional<QByteArray> first = read(0, 32);
    if (!first)
        return fw::failure(QStringLiteral("the file could not be read"));
    if (first->size() >= 8 && (readBE32(first->constData()) == kFatMagic || readBE32(first->constData()) == kFatMagic64)) {
        file.fat = true;
        file.fat64 = readBE32(first->constData()) == kFatMagic64;
        const uint32_t count = readBE32(first->constData() + 4);
        const uint64_t record = file.fat64 ? 32 : 20;
        if (count == 0 || count > 44)
            return fw::failure(QStringLiteral("fat header has a bad slice count"));
        if (8 + count * record > fileSize)
            return fw::failure(QStringLiteral("fat header is truncated"));
        const std::optional<QByteArray> records = read(0, 8 + count * record);
        if (!records || uint64_t(records->size()) < 8 + count * record)
            return fw::failure(QStringLiteral("fat header is truncated"));
        for (uint32_t i = 0; i < count; ++i) {
            const char* r = records->constData() + 8 + i * record;
            Slice s;
            s.cpuType = readBE32(r);
            s.cpuSubtype = readBE32(r + 4);
            s.offset = file.fat64 ? readBE64(r + 8) : readBE32(r + 8);
            s.size = file.fat64 ? readBE64(r + 16) : readBE32(r + 12);
            s.align = file.fat64 ? readBE32(r + 24) : readBE32(r + 16);
            if (s.align > 20)
                return fw::failure(QStringLiteral("fat slice %1 has a bad alignment").arg(i));
            if (s.offset < 8 + count * record || s.offset > fileSize || s.size > fileSize - s.offset || s.size == 0)
                return fw::failure(QStringLiteral("fat slice %1 lies outside the file").arg(i));
            for (const Slice& other : file.slices)
                if (s.offset < other.offset + other.size && other.offset < s.offset + s.size)
                    return fw::failure(QStringLiteral("fat slices %1 and %2 overlap").arg(file.slices.size()).arg(i));
            // The record and the slice's own header must name one CPU, or the
            // signature would be filed under the wrong architecture.
            if (s.size >= 12) {
                const std::optional<QByteArray> head = read(s.offset, 12);
                if (!head || head->size() < 12)
                    return fw::failure(QStringLiteral("the file could not be read"));
                if (le32(*head, 0) == kMachMagic32 || le32(*head, 0) == kMachMagic64) {
                    const uint32_t headerCpu = le32(*head, 4);
                    if (headerCpu != s.cpuType)
                        return fw::failure(QStringLiteral("fat slice %1 is listed as %2 but its header says %3")
                            .arg(i)
                            .arg(architectureName(s.cpuType, s.cpuSubtype), architectureName(headerCpu, le32(*head, 8))));
                }
            }
            file.slices.push_back(s);
        }
        return file;
    }
    const uint64_t headSize = machOHeadSize(*first);
    const std::optional<QByteArray> head = headSize ? read(0, std::min(headSize, fileSize)) : first;
    if (!head)
        return fw::failure(QStringLiteral("the file could not be read"));
    auto image = parseMachOHead(*head, fileSize);
    if (!image)
        return fw::failure(image.error());
    const MachOImage& thin = *image;
    file.slices.push_back({0, fileSize, 0, thin.cpuType, thin.cpuSubtype});
    return file;
}

std::optional<QByteArray> readFileAt(int fd, uint64_t at, uint64_t length) {
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    const ssize_t got = fw::readFully(fd, out.data(), size_t(length), off_t(at));
    if (got < 0)
        return std::nullopt;
    out.resize(qsizetype(got));
    return out;
}

fw::Expected<void> allocateSignature(QByteArray& image, uint32_t size) {
    auto offset = allocateSignatureInHead(image, uint64_t(image.size()), size);
    if (!offset)
        return fw::failure(offset.error());
    image.resize(qsizetype(*offset), '\0');
    return {};
}

fw::Expected<uint64_t> allocateSignatureInHead(QByteArray& image, uint64_t imageSize, uint32_t size) {
    auto parsed = parseMachOHead(image, imageSize);
    if (!parsed)
        return fw::failure(parsed.error());
    MachOImage m = *parsed;
    if (!m.linkeditCommand)
        return fw::failure(QStringLiteral("the image has no __LINKEDIT segment"));
    const uint64_t linkeditEnd = m.linkeditFileOffset + m.linkeditFileSize;
    uint64_t offset;
    if (m.codeSignatureCommand) {
        offset = m.signatureOffset;
        if (offset < m.linkeditFileOffset || offset < m.headerSize + uint64_t(m.sizeofcmds))
            return fw::failure(QStringLiteral("the code signature lies outside __LINKEDIT"));
    } else {
        if (linkeditEnd != imageSize)
            return fw::failure(QStringLiteral("__LINKEDIT does not end the file; data follows it"));
        offset = (linkeditEnd + 15) & ~uint64_t(15);
        const uint64_t commandsEnd = m.headerSize + uint64_t(m.sizeofcmds);
        if (commandsEnd + 16 > m.firstDataOffset)
            return fw::failure(QStringLiteral("the header has no room for the LC_CODE_SIGNATURE load command"));
        if (image.size() < qsizetype(commandsEnd + 16))
            return fw::failure(QStringLiteral("the header has no room for the LC_CODE_SIGNATURE load command"));
        put32(image, commandsEnd, kLoadCodeSignature);
        put32(image, commandsEnd + 4, 16);
        put32(image, 16, m.ncmds + 1);
        put32(image, 20, m.sizeofcmds + 16);
        m.codeSignatureCommand = uint32_t(commandsEnd);
    }
    if (offset + size > 0xffffffffull)
        return fw::failure(QStringLiteral("the image is too large to be signed"));
    put32(image, *m.codeSignatureCommand + 8, uint32_t(offset));
    put32(image, *m.codeSignatureCommand + 12, size);
    // What the head holds past the signature's place is not the image's.
    if (uint64_t(image.size()) > offset)
        image.resize(qsizetype(offset));
    const uint64_t newFileSize = offset + size - m.linkeditFileOffset;
    const uint64_t page = pageSizeFor(m.cpuType);
    const uint64_t at = *m.linkeditCommand;
    if (m.is64) {
        put64(image, at + 48, newFileSize);
        if (le64(image, at + 32) < newFileSize)
            put64(image, at + 32, (newFileSize + page - 1) & ~(page - 1));
    } else {
        put32(image, at + 36, uint32_t(newFileSize));
        if (le32(image, at + 28) < newFileSize)
            put32(image, at + 28, uint32_t((newFileSize + page - 1) & ~(page - 1)));
    }
    return offset;
}

fw::Expected<void> removeSignature(QByteArray& image) {
    auto parsed = parseMachO(image);
    if (!parsed)
        return fw::failure(parsed.error());
    const MachOImage m = *parsed;
    if (!m.codeSignatureCommand)
        return {};
    const uint64_t cmdAt = *m.codeSignatureCommand;
    const uint64_t commandsEnd = m.headerSize + uint64_t(m.sizeofcmds);
    // Shift the commands after it down and clear the freed bytes.
    std::memmove(image.data() + cmdAt, image.constData() + cmdAt + 16, commandsEnd - cmdAt - 16);
    std::memset(image.data() + commandsEnd - 16, 0, 16);
    put32(image, 16, m.ncmds - 1);
    put32(image, 20, m.sizeofcmds - 16);
    if (m.linkeditCommand && m.signatureOffset >= m.linkeditFileOffset) {
        uint64_t at = *m.linkeditCommand;
        if (at > cmdAt)
            at -= 16;
        const uint64_t newSize = m.signatureOffset - m.linkeditFileOffset;
        if (m.is64)
            put64(image, at + 48, newSize);
        else
            put32(image, at + 36, uint32_t(newSize));
    }
    image.resize(m.signatureOffset);
    return {};
}

std::pair<QByteArray, std::vector<uint64_t>> fatHeader(const std::vector<Slice>& headers,
                                                       const std::vector<uint64_t>& sizes, bool fat64) {
    QByteArray out;
    appendBE32(out, fat64 ? kFatMagic64 : kFatMagic);
    appendBE32(out, uint32_t(headers.size()));
    const uint64_t recordSize = fat64 ? 32 : 20;
    uint64_t offset = 8 + recordSize * headers.size();
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < headers.size(); ++i) {
        const uint64_t align = uint64_t(1) << headers[i].align;
        offset = (offset + align - 1) & ~(align - 1);
        offsets.push_back(offset);
        appendBE32(out, headers[i].cpuType);
        appendBE32(out, headers[i].cpuSubtype);
        if (fat64) {
            appendBE64(out, offset);
            appendBE64(out, sizes[i]);
            appendBE32(out, headers[i].align);
            appendBE32(out, 0);
        } else {
            appendBE32(out, uint32_t(offset));
            appendBE32(out, uint32_t(sizes[i]));
            appendBE32(out, headers[i].align);
        }
        offset += sizes[i];
    }
    return {out, offsets};
}

QByteArray buildFat(const std::vector<Slice>& headers, const std::vector<QByteArray>& images, bool fat64) {
    std::vector<uint64_t> sizes;
    for (const QByteArray& image : images)
        sizes.push_back(uint64_t(image.size()));
    auto [out, offsets] = fatHeader(headers, sizes, fat64);
    for (size_t i = 0; i < images.size(); ++i) {
        out.resize(qsizetype(offsets[i]), '\0');
        out += images[i];
    }
    return out;
}

namespace {
struct ArchName {
    const char* name;
    uint32_t cpuType;
    int32_t subType;
};
constexpr ArchName kArchitectures[] = {
    {"arm64e", 0x0100000c, 2}, {"arm64", 0x0100000c, -1}, {"x86_64h", 0x01000007, 8},
    {"x86_64", 0x01000007, -1}, {"i386", 7, -1}, {"armv7", 12, 9},
    {"ppc64", 0x01000012, -1}, {"ppc", 18, -1},
};
} // namespace

QString architectureName(uint32_t cpuType, uint32_t cpuSubtype) {
    const int32_t sub = int32_t(cpuSubtype & 0x00ffffff);
    for (const ArchName& a : kArchitectures)
        if (a.cpuType == cpuType && (a.subType < 0 || a.subType == sub))
            return QString::fromLatin1(a.name);
    return QStringLiteral("cputype %1").arg(cpuType);
}

std::optional<std::pair<uint32_t, uint32_t>> architectureByName(const QString& name) {
    for (const ArchName& a : kArchitectures)
        if (name == QLatin1String(a.name))
            return std::make_pair(a.cpuType, uint32_t(a.subType < 0 ? (a.cpuType == 7 ? 3 : a.cpuType == 0x01000007 ? 3 : 0) : a.subType));
    return std::nullopt;
}

} // namespace signing
