#pragma once
// A gzip stream compressed on several threads: the input is cut into
// blocks, each deflated on its own and ended on a byte boundary, so the
// blocks join into one ordinary single-member gzip stream that any reader
// inflates. (A block doesn't reach back into the one before it: at a
// megabyte a block that costs a few hundred bytes of the ratio.)
#include <QByteArray>
#include <QThreadPool>

#include "framework/Processors.h"
#include "packaging/Bytes.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <vector>

namespace packaging {

class ParallelGzip {
public:
    using Output = std::function<bool(const char*, std::size_t)>;
    explicit ParallelGzip(Output output, int threads = fw::availableProcessors(), std::size_t blockSize = 1 << 20);
    ~ParallelGzip();
    ParallelGzip(const ParallelGzip&) = delete;
    ParallelGzip& operator=(const ParallelGzip&) = delete;

    bool write(const char* data, std::size_t size);
    // Flushes the last block and the trailer; false when the output failed.
    bool finish();

private:
    // A block's input and its compressed output, whose buffers come back to
    // serve later blocks.
    struct Block {
        QByteArray input;
        QByteArray output;
        bool failed = false;
    };
    static Block deflateBlock(Block block, bool last);
    static QByteArray takeSpare(std::vector<QByteArray>& spares);
    bool dispatch(bool last);
    bool drain(std::size_t keep);

    Output m_output;
    std::size_t m_threads;
    std::size_t m_blockSize;
    QByteArray m_pending;
    QThreadPool m_pool;
    std::deque<std::future<Block>> m_inflight;
    std::vector<QByteArray> m_spareInputs, m_spareOutputs;
    unsigned long m_crc;
    std::uint64_t m_length = 0;
    bool m_started = false;
    bool m_failed = false;
};

}  // namespace packaging
