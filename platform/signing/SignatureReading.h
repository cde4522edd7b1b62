#pragma once
// Finding a file's code signature on the C++ library alone: the Mach-O and
// fat-file headers that say where a signature lies, the disk-image trailer
// and the extended attributes a data file's signature is kept in. Both the
// Qt-facing signing library and codesign's light road (which answers a call
// that shows or verifies one file without loading Qt) read files through
// these. Every offset and count is checked against the file before it is
// used; a failure comes with the sentence the user sees.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace signing::reading {

inline constexpr uint32_t kMachMagic32 = 0xfeedface;
inline constexpr uint32_t kMachMagic64 = 0xfeedfacf;
inline constexpr uint32_t kFatMagic = 0xcafebabe;
inline constexpr uint32_t kFatMagic64 = 0xcafebabf;
inline constexpr uint32_t kLoadCodeSignature = 0x1d;
inline constexpr uint32_t kFileTypeExecute = 2;

// What the readers answer for code that carries no signature.
inline constexpr const char* kNotSignedMessage = "code object is not signed at all";

// Big-endian fields of the signature formats, and the little-endian ones
// of Mach-O headers (the build host and every signed image are little-endian).
uint32_t readBE32(const char* p);
uint64_t readBE64(const char* p);
void writeBE32(char* p, uint32_t value);
uint32_t readLE32(const char* p);
uint64_t readLE64(const char* p);

// One thin Mach-O image (a whole file, or one slice of a fat file).
struct MachOImage {
    bool is64 = false;
    uint32_t cpuType = 0;
    uint32_t cpuSubtype = 0;
    uint32_t fileType = 0;
    uint32_t ncmds = 0;
    uint32_t sizeofcmds = 0;
    uint32_t headerSize = 0;
    // First byte that file data starts at (lowest non-zero section or
    // segment offset): the load commands may grow up to it.
    uint64_t firstDataOffset = 0;
    std::optional<uint32_t> codeSignatureCommand; // offset of the LC_CODE_SIGNATURE command
    uint32_t signatureOffset = 0;                 // its dataoff/datasize when present
    uint32_t signatureSize = 0;
    std::optional<uint32_t> linkeditCommand;      // offset of the __LINKEDIT segment command
    uint64_t linkeditFileOffset = 0, linkeditFileSize = 0;
    uint64_t textFileOffset = 0, textFileSize = 0; // __TEXT, the executable segment
    uint32_t sdkVersion = 0; // LC_BUILD_VERSION's SDK (xxxx.yy.zz in nibbles); 0 when absent
    bool isMainExecutable() const { return fileType == kFileTypeExecute; }
};

// A file's images: one for a thin file, one per slice of a fat file.
struct Slice {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t align = 0;
    uint32_t cpuType = 0;
    uint32_t cpuSubtype = 0;
};
struct MachOFile {
    bool fat = false;
    bool fat64 = false;
    std::vector<Slice> slices; // a thin file has one slice over the whole file
};

// Whether the bytes start like a Mach-O or fat file (for telling code from data).
bool looksLikeMachO(std::string_view head);
// How many first bytes of an image parseMachOHead needs, from its first 32:
// the header, the load commands and room for one more; 0 when they say
// nothing (not an image, or too short).
uint64_t machOHeadSize(std::string_view first32);
// Parses a thin image from its first bytes (its header and load commands at
// least) and its size; none, with the reason in `why`, when it is not one
// that can be signed.
std::optional<MachOImage> parseMachOHead(std::string_view head, uint64_t imageSize, std::string& why);
// The slices of a file of fileSize bytes that read(at, length) reads from
// (fewer bytes at its end, none when it can't); only the headers are read.
using ReadAt = std::function<std::optional<std::string>(uint64_t at, uint64_t length)>;
std::optional<MachOFile> parseContainer(uint64_t fileSize, const ReadAt& read, std::string& why);
// The bytes of fd in [at, at + length), fewer at its end; none when it
// can't be read.
std::optional<std::string> readAt(int fd, uint64_t at, uint64_t length);
// The first bytes of a slice of a file that parseMachOHead needs (see
// machOHeadSize; fewer at the slice's end); none when they can't be read.
std::optional<std::string> readImageHead(int fd, const Slice& slice);

// The architecture name of a CPU type and subtype ("arm64", "x86_64"), and back.
std::string architectureName(uint32_t cpuType, uint32_t cpuSubtype);
std::optional<std::pair<uint32_t, uint32_t>> architectureByName(std::string_view name);

// A disk image ends in a trailer of this size, which a signed one points
// into its signature from.
inline constexpr int kKolySize = 512;
inline constexpr uint32_t kKolyMagic = 0x6b6f6c79; // "koly", its first field
// Whether the kKolySize bytes are a disk image's trailer.
bool isDiskImageTrailer(const char* trailer);

// A data file's signature lives in these extended attributes.
inline constexpr const char* kXattrCodeDirectory = "user.com.apple.cs.CodeDirectory";
inline constexpr const char* kXattrRequirements = "user.com.apple.cs.CodeRequirements";
inline constexpr const char* kXattrSignature = "user.com.apple.cs.CodeSignature";
inline constexpr const char* kXattrEntitlements = "user.com.apple.cs.CodeEntitlements";
inline constexpr const char* kXattrEntitlementsDer = "user.com.apple.cs.CodeEntitlementDER";
// One of those attributes of the file at the native path (its final link
// not followed); none when it is absent, unreadable or larger than any
// signature's part (16 MiB).
std::optional<std::string> readCodeAttribute(const char* nativePath, const char* name);

} // namespace signing::reading
