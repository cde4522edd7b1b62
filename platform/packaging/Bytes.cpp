#include "packaging/Bytes.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <libdeflate.h>
#include <memory>
#include <sched.h>
#include <thread>
#include <zlib.h>

namespace packaging {

int availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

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
        const size_t n = libdeflate_zlib_compress(compressor.get(), data.constData(), size_t(data.size()), out.data(),
                                                  size_t(out.size()));
        if (n > 0) {
            out.resize(qsizetype(n));
            return out;
        }
    }
    uLongf bound = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(bound), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(qsizetype(bound));
    return out;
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
    if (rc != Z_STREAM_END || (expectedSize && std::size_t(out.size()) != *expectedSize))
        return std::nullopt;
    return out;
}

QByteArray sha1(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

namespace {
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
        table[i] = c;
    }
    return table;
}
const std::array<std::uint32_t, 256>& crcTable() {
    static const auto table = makeCrcTable();
    return table;
}
}  // namespace

void PosixCrc::add(const char* data, std::size_t size) {
    const auto& table = crcTable();
    std::uint32_t crc = crc_;
    for (std::size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ std::uint8_t(data[i])) & 0xff];
    crc_ = crc;
    length_ += size;
}

std::uint32_t PosixCrc::finish() const {
    const auto& table = crcTable();
    std::uint32_t crc = crc_;
    for (std::uint64_t n = length_; n; n >>= 8)
        crc = (crc << 8) ^ table[((crc >> 24) ^ std::uint8_t(n & 0xff)) & 0xff];
    return ~crc;
}

}  // namespace packaging
