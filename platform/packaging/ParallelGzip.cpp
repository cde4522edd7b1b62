#include "packaging/ParallelGzip.h"

#include <algorithm>
#include <utility>
#include <libdeflate.h>
#include <vector>
#include <zlib.h>

#include "framework/HandOver.h"

namespace packaging {

namespace {

constexpr std::size_t kWindow = 32768;

// Stored blocks for a run of the input: the data before them ended on a
// byte boundary, so each header takes a byte of its own.
void appendStored(QByteArray& out, const char* data, qsizetype size, bool last) {
    constexpr qsizetype kMaxStored = 65535;
    for (qsizetype at = 0; at < size;) {
        const qsizetype n = std::min(kMaxStored, size - at);
        const bool final = last && at + n == size;
        const char header[5] = {char(final ? 1 : 0), char(n & 0xff), char(n >> 8), char(~n & 0xff), char((~n >> 8) & 0xff)};
        out.append(header, 5);
        out.append(data + at, n);
        at += n;
    }
}

// A run of the input deflated on its own with the 32 KiB before it as the
// dictionary, ended on a byte boundary (a sync flush) unless it ends the
// stream. False when zlib fails.
bool appendDeflated(QByteArray& out, const QByteArray& dictionary, const char* data, qsizetype size, bool last) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    if (!dictionary.isEmpty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.constData()), uInt(dictionary.size()));
    const qsizetype start = out.size();
    out.resize(start + qsizetype(deflateBound(&z, uLong(size))) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    z.avail_out = uInt(out.size() - start);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(out.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    return ok;
}

bool compress(QByteArray& out, const QByteArray& input, const QByteArray& dictionary, bool last) {
    // A block may mix packed data (code, pictures) with text: each segment
    // is judged apart, runs of packed segments are stored as they are and
    // the others deflated, rather than searching packed data for matches
    // that aren't there.
    constexpr qsizetype kSegment = 64 * 1024;
    std::vector<bool> packed;
    for (qsizetype at = 0; at < input.size(); at += kSegment)
        packed.push_back(looksIncompressible(input.constData() + at, std::size_t(std::min(kSegment, input.size() - at))));
    out.reserve(input.size() / 2 + 1024);
    if (packed.empty())
        return appendDeflated(out, dictionary, input.constData(), 0, last);
    for (std::size_t first = 0; first < packed.size();) {
        std::size_t end = first + 1;
        while (end < packed.size() && packed[end] == packed[first])
            ++end;
        const qsizetype at = qsizetype(first) * kSegment;
        const qsizetype size = std::min(qsizetype(end) * kSegment, input.size()) - at;
        const bool ends = last && end == packed.size();
        if (packed[first]) {
            appendStored(out, input.constData() + at, size, ends);
        } else {
            // The dictionary is the 32 KiB before the run, from this block
            // where it reaches back far enough.
            const QByteArray before = at == 0 ? dictionary
                                      : at >= qsizetype(kWindow) ? QByteArray::fromRawData(input.constData() + at - qsizetype(kWindow), qsizetype(kWindow))
                                                                 : (dictionary + input.left(at)).right(qsizetype(kWindow));
            if (!appendDeflated(out, before, input.constData() + at, size, ends))
                return false;
        }
        first = end;
    }
    return true;
}

void putLE32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

}  // namespace

ParallelGzip::Block ParallelGzip::deflateBlock(Block block, QByteArray dictionary, bool last) {
    block.output.resize(0);  // keeps its allocation: a used buffer comes back empty
    block.failed = !compress(block.output, block.input, dictionary, last);
    return block;
}

ParallelGzip::ParallelGzip(Output output, int threads, std::size_t blockSize)
    : m_output(std::move(output)), m_threads(std::size_t(std::max(1, threads))), m_blockSize(blockSize),
      m_crc(0) {
    m_pending.reserve(qsizetype(m_blockSize));
    m_pool.setMaxThreadCount(int(m_threads));
}

ParallelGzip::~ParallelGzip() {
    for (auto& job : m_inflight)
        job.wait();
}

bool ParallelGzip::write(const char* data, std::size_t size) {
    if (m_failed)
        return false;
    m_crc = libdeflate_crc32(std::uint32_t(m_crc), data, size);  // carry-less multiply where the processor has it
    m_length += size;
    while (size) {
        const std::size_t n = std::min(size, m_blockSize - std::size_t(m_pending.size()));
        m_pending.append(data, qsizetype(n));
        data += n;
        size -= n;
        if (std::size_t(m_pending.size()) == m_blockSize && !dispatch(false))
            return false;
    }
    return true;
}

bool ParallelGzip::dispatch(bool last) {
    if (!m_started) {
        static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
        if (!m_output(header, sizeof header))
            return !(m_failed = true);
        m_started = true;
    }
    // The block's dictionary is what came before it; the next block's, the
    // end of this one.
    // A copy of its own, also when the block is shorter than the window:
    // shared with the block's buffer, which comes back as a spare, its last
    // reference would be dropped inside Qt when the spare is refilled, out
    // of ThreadSanitizer's sight, while the next block's thread reads it.
    const qsizetype window = std::min(m_pending.size(), qsizetype(kWindow));
    QByteArray next(m_pending.constData() + m_pending.size() - window, window);
    Block block;
    block.input = std::exchange(m_pending, takeSpare(m_spareInputs));
    block.output = takeSpare(m_spareOutputs);
    auto task = std::make_shared<std::packaged_task<Block()>>(
        [block = std::move(block), dictionary = std::exchange(m_dictionary, next), last]() mutable {
            return deflateBlock(std::move(block), std::move(dictionary), last);
        });
    m_inflight.push_back(task->get_future());
    // The pool's threads stay for the next blocks: a thread started per
    // block costs the writing thread more than a block's hand-over.
    fw::startOnPool(m_pool, [task] { (*task)(); });
    m_pending.reserve(qsizetype(m_blockSize));
    return drain(m_threads);
}

QByteArray ParallelGzip::takeSpare(std::vector<QByteArray>& spares) {
    if (spares.empty())
        return {};
    QByteArray spare = std::move(spares.back());
    spares.pop_back();
    spare.resize(0);
    return spare;
}

bool ParallelGzip::drain(std::size_t keep) {
    while (m_inflight.size() > keep) {
        Block block = m_inflight.front().get();
        m_inflight.pop_front();
        if (block.failed || block.output.isEmpty() ||
            !m_output(block.output.constData(), std::size_t(block.output.size())))
            return !(m_failed = true);
        // Buffers written out serve the next blocks: fresh ones of a
        // megabyte each cost a page fault per page.
        m_spareInputs.push_back(std::move(block.input));
        m_spareOutputs.push_back(std::move(block.output));
    }
    return true;
}

bool ParallelGzip::finish() {
    if (m_failed || !dispatch(true) || !drain(0))
        return false;
    QByteArray trailer;
    putLE32(trailer, std::uint32_t(m_crc));
    putLE32(trailer, std::uint32_t(m_length & 0xffffffffu));
    return m_output(trailer.constData(), std::size_t(trailer.size())) || !(m_failed = true);
}

}  // namespace packaging
