#include "framework/DeflatePiece.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <libdeflate.h>
#include <zlib.h>

namespace fw {

namespace {

// What an empty stored block adds at the end of a piece: up to a byte for
// its three header bits, then its zero length and the length's complement.
constexpr std::size_t kTail = 5;
constexpr std::size_t kMaxStored = 65535;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A compressor per thread and level: allocating one costs more than
// compressing a small piece.
libdeflate_compressor* compressorFor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    thread_local int compressorLevel = -1;
    if (compressorLevel != level) {
        compressor.reset(libdeflate_alloc_compressor(level));
        compressorLevel = compressor ? level : -1;
    }
    return compressor.get();
}

struct InflateEnd {
    void operator()(z_stream* z) const {
        inflateEnd(z);
        delete z;
    }
};

// Where the stream's final block begins and where the stream ends, in bits
// from its start: zlib's inflate stops at each block boundary when asked
// and tells how many bits of its last byte it left. False when the data is
// no complete raw deflate stream.
bool finalBlock(const unsigned char* data, std::size_t size, std::uint64_t& header, std::uint64_t& end) {
    thread_local std::unique_ptr<z_stream, InflateEnd> kept;
    if (!kept) {
        auto fresh = std::make_unique<z_stream>();
        if (inflateInit2(fresh.get(), -15) != Z_OK)
            return false;
        kept.reset(fresh.release());
    } else if (inflateReset(kept.get()) != Z_OK) {
        return false;
    }
    z_stream& z = *kept;
    // The piece's bytes themselves aren't wanted, only the block bounds:
    // they run through a window-sized scratch buffer.
    thread_local unsigned char scratch[1 << 16];
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = uInt(size);
    header = 0;
    for (;;) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        const int rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK)
            return false;
        // At a block's end inflate tells whether that block was the final
        // one; after any other block the next one's header follows.
        const std::uint64_t bit = (size - z.avail_in) * 8 - std::uint64_t(z.data_type & 7);
        if ((z.data_type & 128) && (z.data_type & 64)) {
            end = bit;
            return true;
        }
        if (z.data_type & 128)
            header = bit;
        else if (z.avail_in == 0 && z.avail_out != 0)
            return false;
    }
}

}  // namespace

std::size_t deflatePieceBound(std::size_t size) {
    // libdeflate's bound doesn't depend on the level.
    const std::size_t blocks = size / kMaxStored + 1;
    return std::max(libdeflate_deflate_compress_bound(nullptr, size), size + 5 * blocks) + kTail;
}

std::size_t deflatePiece(const char* data, std::size_t size, bool last, int level, char* out, std::size_t capacity) {
    libdeflate_compressor* compressor = compressorFor(level);
    if (!compressor || capacity <= kTail)
        return 0;
    const std::size_t n = libdeflate_deflate_compress(compressor, data, size, out, capacity - kTail);
    if (n == 0 || last)
        return n;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::uint64_t header = 0;
    std::uint64_t end = 0;
    if (!finalBlock(bytes, n, header, end) || end > std::uint64_t(n) * 8 || !(bytes[header / 8] & (1u << (header % 8))))
        return 0;
    bytes[header / 8] &= static_cast<unsigned char>(~(1u << (header % 8)));
    // The bits after the end of the stream are the padding of its last
    // byte: an empty stored block goes there (three zero bits: not final,
    // stored), then to the byte boundary, then its lengths.
    std::size_t at = std::size_t((end + 7) / 8);
    const unsigned spare = unsigned(at * 8 - end);
    if (spare)
        bytes[at - 1] &= static_cast<unsigned char>((1u << (8 - spare)) - 1);
    if (spare < 3)
        bytes[at++] = 0;
    const unsigned char lengths[4] = {0, 0, 0xff, 0xff};
    std::memcpy(bytes + at, lengths, sizeof lengths);
    return at + sizeof lengths;
}

std::size_t storePiece(const char* data, std::size_t size, bool last, char* out, std::size_t capacity) {
    std::size_t written = 0;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kMaxStored, size - at);
        if (capacity - written < n + 5)
            return 0;
        const bool final = last && at + n == size;
        const unsigned char header[5] = {static_cast<unsigned char>(final ? 1 : 0), static_cast<unsigned char>(n & 0xff),
                                         static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(~n & 0xff),
                                         static_cast<unsigned char>((~n >> 8) & 0xff)};
        std::memcpy(out + written, header, sizeof header);
        if (n)
            std::memcpy(out + written + sizeof header, data + at, n);
        written += sizeof header + n;
        at += n;
    } while (at < size);
    return written;
}

std::size_t storedPieceSize(std::size_t size) {
    // A block for every kMaxStored bytes begun, and one for none at all.
    return size + 5 * std::max<std::size_t>(1, (size + kMaxStored - 1) / kMaxStored);
}

}  // namespace fw
