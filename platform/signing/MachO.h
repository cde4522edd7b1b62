#pragma once
// Reading Mach-O files for signing: thin files and the slices of fat files,
// their segments and their LC_CODE_SIGNATURE, and making room for a
// signature of a given size (what codesign_allocate does). Every offset and
// count is checked against the file before it is used.
#include "framework/Expected.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace signing {

inline constexpr uint32_t kMachMagic32 = 0xfeedface;
inline constexpr uint32_t kMachMagic64 = 0xfeedfacf;
inline constexpr uint32_t kFatMagic = 0xcafebabe;
inline constexpr uint32_t kFatMagic64 = 0xcafebabf;
inline constexpr uint32_t kLoadCodeSignature = 0x1d;
inline constexpr uint32_t kFileTypeExecute = 2;

// Big-endian fields of the signature formats.
uint32_t readBE32(const char* p);
uint64_t readBE64(const char* p);
void appendBE32(QByteArray& out, uint32_t value);
void appendBE64(QByteArray& out, uint64_t value);
void writeBE32(char* p, uint32_t value);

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

// Parses a thin image; the reason when it is not one that can be signed.
fw::Expected<MachOImage> parseMachO(const QByteArray& bytes);
// The same from the image's first bytes (its header and load commands at
// least) and its size, for an image that is read as it is hashed.
fw::Expected<MachOImage> parseMachOHead(const QByteArray& head, uint64_t imageSize);
// How many first bytes of an image parseMachOHead needs, from its first 32:
// the header, the load commands and room for one more; 0 when they say
// nothing (not an image, or too short).
uint64_t machOHeadSize(const QByteArray& first32);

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
fw::Expected<MachOFile> parseContainer(const QByteArray& bytes);
// The same for a file of fileSize bytes that read(at, length) reads from
// (null when it can't); only the headers are read.
using ReadAt = std::function<std::optional<QByteArray>(uint64_t at, uint64_t length)>;
fw::Expected<MachOFile> parseContainer(uint64_t fileSize, const ReadAt& read);
// The bytes of fd in [at, at + length), fewer at its end; null when it
// can't be read.
std::optional<QByteArray> readFileAt(int fd, uint64_t at, uint64_t length);
// The first bytes of a slice of a file that parseMachOHead needs (see
// machOHeadSize; fewer at the slice's end); null when they can't be read.
std::optional<QByteArray> readMachOHead(int fd, const Slice& slice);
// Whether the bytes start like a Mach-O or fat file (for telling code from data).
bool looksLikeMachO(const QByteArray& head);

// Makes room for a signature of `size` bytes at the end of the image's
// __LINKEDIT (the offset aligned to 16): the LC_CODE_SIGNATURE added when
// missing (an error when the header has no room), the segment and the
// command resized, an old signature dropped. The image's bytes are changed
// in place and end where the signature will go.
fw::Expected<void> allocateSignature(QByteArray& image, uint32_t size);
// The same for an image held only by its first bytes (see machOHeadSize):
// head is changed in place and the signature's offset returned, the image
// then being head, the image's bytes after head up to that offset (zeros
// past the image's end), and the signature.
fw::Expected<uint64_t> allocateSignatureInHead(QByteArray& head, uint64_t imageSize, uint32_t size);
// Takes the signature out: the command removed, __LINKEDIT shrunk.
fw::Expected<void> removeSignature(QByteArray& image);

// Reassembles a fat file from slices (each aligned to 2^align).
QByteArray buildFat(const std::vector<Slice>& headers, const std::vector<QByteArray>& images, bool fat64);
// The fat header of slices of the given sizes and where each slice starts.
std::pair<QByteArray, std::vector<uint64_t>> fatHeader(const std::vector<Slice>& headers,
                                                       const std::vector<uint64_t>& sizes, bool fat64);

// The architecture name of a CPU type and subtype ("arm64", "x86_64"), and back.
QString architectureName(uint32_t cpuType, uint32_t cpuSubtype);
std::optional<std::pair<uint32_t, uint32_t>> architectureByName(const QString& name);

} // namespace signing
