#include "packaging/ParallelGzip.h"

#include <algorithm>
#include <utility>
#include <libdeflate.h>
#include <vector>

#include "framework/DeflatePiece.h"
#include "framework/HandOver.h"

namespace packaging {

namespace {

// zlib's default level, the ratio the payloads always had.
constexpr int kLevel = 6;

bool compress(QByteArray& out, const QByteArray& input, bool last) {
    // A block may mix packed data (code, pictures) with text: each segment
    // is judged apart, runs of packed segments are stored as they are and
    // the others deflated, rather than searching packed data for matches
    // that aren't there.
    constexpr qsizetype kSegment = 64 * 1024;
    std::vector<bool> packed;
    for (qsizetype at = 0; at < input.size(); at += kSegment)
        packed.push_back(looksIncompressible(input.constData() + at, std::size_t(std::min(kSegment, input.size() - at))));
    out.resize(qsizetype(fw::deflatePieceBound(std::size_t(input.size()))) + 64);
    std::size_t written = 0;
    if (packed.empty()) {
        written = fw::deflatePiece(input.constData(), 0, last, kLevel, out.data(), std::size_t(out.size()));
        out.resize(qsizetype(written));
        return written != 0;
    }
    for (std::size_t first = 0; first < packed.size();) {
        std::size_t end = first + 1;
        while (end < packed.size() && packed[end] == packed[first])
            ++end;
        const qsizetype at = qsizetype(first) * kSegment;
        const qsizetype size = std::min(qsizetype(end) * kSegment, input.size()) - at;
        const bool ends = last && end == packed.size();
        char* into = out.data() + written;
        const std::size_t room = std::size_t(out.size()) - written;
        const std::size_t n = packed[first] ? fw::storePiece(input.constData() + at, std::size_t(size), ends, into, room)
                                            : fw::deflatePiece(input.constData() + at, std::size_t(size), ends, kLevel, into, room);
        if (n == 0)
            return false;
        written += n;
        first = end;
    }
    out.resize(qsizetype(written));
    return true;
}

void putLE32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

}  // namespace

ParallelGzip::Block ParallelGzip::deflateBlock(Block block, bool last) {
    block.failed = !compress(block.output, block.input, last);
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
    Block block;
    block.input = std::exchange(m_pending, takeSpare(m_spareInputs));
    block.output = takeSpare(m_spareOutputs);
    auto task = std::make_shared<std::packaged_task<Block()>>(
        [block = std::move(block), last]() mutable { return deflateBlock(std::move(block), last); });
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
