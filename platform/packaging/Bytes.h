#pragma once
// Big-endian fields and bounded inflation, shared by the package and disk
// image formats, which all store their numbers most significant byte first.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

struct evp_md_ctx_st;  // OpenSSL's digest context

namespace packaging {

inline void putBE(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}
inline void put16(QByteArray& out, std::uint16_t v) { putBE(out, v, 2); }
inline void put32(QByteArray& out, std::uint32_t v) { putBE(out, v, 4); }
inline void put64(QByteArray& out, std::uint64_t v) { putBE(out, v, 8); }

// Reads fields from a byte range; every read past the end sets `failed` and
// yields zero, so a parser checks once after a group of reads.
class ByteCursor {
public:
    ByteCursor(const char* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit ByteCursor(const QByteArray& bytes) : ByteCursor(bytes.constData(), std::size_t(bytes.size())) {}

    std::uint64_t be(int bytes) {
        if (m_failed || m_size - m_pos < std::size_t(bytes)) {
            m_failed = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | std::uint8_t(m_data[m_pos + std::size_t(i)]);
        m_pos += std::size_t(bytes);
        return v;
    }
    std::uint8_t u8() { return std::uint8_t(be(1)); }
    std::uint16_t u16() { return std::uint16_t(be(2)); }
    std::uint32_t u32() { return std::uint32_t(be(4)); }
    std::uint64_t u64() { return be(8); }
    QByteArray bytes(std::size_t n) {
        if (m_failed || m_size - m_pos < n) {
            m_failed = true;
            return {};
        }
        QByteArray out(m_data + m_pos, qsizetype(n));
        m_pos += n;
        return out;
    }
    void skip(std::size_t n) {
        if (m_failed || m_size - m_pos < n)
            m_failed = true;
        else
            m_pos += n;
    }
    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_failed ? 0 : m_size - m_pos; }
    bool failed() const { return m_failed; }

private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

// zlib (RFC 1950) compression at the default level.
QByteArray zlibCompress(const QByteArray& data);
// Inflates a zlib stream that must expand to exactly `expectedSize` bytes
// (when given) and never to more than `limit`: a stream that lies about its
// size, or a bomb, stops at the limit instead of exhausting memory.
std::optional<QByteArray> zlibInflate(const QByteArray& data, std::size_t limit,
                                      std::optional<std::size_t> expectedSize = std::nullopt);

// Whether deflate would gain next to nothing on the data (packed code,
// pictures, archives), judged from samples: such data is stored as it is
// rather than spending a full compression on it.
bool looksIncompressible(const char* data, std::size_t size);
// SHA-1 of a byte range (20 bytes).
QByteArray sha1(const QByteArray& data);
// SHA-1 of a byte stream, fed in pieces: OpenSSL's, which uses the
// processor's SHA instructions, several times the speed of a portable one
// on the payloads that pass through it.
class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream&) = delete;
    Sha1Stream& operator=(const Sha1Stream&) = delete;
    void add(const char* data, std::size_t size);
    QByteArray result();  // 20 bytes; once

private:
    ::evp_md_ctx_st* m_context;
};
// The POSIX cksum CRC of a byte stream, fed in pieces.
class PosixCrc {
public:
    void add(const char* data, std::size_t size);
    std::uint32_t finish() const;

private:
    std::uint32_t m_crc = 0;
    std::uint64_t m_length = 0;
};

}  // namespace packaging
