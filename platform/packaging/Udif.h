#pragma once
// UDIF disk images: the sectors of a file-system image in zlib-compressed
// chunks, the chunk table of each partition ("mish" in the "blkx" array of
// an XML property list) and the 512-byte "koly" trailer that points at both.
// The trailer's code-signature fields stay zero here: signing an image
// appends the signature and fills them in.
#include <QByteArray>
#include <QString>

#include "framework/Expected.h"
#include "framework/Processors.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "packaging/ByteSource.h"
#include "packaging/Bytes.h"

namespace packaging {

inline constexpr std::uint32_t kKolyMagic = 0x6b6f6c79;  // "koly"
inline constexpr std::uint32_t kMishMagic = 0x6d697368;  // "mish"
inline constexpr std::size_t kKolySize = 512;
inline constexpr std::size_t kSectorSize = 512;

struct UdifWriteOptions {
    std::uint32_t chunkSectors = 2048;  // 1 MiB of sectors per chunk
    int threads = fw::availableProcessors();
    // Bytes of the raw image done; total is 0 where a stream's size is not known.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Compresses a raw image into a UDIF image, written atomically. The error
// sentence on failure.
fw::Expected<void> writeUdif(const QString& rawImage, const QString& output, const UdifWriteOptions& options = {});
// The same from a stream of the raw image (a pipe from the tool that makes
// the volume): read fills up to `size` bytes and answers how many, 0 at the
// end, -1 on failure (the image is then not written). sourceName names the
// stream in messages.
using UdifReader = std::function<std::int64_t(char* into, std::size_t size)>;
fw::Expected<void> writeUdif(const UdifReader& read, const QString& output, const UdifWriteOptions& options,
                                 const QString& sourceName);

struct UdifChunk {
    std::uint32_t type = 0;
    std::uint64_t sector = 0, sectorCount = 0;  // sector is absolute
    std::uint64_t offset = 0, length = 0;       // in the file
};
struct UdifPartition {
    QString name;
    std::uint64_t firstSector = 0, sectorCount = 0;
    std::vector<UdifChunk> chunks;
};
struct UdifImage {
    std::uint64_t sectorCount = 0;
    std::uint64_t dataForkOffset = 0, dataForkLength = 0;
    std::uint64_t xmlOffset = 0, xmlLength = 0;
    std::uint64_t codeSignatureOffset = 0, codeSignatureLength = 0;
    std::vector<UdifPartition> partitions;
};

struct UdifLimits {
    std::uint64_t maxXml = 64u << 20;
    std::size_t maxChunks = 1u << 22;
    std::uint64_t maxChunkBytes = 64u << 20;  // one chunk, expanded
    std::uint64_t maxImageBytes = std::uint64_t(1) << 40;
};

// Reads the trailer and chunk tables, checking every offset, length and
// sector range against the file and against each other.
fw::Expected<UdifImage> readUdif(const ByteSource& source, const UdifLimits& limits = {});

// Expands the image's sectors in order; sink receives consecutive pieces of
// the raw image (zero-filled runs as zeros). When the sink refuses a piece
// the failure has an empty sentence: the sink's owner knows why.
fw::Expected<void> expandUdif(const ByteSource& source, const UdifImage& image,
                              const std::function<bool(const char*, std::size_t)>& sink, const UdifLimits& limits = {});

}  // namespace packaging
