/*
 * Finds code signatures in Mach-O files and in extended attributes and takes them apart into their
 * blobs. readMachOSignatures drives the main path: parseContainer lists the slices, readImageHead
 * and parseMachOHead find each slice's LC_CODE_SIGNATURE, and parseSuperBlob splits the bytes
 * there, handing the CodeDirectory to parseCodeDirectory. fromDetachedParts builds the same
 * EmbeddedSignature from the attributes readDetachedParts collected. The parsers share no state: a
 * failure is an empty optional with the reason in the caller's `why`. Fields of a Mach-O image are
 * read little-endian, fat headers and signature blobs big-endian, and offsets inside a slice count
 * from the slice's start.
 */
#include "signing/SignatureReading.h"

#include "framework/Descriptors.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cstring>

namespace signing::reading {

// The caller guarantees four readable bytes. They go through unsigned char because a plain char
// may be signed, and a byte from 0x80 up would then spill ones into the higher bits.
uint32_t readBE32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}
uint64_t readBE64(const char* p) { return uint64_t(readBE32(p)) << 32 | readBE32(p + 4); }
void writeBE32(char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = char((value >> (24 - 8 * i)) & 0xff);
}
// Copied with memcpy because a field may lie at any alignment in the buffer, where reading through
// a cast pointer would be undefined.
uint32_t readLE32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t readLE64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

namespace {

// Neither this nor le64 checks bounds, so a caller must first have shown that the whole field lies
// inside the view.
uint32_t le32(std::string_view b, uint64_t at) { return readLE32(b.data() + at); }
uint64_t le64(std::string_view b, uint64_t at) { return readLE64(b.data() + at); }

constexpr uint32_t kSegment32 = 0x1, kSegment64 = 0x19;
constexpr uint32_t kBuildVersion = 0x32;
constexpr uint32_t kMaxCommands = 0x10000;
// Far above any linker's load commands; what an image's head may take in memory.
constexpr uint32_t kMaxCommandBytes = 16 << 20;

// A segment's name as text: its bytes read as Latin-1, written as UTF-8.
std::string latin1Name(std::string_view name) {
    // Keeps failure messages valid UTF-8 whatever bytes the file holds. The byte 0xe9, for one,
    // becomes 0xc3 0xa9: 0xe9 >> 6 is 3, and its low six bits are 0x29.
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += char(0xc0 | (u >> 6));
            out += char(0x80 | (u & 0x3f));
        }
    }
    return out;
}

// A subType of -1 matches any subtype of the CPU type; other values must match exactly.
struct ArchName {
    const char* name;
    uint32_t cpuType;
    int32_t subType;
};
// Order matters, since architectureName takes the first match: the exact arm64e and x86_64h
// entries must stay ahead of the wildcard entries for their CPU types, or they would never be
// reached.
constexpr ArchName kArchitectures[] = {
    {"arm64e", 0x0100000c, 2}, {"arm64", 0x0100000c, -1}, {"x86_64h", 0x01000007, 8},
    {"x86_64", 0x01000007, -1}, {"i386", 7, -1}, {"armv7", 12, 9},
    {"ppc64", 0x01000012, -1}, {"ppc", 18, -1},
};

} // namespace

// A cheap test on the first bytes, which promises nothing about the rest of the file. The fat
// magic is also that of Java class files, so the next word decides: it is a slice count in a fat
// file, but holds a class file version, 45 or more, in the other. A fat header cut before that
// word is turned down.
bool looksLikeMachO(std::string_view head) {
    if (head.size() < 4)
        return false;
    uint32_t le = le32(head, 0);
    uint32_t be = readBE32(head.data());
    return le == kMachMagic32 || le == kMachMagic64 || be == kMachMagic32 || be == kMachMagic64 ||
           (be == kFatMagic && head.size() >= 8 && readBE32(head.data() + 4) < 45) || be == kFatMagic64;
}

// How many bytes to read so that the header and all load commands are in memory; 0 when the bytes
// are no little-endian Mach-O header. A 64-bit image with 1000 bytes of commands gives 32 + 1000 +
// 16 = 1048. The claimed size is capped so that a damaged header can't ask for a huge buffer;
// parseMachOHead then refuses the image for the same excess.
uint64_t machOHeadSize(std::string_view first32) {
    if (first32.size() < 28)
        return 0;
    const uint32_t magic = le32(first32, 0);
    if (magic != kMachMagic32 && magic != kMachMagic64)
        return 0;
    return (magic == kMachMagic64 ? 32 : 28) + uint64_t(std::min(le32(first32, 20), kMaxCommandBytes)) + 16;
}

// The buffer is allocated at full length before reading, so callers must bound the length. A file
// that ends early gives a shorter string and no error; whoever needs every byte has to compare the
// size.
std::optional<std::string> readAt(int fd, uint64_t at, uint64_t length) {
    std::string out(size_t(length), '\0');
    const ssize_t got = fw::readFully(fd, out.data(), size_t(length), off_t(at));
    if (got < 0)
        return std::nullopt;
    out.resize(size_t(got));
    return out;
}

// Reads twice, because only the header tells how long the load commands are. When the first bytes
// aren't a supported header they are returned as they are, and parseMachOHead names the reason.
std::optional<std::string> readImageHead(int fd, const Slice& slice) {
    const std::optional<std::string> first = readAt(fd, slice.offset, std::min<uint64_t>(32, slice.size));
    if (!first)
        return std::nullopt;
    const uint64_t headSize = machOHeadSize(*first);
    return headSize ? readAt(fd, slice.offset, std::min(headSize, slice.size)) : first;
}

// `bytes` need only hold the header and load commands, while `imageSize` is the length of the
// whole slice. Load commands are therefore checked against both, and the file ranges they name
// against imageSize alone.
std::optional<MachOImage> parseMachOHead(std::string_view bytes, uint64_t imageSize, std::string& why) {
    auto failure = [&why](std::string message) -> std::optional<MachOImage> {
        why = std::move(message);
        return std::nullopt;
    };
    if (bytes.size() < 28)
        return failure("file too small to be a Mach-O image");
    const uint32_t magic = le32(bytes, 0);
    // A magic that reads correctly in big-endian order means that all the other fields are
    // big-endian too, which the reads below don't handle.
    if (readBE32(bytes.data()) == kMachMagic32 || readBE32(bytes.data()) == kMachMagic64)
        return failure("big-endian Mach-O images are not supported");
    if (magic != kMachMagic32 && magic != kMachMagic64)
        return failure("not a Mach-O image");
    MachOImage image;
    image.is64 = magic == kMachMagic64;
    image.headerSize = image.is64 ? 32 : 28;
    // The first check only covers the 28 bytes of a 32-bit header; a 64-bit one has 32.
    if (uint64_t(bytes.size()) < image.headerSize)
        return failure("truncated Mach-O header");
    image.cpuType = le32(bytes, 4);
    image.cpuSubtype = le32(bytes, 8);
    image.fileType = le32(bytes, 12);
    image.ncmds = le32(bytes, 16);
    image.sizeofcmds = le32(bytes, 20);
    const uint64_t size = imageSize;
    if (image.sizeofcmds > kMaxCommandBytes)
        return failure("the load commands are too large");
    if (image.ncmds > kMaxCommands || uint64_t(image.headerSize) + image.sizeofcmds > size ||
        uint64_t(image.headerSize) + image.sizeofcmds > uint64_t(bytes.size()))
        return failure("load commands extend past the end of the file");
    // Starts at the end of the image and is lowered to the first file offset that a segment or
    // section uses. The check after the loop compares it with the end of the load commands.
    image.firstDataOffset = size;
    uint64_t at = image.headerSize;
    const uint64_t end = image.headerSize + uint64_t(image.sizeofcmds);
    for (uint32_t i = 0; i < image.ncmds; ++i) {
        // The eight bytes are the command's type and size, which must lie inside the command area
        // before they are read.
        if (at + 8 > end)
            return failure("load command " + std::to_string(i) + " lies past the load commands");
        const uint32_t cmd = le32(bytes, at), cmdsize = le32(bytes, at + 4);
        // A size of at least 8 moves the loop forward past this command's own header, and the last
        // test keeps every later read at a fixed offset inside the area once the command's minimum
        // length is checked.
        if (cmdsize < 8 || cmdsize % 4 != 0 || at + cmdsize > end)
            return failure("load command " + std::to_string(i) + " has a bad size");
        if (cmd == kSegment32 || cmd == kSegment64) {
            const bool wide = cmd == kSegment64;
            const uint32_t headerLen = wide ? 72 : 56, sectionLen = wide ? 80 : 68;
            if (cmdsize < headerLen)
                return failure("segment command " + std::to_string(i) + " is truncated");
            // The name field has 16 bytes padded with NULs; a name that fills it has no
            // terminator, so the view's length bounds it.
            std::string_view name = bytes.substr(at + 8, 16);
            if (const size_t nul = name.find('\0'); nul != std::string_view::npos)
                name = name.substr(0, nul);
            const uint64_t fileoff = wide ? le64(bytes, at + 40) : le32(bytes, at + 32);
            const uint64_t filesize = wide ? le64(bytes, at + 48) : le32(bytes, at + 36);
            const uint32_t nsects = le32(bytes, at + (wide ? 64 : 48));
            // Written as a subtraction because fileoff + filesize can wrap around in 64 bits; the
            // first test makes the subtraction valid.
            if (fileoff > size || filesize > size - fileoff)
                return failure("segment " + latin1Name(name) + " lies outside the file");
            // A 64-bit segment command of 232 bytes has 232 - 72 = 160 left, room for two 80-byte
            // sections; a count of three needs 240 and is refused. The product is taken in 64 bits
            // so that a huge count can't wrap.
            if (uint64_t(nsects) * sectionLen > cmdsize - headerLen)
                return failure("segment " + latin1Name(name) + " has more sections than fit");
            // A segment at offset 0 covers the header and load commands themselves, so it says
            // nothing about where data begins. Its sections do, and they are taken into account
            // below.
            if (fileoff > 0 && filesize > 0)
                image.firstDataOffset = std::min(image.firstDataOffset, fileoff);
            for (uint32_t s = 0; s < nsects; ++s) {
                const uint64_t sec = at + headerLen + uint64_t(s) * sectionLen;
                const uint32_t offset = le32(bytes, sec + (wide ? 48 : 40));
                const uint64_t length = wide ? le64(bytes, sec + 40) : le32(bytes, sec + 36);
                // The low byte of the flags is the section type; the other bits are attributes.
                const uint32_t type = le32(bytes, sec + (wide ? 64 : 56)) & 0xff;
                // Zero-fill sections own no file bytes.
                const bool zeroFill = type == 0x1 || type == 0xc || type == 0x12;
                // A section's bytes lie inside its segment's part of the file;
                // one that claims others would be hashed and sealed as what
                // it isn't.
                if (!zeroFill && length > 0 &&
                    (offset < fileoff || offset - fileoff > filesize || length > filesize - (offset - fileoff)))
                    return failure("section " + std::to_string(s + 1) + " of segment " + latin1Name(name) +
                                   " lies outside its segment");
                // With load commands ending at 0x1000 and the first section at 0x4000, this leaves
                // firstDataOffset at 0x4000, and the gap between them is free for further
                // commands.
                if (offset > 0 && !zeroFill)
                    image.firstDataOffset = std::min<uint64_t>(image.firstDataOffset, offset);
            }
            // The command's own offset is kept along with the values in it. It fits 32 bits
            // because the command area is capped at 16 MiB. If a name occurs twice, the last
            // segment wins.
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
                return failure("LC_BUILD_VERSION is truncated");
            image.sdkVersion = le32(bytes, at + 16);
        } else if (cmd == kLoadCodeSignature) {
            if (cmdsize < 16)
                return failure("LC_CODE_SIGNATURE is truncated");
            image.codeSignatureCommand = uint32_t(at);
            // Counted from the start of the slice, not of a fat file; readMachOSignatures adds the
            // slice's offset before reading.
            image.signatureOffset = le32(bytes, at + 8);
            image.signatureSize = le32(bytes, at + 12);
            if (uint64_t(image.signatureOffset) + image.signatureSize > size)
                return failure("the code signature lies past the end of the file");
        }
        at += cmdsize;
    }
    // Data may begin right where the commands end, but not before, or the same bytes would be both
    // command and content.
    if (image.firstDataOffset < end)
        return failure("load commands overlap the file's data");
    return image;
}

// Takes its bytes through `read`, so it isn't tied to a file descriptor. A fat file gives one
// slice per record, in record order; a thin file gives a single slice that spans the file. Fat
// slices get only their place and CPU checked here, while a thin image's load commands are fully
// parsed, since its CPU type comes from there.
std::optional<MachOFile> parseContainer(uint64_t fileSize, const ReadAt& read, std::string& why) {
    auto failure = [&why](std::string message) -> std::optional<MachOFile> {
        why = std::move(message);
        return std::nullopt;
    };
    MachOFile file;
    const std::optional<std::string> first = read(0, 32);
    if (!first)
        return failure("the file could not be read");
    if (first->size() >= 8 && (readBE32(first->data()) == kFatMagic || readBE32(first->data()) == kFatMagic64)) {
        file.fat = true;
        file.fat64 = readBE32(first->data()) == kFatMagic64;
        const uint32_t count = readBE32(first->data() + 4);
        const uint64_t record = file.fat64 ? 32 : 20;
        // The limit agrees with looksLikeMachO, which takes a value from 45 up for a Java class
        // file. It also keeps the table small: at most 8 + 44 * 32 = 1416 bytes.
        if (count == 0 || count > 44)
            return failure("fat header has a bad slice count");
        if (8 + count * record > fileSize)
            return failure("fat header is truncated");
        const std::optional<std::string> records = read(0, 8 + count * record);
        // A short read is not an error for `read`, so the size is compared before the records are
        // walked.
        if (!records || uint64_t(records->size()) < 8 + count * record)
            return failure("fat header is truncated");
        for (uint32_t i = 0; i < count; ++i) {
            const char* r = records->data() + 8 + i * record;
            Slice s;
            s.cpuType = readBE32(r);
            s.cpuSubtype = readBE32(r + 4);
            // The 64-bit record widens offset and size to eight bytes each, which moves the
            // alignment from byte 16 to byte 24.
            s.offset = file.fat64 ? readBE64(r + 8) : readBE32(r + 8);
            s.size = file.fat64 ? readBE64(r + 16) : readBE32(r + 12);
            s.align = file.fat64 ? readBE32(r + 24) : readBE32(r + 16);
            // The alignment is an exponent of two: 14 stands for 16384 bytes, and the limit of 20
            // for 1 MiB.
            if (s.align > 20)
                return failure("fat slice " + std::to_string(i) + " has a bad alignment");
            // A slice must start behind the record table. The offset is tested against the file
            // size first, so that the subtraction after it can't wrap.
            if (s.offset < 8 + count * record || s.offset > fileSize || s.size > fileSize - s.offset || s.size == 0)
                return failure("fat slice " + std::to_string(i) + " lies outside the file");
            // Ranges are half-open, so a slice ending at 0x8000 and another starting there don't
            // overlap. The sums can't wrap, as both slices were already found to lie inside the
            // file.
            for (const Slice& other : file.slices)
                if (s.offset < other.offset + other.size && other.offset < s.offset + s.size)
                    return failure("fat slices " + std::to_string(file.slices.size()) + " and " + std::to_string(i) +
                                   " overlap");
            // The record and the slice's own header must name one CPU, or the
            // signature would be filed under the wrong architecture.
            if (s.size >= 12) {
                const std::optional<std::string> head = read(s.offset, 12);
                if (!head || head->size() < 12)
                    return failure("the file could not be read");
                // Only a little-endian Mach-O header is compared. A slice of another kind stays in
                // the list, and parseMachOHead refuses it if it is parsed later.
                if (le32(*head, 0) == kMachMagic32 || le32(*head, 0) == kMachMagic64) {
                    const uint32_t headerCpu = le32(*head, 4);
                    if (headerCpu != s.cpuType)
                        return failure("fat slice " + std::to_string(i) + " is listed as " +
                                       architectureName(s.cpuType, s.cpuSubtype) + " but its header says " +
                                       architectureName(headerCpu, le32(*head, 8)));
                }
            }
            file.slices.push_back(s);
        }
        return file;
    }
    const uint64_t headSize = machOHeadSize(*first);
    // With no usable head size the first bytes go on to parseMachOHead, which then puts the
    // fitting reason into `why`.
    const std::optional<std::string> head = headSize ? read(0, std::min(headSize, fileSize)) : first;
    if (!head)
        return failure("the file could not be read");
    auto image = parseMachOHead(*head, fileSize, why);
    if (!image)
        return std::nullopt;
    const MachOImage& thin = *image;
    file.slices.push_back({0, fileSize, 0, thin.cpuType, thin.cpuSubtype});
    return file;
}

std::string architectureName(uint32_t cpuType, uint32_t cpuSubtype) {
    // The top byte of the subtype holds capability bits and would spoil the comparison: 0x80000002
    // on arm64 becomes 2 and so matches arm64e.
    const int32_t sub = int32_t(cpuSubtype & 0x00ffffff);
    for (const ArchName& a : kArchitectures)
        if (a.cpuType == cpuType && (a.subType < 0 || a.subType == sub))
            return a.name;
    // Reached for an unlisted CPU type, and also for a listed one without a wildcard entry, such
    // as type 12 with a subtype other than 9.
    return "cputype " + std::to_string(cpuType);
}

// The reverse of architectureName, but it has to give a concrete subtype where the table has a
// wildcard: 3 for i386 and x86_64, 0 for the others. So "arm64" gives 0x0100000c and 0. Names must
// match exactly.
std::optional<std::pair<uint32_t, uint32_t>> architectureByName(std::string_view name) {
    for (const ArchName& a : kArchitectures)
        if (name == a.name)
            return std::make_pair(a.cpuType, uint32_t(a.subType < 0 ? (a.cpuType == 7 ? 3 : a.cpuType == 0x01000007 ? 3 : 0) : a.subType));
    return std::nullopt;
}

// The caller guarantees at least 12 readable bytes at `k`. The size field is compared as well,
// because four magic bytes alone could occur by chance.
bool isDiskImageTrailer(const char* k) {
    return readBE32(k) == kKolyMagic && readBE32(k + 8) == uint32_t(kKolySize);
}

// Asks for the size first, then reads. The attribute can change in between: if it grew, the second
// call normally fails and the result is empty; if it shrank, the string is cut to what came back.
// A value over 16 MiB counts as absent. lgetxattr reads a symbolic link's own attributes, not its
// target's.
std::optional<std::string> readCodeAttribute(const char* nativePath, const char* name) {
    const ssize_t size = lgetxattr(nativePath, name, nullptr, 0);
    if (size < 0 || size > (1 << 24))
        return std::nullopt;
    std::string value(size_t(size), '\0');
    const ssize_t got = lgetxattr(nativePath, name, value.data(), size_t(size));
    if (got < 0)
        return std::nullopt;
    value.resize(size_t(got));
    return value;
}

namespace {
// A NUL-terminated string starting at `at` and ending before `end`.
std::optional<std::string> cString(std::string_view blob, uint32_t at, uint32_t end) {
    if (at >= end)
        return std::nullopt;
    // The search runs over the whole blob, so a terminator at or past `end` can be found, and the
    // next check turns it down.
    const size_t nul = blob.find('\0', at);
    if (nul == std::string_view::npos || uint32_t(nul) >= end)
        return std::nullopt;
    return std::string(blob.substr(at, nul - at));
}
} // namespace

// The header grew with the versions, and each block below extends headerEnd: 44 bytes at first,
// then 52, 64, 88 and 96. A block first checks that its fields lie inside `length`, the size the
// blob claims for itself, which may be less than the bytes given.
std::optional<CodeDirectory> parseCodeDirectory(std::string_view blob, std::string& why) {
    auto failure = [&why](std::string message) -> std::optional<CodeDirectory> {
        why = std::move(message);
        return std::nullopt;
    };
    if (blob.size() < 44 || readBE32(blob.data()) != kCodeDirectoryMagic)
        return failure("not a CodeDirectory");
    const char* p = blob.data();
    const uint32_t length = readBE32(p + 4);
    if (length > uint32_t(blob.size()) || length < 44)
        return failure("CodeDirectory length is wrong");
    CodeDirectory cd;
    cd.version = readBE32(p + 8);
    cd.flags = readBE32(p + 12);
    const uint32_t hashOffset = readBE32(p + 16), identOffset = readBE32(p + 20);
    const uint32_t nSpecial = readBE32(p + 24), nCode = readBE32(p + 28);
    cd.codeLimit = readBE32(p + 32);
    cd.hashSize = uint8_t(p[36]);
    cd.hashType = uint8_t(p[37]);
    cd.platform = uint8_t(p[38]);
    cd.pageSizeLog2 = uint8_t(p[39]);
    if (cd.version < 0x20001 || cd.version >= 0x30000)
        return failure("unsupported CodeDirectory version");
    if (cd.hashType != kHashTypeSha256 || cd.hashSize != 32)
        return failure("unsupported hash type in the CodeDirectory");
    // Zero means that the whole code is one page; otherwise the exponent allows pages of 512 bytes
    // to 64 KiB.
    if (cd.pageSizeLog2 != 0 && (cd.pageSizeLog2 < 9 || cd.pageSizeLog2 > 16))
        return failure("unsupported page size in the CodeDirectory");
    uint32_t headerEnd = 44;
    auto need = [&](uint32_t end) { return end <= length; };
    if (cd.version >= 0x20200) {
        headerEnd = 52;
        if (!need(headerEnd))
            return failure("CodeDirectory header is truncated");
        const uint32_t teamOffset = readBE32(p + 48);
        // An offset of zero means there is no team identifier, which is no error.
        if (teamOffset) {
            auto team = cString(blob, teamOffset, length);
            if (!team)
                return failure("CodeDirectory team identifier lies outside it");
            cd.teamIdentifier = *team;
        }
    }
    if (cd.version >= 0x20300) {
        headerEnd = 64;
        if (!need(headerEnd))
            return failure("CodeDirectory header is truncated");
        // The 64-bit limit replaces the 32-bit one only when it is set; zero leaves the older
        // field in force.
        if (const uint64_t limit64 = readBE64(p + 56))
            cd.codeLimit = limit64;
    }
    if (cd.version >= 0x20400) {
        headerEnd = 88;
        if (!need(headerEnd))
            return failure("CodeDirectory header is truncated");
        cd.execSegBase = readBE64(p + 64);
        cd.execSegLimit = readBE64(p + 72);
        cd.execSegFlags = readBE64(p + 80);
    }
    if (cd.version >= kCodeDirectoryRuntimeVersion) {
        headerEnd = 96;
        if (!need(headerEnd))
            return failure("CodeDirectory header is truncated");
        cd.runtime = readBE32(p + 88);
        cd.preEncryptOffset = readBE32(p + 92);
    }
    auto ident = cString(blob, identOffset, length);
    // Has to come after the version blocks, when headerEnd is final; an identifier that starts
    // earlier would show header fields as text.
    if (!ident || identOffset < headerEnd)
        return failure("CodeDirectory identifier lies outside it");
    cd.identifier = *ident;
    if (nSpecial > 64)
        return failure("CodeDirectory has too many special slots");
    const uint64_t specialBytes = uint64_t(nSpecial) * cd.hashSize;
    const uint64_t codeBytes = uint64_t(nCode) * cd.hashSize;
    // Special hashes lie in front of hashOffset and code hashes from it onward, so both sides need
    // room. With version 0x20400 and seven special slots, hashOffset must be at least 88 + 7 * 32
    // = 312.
    if (hashOffset < headerEnd + specialBytes || uint64_t(hashOffset) + codeBytes > length)
        return failure("CodeDirectory hash slots lie outside it");
    const uint64_t page = cd.pageSizeLog2 ? (uint64_t(1) << cd.pageSizeLog2) : 0;
    // Rounds up, as the last page may be partial: a limit of 10000 with 4096-byte pages gives
    // 14095 / 4096 = 3. Requiring exactly that count means no page lacks a hash and no hash lacks
    // a page.
    const uint64_t expectPages = page ? (cd.codeLimit + page - 1) / page : (cd.codeLimit ? 1 : 0);
    if (expectPages != nCode)
        return failure("CodeDirectory page count does not match its code limit");
    if (nSpecial > uint32_t(kMaxSpecialSlots))
        return failure("CodeDirectory has unknown special slots");
    cd.special.resize(nSpecial);
    // Slots count backwards from hashOffset: at 312, slot 1 lies at 280 and slot 7 at 88. They are
    // stored forwards, slot 1 as special[0].
    for (uint32_t slot = 1; slot <= nSpecial; ++slot)
        cd.special[slot - 1] = std::string(blob.substr(hashOffset - slot * cd.hashSize, cd.hashSize));
    cd.code = std::string(blob.substr(hashOffset, codeBytes));
    return cd;
}

std::string EmbeddedSignature::entitlements() const {
    if (!entitlementsBlob || entitlementsBlob->size() < 8)
        return {};
    // Drops the magic and length, four bytes each. A missing blob and one with no payload both
    // give an empty string; entitlementsBlob tells them apart.
    return entitlementsBlob->substr(8);
}

// The index holds a type and an offset for each slot, and each blob carries its own magic and
// length. All are checked before a blob is cut out. If a slot type occurs twice, the later one
// replaces the earlier.
std::optional<EmbeddedSignature> parseSuperBlob(std::string_view blob, std::string& why) {
    auto failure = [&why](std::string message) -> std::optional<EmbeddedSignature> {
        why = std::move(message);
        return std::nullopt;
    };
    if (blob.size() < 12 || readBE32(blob.data()) != kSuperBlobMagic)
        return failure("the signature is not an embedded signature");
    const uint32_t length = readBE32(blob.data() + 4), count = readBE32(blob.data() + 8);
    if (length > uint32_t(blob.size()) || length < 12)
        return failure("the signature's length is wrong");
    if (count > 64 || 12 + uint64_t(count) * 8 > length)
        return failure("the signature's index is too long");
    EmbeddedSignature sig;
    bool haveCd = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = readBE32(blob.data() + 12 + i * 8);
        const uint32_t offset = readBE32(blob.data() + 16 + i * 8);
        // A blob must start behind the index and leave room for its own eight-byte header, which
        // is read next.
        if (offset < 12 + count * 8 || uint64_t(offset) + 8 > length)
            return failure("signature slot " + std::to_string(i) + " lies outside the signature");
        const uint32_t magic = readBE32(blob.data() + offset);
        const uint32_t size = readBE32(blob.data() + offset + 4);
        if (size < 8 || uint64_t(offset) + size > length)
            return failure("signature slot " + std::to_string(i) + " has a bad length");
        const std::string_view part = blob.substr(offset, size);
        auto expect = [&](uint32_t want) { return magic == want; };
        switch (type) {
        case kSlotCodeDirectory: {
            // No magic check is needed here, as parseCodeDirectory makes it and fills `why`
            // itself.
            auto cd = parseCodeDirectory(part, why);
            if (!cd)
                return std::nullopt;
            sig.codeDirectoryBlob = std::string(part);
            sig.codeDirectory = std::move(*cd);
            haveCd = true;
            break;
        }
        case kSlotRequirements:
            if (!expect(kRequirementsMagic))
                return failure("the requirements blob is damaged");
            sig.requirementsBlob = std::string(part);
            break;
        case kSlotEntitlements:
            if (!expect(kEntitlementsMagic))
                return failure("the entitlements blob is damaged");
            sig.entitlementsBlob = std::string(part);
            break;
        case kSlotEntitlementsDer:
            if (!expect(kEntitlementsDerMagic))
                return failure("the DER entitlements blob is damaged");
            sig.entitlementsDerBlob = std::string(part);
            break;
        case kSlotSignature:
            if (!expect(kBlobWrapperMagic))
                return failure("the CMS wrapper is damaged");
            // Unlike the other blobs this is kept without its header. A bare eight-byte wrapper
            // therefore gives a cms that is present but empty, which differs from having no such
            // slot.
            sig.cms = std::string(part.substr(8));
            break;
        default:
            break; // alternate code directories and the like: not ours, not trusted
        }
    }
    if (!haveCd)
        return failure("the signature has no CodeDirectory");
    return sig;
}

namespace {
// A signature's space is never larger than this: its page hashes take 32
// bytes per 4 KiB of the code before it, whose offset has 32 bits.
constexpr uint64_t kMaxSignatureSpace = uint64_t(64) << 20;
} // namespace

// All or nothing: the first slice that fails ends the walk, and the images gathered so far are
// dropped. Unreadable stands for bytes that can't be read or a malformed image, NotSigned for a
// slice without a signature command, Invalid for a signature that is there but damaged. No page is
// hashed here, so a result without a failure means only that the signatures could be parsed.
MachOSignatures readMachOSignatures(int fd, uint64_t size) {
    MachOSignatures found;
    auto failure = [&found](Verdict verdict, std::string message) {
        found.failure = verdict;
        found.message = std::move(message);
        found.images.clear();
        return found;
    };
    const char* unreadable = "the file could not be read";
    std::string why;
    const std::optional<MachOFile> container =
        parseContainer(size, [fd](uint64_t at, uint64_t length) { return readAt(fd, at, length); }, why);
    if (!container)
        return failure(Verdict::Unreadable, why);
    found.fat = container->fat;
    for (const Slice& slice : container->slices) {
        const std::optional<std::string> head = readImageHead(fd, slice);
        if (!head)
            return failure(Verdict::Unreadable, unreadable);
        const std::optional<MachOImage> m = parseMachOHead(*head, slice.size, why);
        if (!m)
            return failure(Verdict::Unreadable, why);
        // Zero can stand for "none", because a real command lies behind the header, at offset 28
        // or more.
        if (!m->codeSignatureCommand)
            return failure(Verdict::NotSigned, kNotSignedMessage);
        // Checked before the read, since readAt allocates the full length at once.
        if (m->signatureSize > kMaxSignatureSpace)
            return failure(Verdict::Invalid, kModifiedMessage);
        const std::optional<std::string> region = readAt(fd, slice.offset + m->signatureOffset, m->signatureSize);
        if (!region || uint64_t(region->size()) != m->signatureSize)
            return failure(Verdict::Unreadable, unreadable);
        std::optional<EmbeddedSignature> sig = parseSuperBlob(*region, why);
        if (!sig)
            return failure(Verdict::Invalid, kModifiedMessage);
        // What follows the SuperBlob in its space is padding, and stays zero.
        const size_t used = readBE32(region->data() + 4);
        // parseSuperBlob has already shown that the length read here is no larger than the region,
        // so the start of the range is valid. A region of 18000 bytes with a SuperBlob of 17500
        // must end in 500 zeros.
        if (std::any_of(region->begin() + std::ptrdiff_t(used), region->end(), [](char c) { return c != 0; }))
            return failure(Verdict::Invalid, kModifiedMessage);
        SignedImage image;
        image.offset = slice.offset;
        // The signature follows the code it covers, so its offset in the slice is also the length
        // of that code.
        image.codeSize = m->signatureOffset;
        image.signature = std::move(*sig);
        image.architecture = architectureName(m->cpuType, m->cpuSubtype);
        found.images.push_back(std::move(image));
    }
    return found;
}

// Gives "Mach-O universal (x86_64 arm64)" for two slices and "Mach-O thin (arm64)" for one, in the
// order of the images.
std::string MachOSignatures::format() const {
    std::string archs;
    for (const SignedImage& image : images)
        archs += (archs.empty() || !fat ? "" : " ") + image.architecture;
    return (fat ? "Mach-O universal (" : "Mach-O thin (") + archs + ")";
}

// Only the CodeDirectory is required. The other attributes become empty strings when absent, which
// fromDetachedParts takes as not present.
std::optional<DetachedParts> readDetachedParts(const char* nativePath) {
    auto get = [&](const char* name) { return readCodeAttribute(nativePath, name); };
    auto cd = get(kXattrCodeDirectory);
    if (!cd)
        return std::nullopt;
    DetachedParts parts;
    parts.codeDirectory = *cd;
    parts.requirements = get(kXattrRequirements).value_or(std::string());
    parts.signature = get(kXattrSignature).value_or(std::string());
    parts.entitlements = get(kXattrEntitlements).value_or(std::string());
    parts.entitlementsDer = get(kXattrEntitlementsDer).value_or(std::string());
    return parts;
}

std::optional<EmbeddedSignature> fromDetachedParts(const DetachedParts& blobs, std::string& why) {
    EmbeddedSignature sig;
    auto cd = parseCodeDirectory(blobs.codeDirectory, why);
    if (!cd)
        return std::nullopt;
    sig.codeDirectoryBlob = blobs.codeDirectory;
    sig.codeDirectory = std::move(*cd);
    if (!blobs.requirements.empty())
        sig.requirementsBlob = blobs.requirements;
    if (!blobs.entitlements.empty())
        sig.entitlementsBlob = blobs.entitlements;
    if (!blobs.entitlementsDer.empty())
        sig.entitlementsDerBlob = blobs.entitlementsDer;
    if (blobs.signature.size() >= 8) {
        // The wrapper's length must equal the attribute's size exactly. An attribute holds one
        // blob and nothing after it, unlike a signature's space in a Mach-O file, which may be
        // padded.
        if (readBE32(blobs.signature.data()) != kBlobWrapperMagic ||
            readBE32(blobs.signature.data() + 4) != uint32_t(blobs.signature.size())) {
            why = "the CMS wrapper is damaged";
            return std::nullopt;
        }
        sig.cms = blobs.signature.substr(8);
    }
    return sig;
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // The cast matters: a negative char shifted right stays negative and would index in front
        // of the digits.
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xf];
    }
    return out;
}

// Accepts strict UTF-8 only. The lead byte gives the sequence's length, each further byte adds six
// bits, and the finished code point is then checked. An empty string is well formed.
bool wellFormedUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A length of 0 marks a byte that can't start a sequence, such as a continuation byte from
        // 0x80 to 0xbf.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > s.size())
            return false;
        uint32_t point = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // For e2 82 ac the lead byte leaves 2, the next step gives 0x82 and the last 0x20ac,
            // the euro sign.
            point = point << 6 | (next & 0x3f);
        }
        // The smallest code point that needs each length, indexed by length. It catches overlong
        // forms: c0 80 decodes to 0, below 0x80, and is refused. Surrogates and values above
        // 0x10ffff fail the same check, as neither is valid in UTF-8.
        constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

} // namespace signing::reading
