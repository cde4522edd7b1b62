#pragma once
// Reading Mach-O files for signing: thin files and the slices of fat files,
// their segments and their LC_CODE_SIGNATURE, and making room for a
// signature of a given size (what codesign_allocate does). Every offset and
// count is checked against the file before it is used.
#include "framework/Expected.h"
#include "signing/SignatureReading.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace signing {

// The readers and their types are the Qt-free ones (see SignatureReading.h).
using reading::kMachMagic32;
using reading::kMachMagic64;
using reading::kFatMagic;
using reading::kFatMagic64;
using reading::kLoadCodeSignature;
using reading::kFileTypeExecute;
using reading::MachOFile;
using reading::MachOImage;
using reading::Slice;

// Big-endian fields of the signature formats.
using reading::readBE32;
using reading::readBE64;
using reading::writeBE32;
void appendBE32(QByteArray& out, uint32_t value);
void appendBE64(QByteArray& out, uint64_t value);

// Parses a thin image; the reason when it is not one that can be signed.
fw::Expected<MachOImage> parseMachO(const QByteArray& bytes);
// The same from the image's first bytes (its header and load commands at
// least) and its size, for an image that is read as it is hashed.
fw::Expected<MachOImage> parseMachOHead(const QByteArray& head, uint64_t imageSize);
// How many first bytes of an image parseMachOHead needs, from its first 32:
// the header, the load commands and room for one more; 0 when they say
// nothing (not an image, or too short).
uint64_t machOHeadSize(const QByteArray& first32);

// A file's images, from its bytes.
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
