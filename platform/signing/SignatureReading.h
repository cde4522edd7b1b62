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

// The blobs of an embedded code signature: the SuperBlob that indexes them,
// the CodeDirectory (hashes of every page and of the special slots), the
// requirements set, the entitlements and the CMS wrapper. All fields are
// big-endian.
inline constexpr uint32_t kSuperBlobMagic = 0xfade0cc0;
inline constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
inline constexpr uint32_t kRequirementsMagic = 0xfade0c01;
inline constexpr uint32_t kRequirementMagic = 0xfade0c00;
inline constexpr uint32_t kEntitlementsMagic = 0xfade7171;
inline constexpr uint32_t kEntitlementsDerMagic = 0xfade7172;
inline constexpr uint32_t kBlobWrapperMagic = 0xfade0b01;

// SuperBlob slot types.
inline constexpr uint32_t kSlotCodeDirectory = 0;
inline constexpr uint32_t kSlotRequirements = 2;
inline constexpr uint32_t kSlotEntitlements = 5;
inline constexpr uint32_t kSlotEntitlementsDer = 7;
inline constexpr uint32_t kSlotSignature = 0x10000;

inline constexpr int kMaxSpecialSlots = 7;
// CodeDirectory flags.
inline constexpr uint32_t kFlagAdhoc = 0x2;
inline constexpr uint32_t kFlagRuntime = 0x10000;
inline constexpr uint32_t kFlagLinkerSigned = 0x20000;
inline constexpr uint8_t kHashTypeSha256 = 2;
// The CodeDirectory version from which it carries the hardened runtime's field.
inline constexpr uint32_t kCodeDirectoryRuntimeVersion = 0x20500;

// A CodeDirectory as read: the page hashes end to end in `code`, special[i]
// the hash of slot i + 1 (empty: a zero hash).
struct CodeDirectory {
    uint32_t version = 0;
    uint32_t flags = 0;
    std::string identifier;     // as stored (UTF-8, unchecked)
    std::string teamIdentifier;
    uint64_t codeLimit = 0;
    uint8_t hashType = kHashTypeSha256;
    uint8_t hashSize = 32;
    uint8_t pageSizeLog2 = 12;
    uint8_t platform = 0;
    std::vector<std::string> special;
    std::string code;
    uint64_t execSegBase = 0, execSegLimit = 0, execSegFlags = 0;
    uint32_t runtime = 0;
    uint32_t preEncryptOffset = 0;
    size_t codeSlots() const { return code.size() / (hashSize ? hashSize : 32); }
};
std::optional<CodeDirectory> parseCodeDirectory(std::string_view blob, std::string& why);

// An embedded signature's parts, each as the raw bytes of its blob.
struct EmbeddedSignature {
    std::string codeDirectoryBlob;
    CodeDirectory codeDirectory;
    std::optional<std::string> requirementsBlob;
    std::optional<std::string> entitlementsBlob;
    std::optional<std::string> entitlementsDerBlob;
    std::optional<std::string> cms; // the wrapper's content; empty for ad-hoc signatures
    std::string entitlements() const; // the XML inside the entitlements blob
};
std::optional<EmbeddedSignature> parseSuperBlob(std::string_view blob, std::string& why);

// How a code object's signature fares.
enum class Verdict {
    Valid,
    NotSigned,
    Invalid,            // pages, slots or the CMS signature do not match
    ResourcesInvalid,   // the seal of a bundle does not match its files
    Untrusted,          // the certificate chain failed (expired)
    Unreadable,         // not code that can be signed, or cannot be read
};
inline constexpr const char* kModifiedMessage = "invalid signature (code or signature have been modified)";

// One signed image of a Mach-O file: its signature, and the code it covers
// (codeSize bytes from offset on, in the file).
struct SignedImage {
    EmbeddedSignature signature;
    std::string architecture;
    uint64_t offset = 0;
    uint64_t codeSize = 0;
};
// The signatures of a Mach-O file, or why there are none (verdict and the
// reason line). Only the headers and the signatures are read.
struct MachOSignatures {
    Verdict failure = Verdict::Valid;
    std::string message;
    bool fat = false;
    std::vector<SignedImage> images;
    std::string format() const; // "Mach-O thin (arm64)", "Mach-O universal (x86_64 arm64)"
};
MachOSignatures readMachOSignatures(int fd, uint64_t size);

// A data file's signature as its extended attributes hold it (or the
// files of a bundle's signature folder): the CodeDirectory, and each other
// part empty when absent.
struct DetachedParts {
    std::string codeDirectory, requirements, signature, entitlements, entitlementsDer;
};
// The parts from the file's attributes; none when it has no CodeDirectory.
std::optional<DetachedParts> readDetachedParts(const char* nativePath);
// The signature those parts make; none when they are damaged.
std::optional<EmbeddedSignature> fromDetachedParts(const DetachedParts& parts, std::string& why);

// The SHA-256 of the bytes (a CDHash in full).
std::string sha256(std::string_view bytes);

// The bytes in lower-case hexadecimal.
std::string hex(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (what a Qt-side reader decodes and
// writes back unchanged).
bool wellFormedUtf8(std::string_view text);

} // namespace signing::reading
