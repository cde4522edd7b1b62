/*
 * Adapts the Qt-free Mach-O readers to Qt types and edits images so that a signature can be added,
 * resized or removed. The parsing functions hand bytes to those readers and turn a textual reason
 * into a failed Expected. The editing functions parse first and then patch the header and load
 * commands in place, so the parsed offsets describe the image before the edit. For fat files,
 * fatHeader decides where the slices go and buildFat fills them in.
 */
#include "signing/MachO.h"
#include "signing/ByteViews.h"

#include "framework/SafeFiles.h"

#include <algorithm>
#include <optional>
#include <cstring>

namespace signing {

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

uint32_t le32(const QByteArray& b, uint64_t at) { return reading::readLE32(b.constData() + at); }
uint64_t le64(const QByteArray& b, uint64_t at) { return reading::readLE64(b.constData() + at); }
void put32(QByteArray& b, uint64_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(QByteArray& b, uint64_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Used to round the memory size of __LINKEDIT: 16 KiB pages for one CPU type, 4 KiB for every
// other.
uint64_t pageSizeFor(uint32_t cpuType) { return cpuType == 0x0100000c ? 0x4000 : 0x1000; }


} // namespace

bool looksLikeMachO(const QByteArray& head) { return reading::looksLikeMachO(view(head)); }

fw::Expected<MachOImage> parseMachO(const QByteArray& bytes) { return parseMachOHead(bytes, uint64_t(bytes.size())); }

uint64_t machOHeadSize(const QByteArray& first32) { return reading::machOHeadSize(view(first32)); }

std::optional<QByteArray> readMachOHead(int fd, const Slice& slice) {
    std::optional<std::string> head = reading::readImageHead(fd, slice);
    if (!head)
        return std::nullopt;
    return QByteArray::fromStdString(*head);
}

fw::Expected<MachOImage> parseMachOHead(const QByteArray& bytes, uint64_t imageSize) {
    std::string why;
    std::optional<MachOImage> image = reading::parseMachOHead(view(bytes), imageSize, why);
    if (!image)
        return fw::failure(QString::fromStdString(why));
    return *image;
}

fw::Expected<MachOFile> parseContainer(const QByteArray& bytes) {
    return parseContainer(uint64_t(bytes.size()), [&bytes](uint64_t at, uint64_t length) -> std::optional<QByteArray> {
        if (at > uint64_t(bytes.size()))
            return std::nullopt;
        // The view shares the caller's bytes, so it is valid only while they live; the overload
        // below copies each answer into a string at once. A read that crosses the end is
        // shortened, and one that starts exactly at the end gives an empty array, not null.
        return QByteArray::fromRawData(bytes.constData() + at, qsizetype(std::min<uint64_t>(length, uint64_t(bytes.size()) - at)));
    });
}

fw::Expected<MachOFile> parseContainer(uint64_t fileSize, const ReadAt& read) {
    std::string why;
    std::optional<MachOFile> file = reading::parseContainer(
        fileSize,
        [&read](uint64_t at, uint64_t length) -> std::optional<std::string> {
            const std::optional<QByteArray> bytes = read(at, length);
            if (!bytes)
                return std::nullopt;
            return bytes->toStdString();
        },
        why);
    if (!file)
        return fw::failure(QString::fromStdString(why));
    return *std::move(file);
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
    // The head was the whole image here, so it was either cut at the offset already or falls short
    // of it by alignment: an image of 1001 bytes gets its signature at 1008 and seven zeros before
    // it.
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
        // An existing signature keeps its offset as it stands. One that starts before __LINKEDIT
        // or within the load commands is refused, since the cut further down would remove live
        // parts of the image.
        if (offset < m.linkeditFileOffset || offset < m.headerSize + uint64_t(m.sizeofcmds))
            return fw::failure(QStringLiteral("the code signature lies outside __LINKEDIT"));
    } else {
        // A new signature becomes the tail of __LINKEDIT, so the segment must reach the end of the
        // file; otherwise the signature would land on the bytes that follow.
        if (linkeditEnd != imageSize)
            return fw::failure(QStringLiteral("__LINKEDIT does not end the file; data follows it"));
        offset = (linkeditEnd + 15) & ~uint64_t(15);
        // The new command takes 16 bytes directly after the last one and must not reach the first
        // data: with commands ending at 1032, that data may start no earlier than 1048.
        const uint64_t commandsEnd = m.headerSize + uint64_t(m.sizeofcmds);
        if (commandsEnd + 16 > m.firstDataOffset)
            return fw::failure(QStringLiteral("the header has no room for the LC_CODE_SIGNATURE load command"));
        // The head may be a partial buffer, so room in the file does not prove that these bytes
        // are in memory.
        if (image.size() < qsizetype(commandsEnd + 16))
            return fw::failure(QStringLiteral("the header has no room for the LC_CODE_SIGNATURE load command"));
        put32(image, commandsEnd, kLoadCodeSignature);
        put32(image, commandsEnd + 4, 16);
        // The command count and total command size sit at offsets 16 and 20 in both the 32-bit and
        // the 64-bit header.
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
    // __LINKEDIT now runs up to the end of the signature. Its memory size only grows, and to whole
    // pages: a file size of 0x5001 with 0x4000 pages gives 0x8000, while a memory size that
    // already covers the new file size stays.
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
    // With the command at 100 and the commands ending at 200, 84 bytes move from 116 to 100, and
    // bytes 184 to 199 are cleared.
    const uint64_t cmdAt = *m.codeSignatureCommand;
    const uint64_t commandsEnd = m.headerSize + uint64_t(m.sizeofcmds);
    // Shift the commands after it down and clear the freed bytes.
    std::memmove(image.data() + cmdAt, image.constData() + cmdAt + 16, commandsEnd - cmdAt - 16);
    std::memset(image.data() + commandsEnd - 16, 0, 16);
    put32(image, 16, m.ncmds - 1);
    put32(image, 20, m.sizeofcmds - 16);
    if (m.linkeditCommand && m.signatureOffset >= m.linkeditFileOffset) {
        // The segment's offset was taken before the shift, so it drops by 16 when its command
        // stood after the removed one.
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

// The sizes must have an entry for each header. Two 32-bit records end at 8 + 40 = 48; with align
// 14 the first slice starts at 16384, and if it is 100 bytes long the second starts at 32768.
// Without fat64, offsets and sizes are written as 32 bits, so the caller must choose fat64 when
// one needs more.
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
        // Pads with zeros up to the slice's start. Each offset lies at or past the end of the
        // previous image, so this never cuts off bytes already written.
        out.resize(qsizetype(offsets[i]), '\0');
        out += images[i];
    }
    return out;
}


QString architectureName(uint32_t cpuType, uint32_t cpuSubtype) {
    return QString::fromStdString(reading::architectureName(cpuType, cpuSubtype));
}

std::optional<std::pair<uint32_t, uint32_t>> architectureByName(const QString& name) {
    return reading::architectureByName(name.toStdString());
}

} // namespace signing
