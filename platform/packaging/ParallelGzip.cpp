#include "packaging/ParallelGzip.h"

#include <zlib.h>

namespace packaging {

namespace {

constexpr std::size_t kWindow = 32768;

QByteArray deflateBlock(QByteArray input, QByteArray dictionary, bool last) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    if (!dictionary.isEmpty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.constData()), uInt(dictionary.size()));
    QByteArray out(qsizetype(deflateBound(&z, uLong(input.size())) + 64), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // A sync flush ends the block on a byte boundary without marking it
    // final, so the next block's bits follow directly.
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(out.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    return ok ? out : QByteArray();
}

void putLE32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

}  // namespace

ParallelGzip::ParallelGzip(Output output, int threads, std::size_t blockSize)
    : output_(std::move(output)), threads_(std::size_t(std::max(1, threads))), blockSize_(blockSize),
      crc_(crc32(0, nullptr, 0)) {
    pending_.reserve(qsizetype(blockSize_));
}

ParallelGzip::~ParallelGzip() {
    for (auto& job : inflight_)
        job.wait();
}

bool ParallelGzip::write(const char* data, std::size_t size) {
    if (failed_)
        return false;
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size);
    length_ += size;
    while (size) {
        const std::size_t n = std::min(size, blockSize_ - std::size_t(pending_.size()));
        pending_.append(data, qsizetype(n));
        data += n;
        size -= n;
        if (std::size_t(pending_.size()) == blockSize_ && !dispatch(false))
            return false;
    }
    return true;
}

bool ParallelGzip::dispatch(bool last) {
    if (!started_) {
        static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
        if (!output_(header, sizeof header))
            return !(failed_ = true);
        started_ = true;
    }
    inflight_.push_back(std::async(std::launch::async, deflateBlock, pending_, dictionary_, last));
    dictionary_ = pending_.right(qsizetype(kWindow));
    pending_ = QByteArray();
    pending_.reserve(qsizetype(blockSize_));
    return drain(threads_);
}

bool ParallelGzip::drain(std::size_t keep) {
    while (inflight_.size() > keep) {
        const QByteArray block = inflight_.front().get();
        inflight_.pop_front();
        if (block.isEmpty() || !output_(block.constData(), std::size_t(block.size())))
            return !(failed_ = true);
    }
    return true;
}

bool ParallelGzip::finish() {
    if (failed_ || !dispatch(true) || !drain(0))
        return false;
    QByteArray trailer;
    putLE32(trailer, std::uint32_t(crc_));
    putLE32(trailer, std::uint32_t(length_ & 0xffffffffu));
    return output_(trailer.constData(), std::size_t(trailer.size())) || !(failed_ = true);
}

}  // namespace packaging
