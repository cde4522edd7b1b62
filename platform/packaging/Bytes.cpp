/*
 * Packs, unpacks and checksums payload bytes. Compression goes through libdeflate and falls back
 * on zlib, while inflation runs zlib in 64 KiB steps so that output can be stopped at a limit.
 * Compressors are kept per thread, and the CRC tables are built once and shared. Both checksums
 * take their data in stream order, in pieces of any size: sha1 is one add and one result on a
 * Sha1Stream, and PosixCrc mixes in the byte count only in finish.
 */
#include "packaging/Bytes.h"

#include <algorithm>
#include <array>
#include <libdeflate.h>
#include <memory>
#include <openssl/evp.h>
#include <zlib.h>

namespace packaging {

namespace {
struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
}  // namespace

QByteArray zlibCompress(const QByteArray& data) {
    // libdeflate: the same zlib stream at several times zlib's speed; each
    // thread keeps its compressor.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(6));
    if (compressor) {
        QByteArray out(qsizetype(libdeflate_zlib_compress_bound(compressor.get(), size_t(data.size()))), Qt::Uninitialized);
        // Zero means the output did not fit; that case, like a missing compressor, falls through
        // to zlib below.
        const size_t n = libdeflate_zlib_compress(compressor.get(), data.constData(), size_t(data.size()), out.data(),
                                                  size_t(out.size()));
        if (n > 0) {
            out.resize(qsizetype(n));
            return out;
        }
    }
    // bound goes in as the buffer's capacity and comes back from compress2 as the length written,
    // which the last resize then uses.
    uLongf bound = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(qsizetype(bound));
    return out;
}

bool looksIncompressible(const char* data, std::size_t size) {
    // Samples spread over the data are tried with libdeflate's fastest
    // level, which costs a small part of deflating the whole.
    constexpr std::size_t kSample = 4096;
    if (size < 4 * kSample)
        return false;
    // One sample per 32 KiB, kept between 2 and 8: 16 KiB of data gives 2, 1 MiB gives 8. The
    // minimum of 2 also keeps the divisor below from being zero.
    const std::size_t samples = std::clamp<std::size_t>(size / (8 * kSample), 2, 8);
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(1));
    if (!compressor)
        return false;
    char out[kSample + 512];
    std::size_t packed = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        // Evenly spaced, the first sample at the start and the last ending on the final byte: for
        // 16384 bytes they begin at 0 and 12288.
        const std::size_t at = (size - kSample) * i / (samples - 1);
        const std::size_t n = libdeflate_deflate_compress(compressor.get(), data + at, kSample, out, sizeof out);
        packed += n ? n : kSample;
    }
    // True when the samples keep at least 97% of their size: for two of them, 8192 bytes, from
    // 7947 packed bytes up.
    return packed * 100 >= kSample * samples * 97;
}

std::optional<QByteArray> zlibInflate(const QByteArray& data, std::size_t limit, std::optional<std::size_t> expectedSize) {
    if (expectedSize && *expectedSize > limit)
        return std::nullopt;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    QByteArray out;
    // A declared size is a hint only: it may lie.
    out.reserve(qsizetype(std::min<std::size_t>(expectedSize.value_or(0), std::size_t(data.size()) * 16 + 4096)));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    std::array<char, 65536> buffer;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const std::size_t got = buffer.size() - stream.avail_out;
        // Checked before appending, so out never grows past limit; exactly limit bytes still pass.
        if (std::size_t(out.size()) + got > limit) {
            rc = Z_DATA_ERROR;
            break;
        }
        out.append(buffer.data(), qsizetype(got));
        if (rc == Z_OK && got == 0 && stream.avail_in == 0) {
            rc = Z_BUF_ERROR;  // the stream ends before its end marker
            break;
        }
    }
    inflateEnd(&stream);
    // Only a stream that reached its end marker counts, so partial output is dropped.
    if (rc != Z_STREAM_END || (expectedSize && std::size_t(out.size()) != *expectedSize))
        return std::nullopt;
    return out;
}

QByteArray sha1(const QByteArray& data) {
    Sha1Stream hash;
    hash.add(data.constData(), std::size_t(data.size()));
    return hash.result();
}

Sha1Stream::Sha1Stream() : m_context(EVP_MD_CTX_new()) {
    // A failed init ends in the same null context as a failed allocation, so add and result have
    // one state to test.
    if (m_context && EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        m_context = nullptr;
    }
}

Sha1Stream::~Sha1Stream() { EVP_MD_CTX_free(m_context); }

void Sha1Stream::add(const char* data, std::size_t size) {
    if (m_context && size)
        EVP_DigestUpdate(m_context, data, size);
}

QByteArray Sha1Stream::result() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Without a context (no memory) the digest is empty, which matches no
    // recorded checksum.
    if (!m_context || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

namespace {
// Eight tables: the first is the byte-at-a-time table, table k gives what a
// byte contributes when k zero bytes follow it. Eight bytes at a time then
// cost eight lookups and no dependency between them, several times the
// speed of one byte at a time for the same CRC.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        // For i = 1 the set bit reaches the top after seven shifts, and the eighth gives
        // 0x04c11db7.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
    return tables;
}
const CrcTables& crcTables() {
    static const CrcTables tables = makeCrcTables();
    return tables;
}
std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
}  // namespace

void PosixCrc::add(const char* data, std::size_t size) {
    const CrcTables& t = crcTables();
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t crc = m_crc;
    m_length += size;
    for (; size >= 8; p += 8, size -= 8) {
        // The running CRC is folded into the first four bytes. The top byte of a has seven bytes
        // after it and so uses table 7; the last byte of b has none and uses table 0.
        const std::uint32_t a = crc ^ bigEndian32(p), b = bigEndian32(p + 4);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xff] ^ t[5][(a >> 8) & 0xff] ^ t[4][a & 0xff] ^ t[3][b >> 24] ^
              t[2][(b >> 16) & 0xff] ^ t[1][(b >> 8) & 0xff] ^ t[0][b & 0xff];
    }
    for (; size; ++p, --size)
        crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xff];
    m_crc = crc;
}

std::uint32_t PosixCrc::finish() const {
    const auto& table = crcTables()[0];
    std::uint32_t crc = m_crc;
    // The length follows the data, low byte first and without leading zero bytes: 300 (0x12c)
    // feeds 0x2c, then 0x01. Length zero feeds nothing, so an empty stream gives 0xffffffff.
    for (std::uint64_t n = m_length; n; n >>= 8)
        crc = (crc << 8) ^ table[((crc >> 24) ^ std::uint8_t(n & 0xff)) & 0xff];
    return ~crc;
}

}  // namespace packaging
