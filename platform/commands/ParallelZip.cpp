#include "ParallelZip.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <libdeflate.h>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "ToolSupport.h"
#include "framework/SafeFiles.h"
#include "framework/ToolProgress.h"

namespace tools {

namespace {

// Files up to this size are compressed whole by libdeflate; larger ones in
// pieces through zlib, which can end a piece on a byte boundary.
constexpr uint64_t kWholeLimit = uint64_t(4) << 20;
constexpr uint64_t kPieceSize = uint64_t(1) << 20;
constexpr uint64_t kWindow = 32768;
// What may be read, compressed and not yet written at once, and how many
// entries may wait.
constexpr uint64_t kBudget = uint64_t(96) << 20;
constexpr size_t kMaxWaiting = 4096;
constexpr int kLevel = 6; // zlib's default, the ratio the archives always had

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* threadCompressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kLevel));
    return compressor.get();
}

constexpr size_t kSmallInput = 4096;

struct StreamEnd {
    void operator()(z_stream* z) const {
        deflateEnd(z);
        delete z;
    }
};

// A raw deflate stream each thread keeps, reset for each use: setting one
// up costs more than compressing a few bytes.
z_stream* threadStream() {
    thread_local std::unique_ptr<z_stream, StreamEnd> stream;
    if (!stream) {
        auto fresh = std::make_unique<z_stream>();
        if (deflateInit2(fresh.get(), kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        stream.reset(fresh.release());
    } else if (deflateReset(stream.get()) != Z_OK) {
        return nullptr;
    }
    return stream.get();
}

// A raw deflate stream of a small input, in one call.
std::string zlibDeflate(const std::string& input) {
    z_stream* z = threadStream();
    if (!z)
        return {};
    std::string out(size_t(deflateBound(z, uLong(input.size()))), '\0');
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z->avail_in = uInt(input.size());
    z->next_out = reinterpret_cast<Bytef*>(out.data());
    z->avail_out = uInt(out.size());
    const int rc = deflate(z, Z_FINISH);
    out.resize(out.size() - z->avail_out);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string shrankText(const std::string& path) { return path + ": the file shrank while it was archived"; }

// Reads exactly size bytes at offset; false with problem when the file
// ended before them or could not be read.
bool readAt(int fd, char* into, uint64_t size, uint64_t offset, const std::string& path, std::string& problem) {
    while (size) {
        const ssize_t n = ::pread(fd, into, size_t(std::min<uint64_t>(size, uint64_t(1) << 30)), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            problem = path + ": " + errorText(errno);
            return false;
        }
        if (n == 0) {
            problem = shrankText(path);
            return false;
        }
        into += n;
        size -= uint64_t(n);
        offset += uint64_t(n);
        // The bytes read are what the program's progress bar follows.
        fw::ToolProgress::shared().add(uint64_t(n));
    }
    return true;
}

std::optional<fw::UniqueFd> openSource(const std::string& path, std::string& problem) {
    fw::CheckedOpen opened = fw::openNativeRegularFile(QByteArray::fromStdString(path), fw::FinalLink::Refuse);
    if (opened.error) {
        problem = opened.error->code ? path + ": " + errorText(opened.error->code) : path + ": not a regular file";
        return std::nullopt;
    }
    return std::move(opened.fd);
}

struct Piece {
    // Set before the piece is handed to a worker.
    uint64_t offset = 0;
    uint64_t length = 0;
    bool last = true;
    uint64_t cost = 0;
    // The worker's results, read once done is set.
    std::string data;
    uint32_t crc = 0;
    bool stored = false;
    std::string error;
    bool done = false; // guarded by the pool's mutex
};

struct Slot {
    enum Kind { Folder, Link, File } kind = File;
    ZipEntryInfo info;
    std::string target; // of a link
    std::string path;   // of a file read from disk
    uint64_t size = 0;
    std::shared_ptr<fw::UniqueFd> fd; // of a file compressed in pieces
    size_t pieceCount = 1;
    size_t piecesWritten = 0;
    std::deque<std::shared_ptr<Piece>> pieces; // handed out, not yet written
    uint32_t crc = 0;
    uint64_t compressed = 0;
};

// Buffers each worker keeps: large allocations cost page faults on every
// use, and results leave in copies of their own size.
std::string& scratch(int which) {
    thread_local std::string buffers[2];
    return buffers[which];
}

// Whether deflate would gain nothing on data large enough to test first:
// small samples from its start, middle and end all fail to shrink. Content
// that is compressed or encrypted already is then stored without
// compressing all of it in vain; the samples cost a few percent of the
// compression of data that does shrink.
bool gainsNothing(libdeflate_compressor* compressor, const std::string& input) {
    constexpr size_t kSample = 4096;
    if (input.size() < 64 * kSample)
        return false;
    std::string& out = scratch(1);
    out.resize(kSample);
    for (const size_t at : {size_t(0), (input.size() - kSample) / 2, input.size() - kSample})
        if (libdeflate_deflate_compress(compressor, input.data() + at, kSample, out.data(), kSample - 1) != 0)
            return false; // it fitted in less: this sample shrinks
    return true;
}

// A whole file (or data in memory): its checksum and its deflate stream,
// or the data itself where the stream would not be smaller.
void compressWhole(Piece& piece, const std::string& path, std::string data) {
    std::string& input = path.empty() ? data : scratch(0);
    if (!path.empty()) {
        std::string problem;
        auto fd = openSource(path, problem);
        if (!fd) {
            piece.error = problem;
            return;
        }
        input.resize(size_t(piece.length));
        if (!readAt(fd->get(), input.data(), piece.length, 0, path, problem)) {
            piece.error = problem;
            return;
        }
    }
    piece.crc = uint32_t(libdeflate_crc32(0, input.data(), input.size()));
    if (!input.empty()) {
        libdeflate_compressor* compressor = threadCompressor();
        if (compressor && !gainsNothing(compressor, input)) {
            // libdeflate wants room beyond the stream itself, so the buffer
            // is the bound and the size decides afterwards.
            std::string& out = scratch(1);
            out.resize(libdeflate_deflate_compress_bound(compressor, input.size()));
            const size_t n = libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size());
            if (n > 0 && n < input.size()) {
                piece.data.assign(out.data(), n);
                return;
            }
        }
        // libdeflate gives a few tiny inputs a block larger than zlib's.
        if (input.size() <= kSmallInput) {
            std::string out = zlibDeflate(input);
            if (!out.empty() && out.size() < input.size()) {
                piece.data = std::move(out);
                return;
            }
        }
    }
    piece.stored = true;
    piece.data.assign(input.data(), input.size());
}

// One piece of a large file's stream, primed with the 32 KiB before it so
// that matches reach back across the cut as in one pass.
void compressPiece(Piece& piece, int fd, const std::string& path) {
    const uint64_t dictionaryStart = piece.offset > kWindow ? piece.offset - kWindow : 0;
    const uint64_t dictionary = piece.offset - dictionaryStart;
    std::string& input = scratch(0);
    input.resize(size_t(dictionary + piece.length));
    if (!readAt(fd, input.data(), input.size(), dictionaryStart, path, piece.error))
        return;
    const char* own = input.data() + dictionary;
    piece.crc = uint32_t(libdeflate_crc32(0, own, size_t(piece.length)));
    z_stream* stream = threadStream();
    if (!stream) {
        piece.error = path + ": cannot start compressing";
        return;
    }
    z_stream& z = *stream;
    if (dictionary)
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(input.data()), uInt(dictionary));
    std::string& out = scratch(1);
    out.resize(size_t(deflateBound(&z, uLong(piece.length)) + 64));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(own));
    z.avail_in = uInt(piece.length);
    size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = uInt(out.size() - produced);
        // A sync flush ends the piece on a byte boundary without marking
        // its block final, so the next piece's bits follow directly.
        rc = deflate(&z, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = out.size() - z.avail_out;
        const bool complete = piece.last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
        if (complete || (rc != Z_OK && rc != Z_BUF_ERROR))
            break;
        out.resize(out.size() * 2);
    }
    if (piece.last ? rc != Z_STREAM_END : rc != Z_OK) {
        piece.error = path + ": cannot compress the file";
        return;
    }
    piece.data.assign(out.data(), produced);
}

} // namespace

struct ParallelZip::State {
    State(int fd, std::string name) : writer(fd), outputName(std::move(name)) {}

    ZipWriter writer;
    std::string outputName;
    std::string problem;
    bool failed = false;

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable finished;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> workers;

    std::deque<std::unique_ptr<Slot>> waiting;
    uint64_t cost = 0; // of the pieces handed out and not yet written

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    // Small entries go to the workers in runs, so that a tree of many tiny
    // files costs one hand-over per run instead of one per file.
    using Task = std::function<void(Piece&)>;
    std::vector<std::pair<std::shared_ptr<Piece>, Task>> batch;
    uint64_t batchBytes = 0;
    int waiters = 0; // guarded by mutex: the coordinator waiting on a piece

    void complete(Piece& piece) {
        std::lock_guard lock(mutex);
        piece.done = true;
        if (waiters)
            finished.notify_all();
    }

    void enqueue(std::function<void()> job) {
        if (workers.empty()) {
            job(); // no thread could be started: the caller's does the work
            return;
        }
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        work.notify_one();
    }

    void submit(const std::shared_ptr<Piece>& piece, Task task) {
        cost += piece->cost;
        enqueue([this, piece, task = std::move(task)] {
            task(*piece);
            complete(*piece);
        });
    }

    void submitSmall(const std::shared_ptr<Piece>& piece, Task task) {
        cost += piece->cost;
        batchBytes += piece->length;
        batch.emplace_back(piece, std::move(task));
        if (batch.size() >= 64 || batchBytes >= (uint64_t(1) << 20))
            flushBatch();
    }

    void flushBatch() {
        if (batch.empty())
            return;
        enqueue([this, run = std::move(batch)]() mutable {
            for (auto& [piece, task] : run) {
                task(*piece);
                complete(*piece);
            }
        });
        batch.clear();
        batchBytes = 0;
    }

    bool fail(std::string why) {
        if (!failed) {
            failed = true;
            problem = std::move(why);
        }
        return false;
    }
    bool writeFailed() { return fail(outputName + ": " + errorText(writer.error())); }
};

ParallelZip::ParallelZip(int fd, std::string outputName, unsigned threads)
    : state_(std::make_unique<State>(fd, std::move(outputName))) {
    if (threads == 0)
        threads = availableThreads();
    for (unsigned i = 0; i < threads; ++i) {
        try {
            state_->workers.emplace_back([s = state_.get()] { s->run(); });
        } catch (const std::system_error&) {
            break; // fewer threads share the work
        }
    }
}

ParallelZip::~ParallelZip() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->jobs.clear();
    }
    state_->work.notify_all();
    for (std::thread& worker : state_->workers)
        worker.join();
}

unsigned ParallelZip::availableThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

const std::string& ParallelZip::problem() const { return state_->problem; }

namespace {

// Writes the entries at the head of the queue that are ready, in order; with
// wait, first waits until at least one thing can be written.
class Pump {
public:
    Pump(ParallelZip::State& s, const std::function<void(uint64_t)>& written) : s_(s), written_(written) {}

    bool run(bool wait) {
        while (!s_.waiting.empty() && !s_.failed) {
            Slot& slot = *s_.waiting.front();
            if (slot.kind == Slot::Folder) {
                if (!s_.writer.addFolder(slot.info))
                    return s_.writeFailed();
            } else if (slot.kind == Slot::Link) {
                if (!s_.writer.addLink(slot.info, slot.target))
                    return s_.writeFailed();
            } else {
                while (!slot.pieces.empty()) {
                    std::shared_ptr<Piece> piece = slot.pieces.front();
                    if (!isDone(*piece, wait))
                        return true;
                    wait = false;
                    if (!writePiece(slot, *piece))
                        return false;
                    s_.cost -= piece->cost;
                    slot.pieces.pop_front();
                    ++slot.piecesWritten;
                }
                if (slot.piecesWritten < slot.pieceCount)
                    return true; // its remaining pieces are still to be handed out
                if (slot.fd && !endPieced(slot))
                    return false;
                if (written_)
                    written_(slot.size);
            }
            wait = false;
            s_.waiting.pop_front();
        }
        return !s_.failed;
    }

private:
    bool isDone(Piece& piece, bool wait) {
        if (wait)
            s_.flushBatch(); // what is waited on may still be in the batch
        std::unique_lock lock(s_.mutex);
        if (wait && !piece.done) {
            ++s_.waiters;
            s_.finished.wait(lock, [&] { return piece.done; });
            --s_.waiters;
        }
        return piece.done;
    }

    bool writePiece(Slot& slot, Piece& piece) {
        if (!piece.error.empty())
            return s_.fail(piece.error);
        ZipWriter& w = s_.writer;
        if (!slot.fd) {
            const bool ok = w.beginFile(slot.info, piece.stored ? ZipMethod::Store : ZipMethod::Deflate, slot.size) &&
                            w.writeData(piece.data.data(), piece.data.size()) && w.endFile(piece.crc);
            return ok || s_.writeFailed();
        }
        if (slot.piecesWritten == 0) {
            if (!w.beginFile(slot.info, ZipMethod::Deflate, slot.size))
                return s_.writeFailed();
            slot.crc = piece.crc;
        } else {
            slot.crc = uint32_t(crc32_combine(slot.crc, piece.crc, z_off_t(piece.length)));
        }
        slot.compressed += piece.data.size();
        if (!w.writeData(piece.data.data(), piece.data.size()))
            return s_.writeFailed();
        std::string().swap(piece.data);
        return true;
    }

    // A large file's stream is complete; where it came out no smaller than
    // the file, the entry is written again, stored, from a second reading
    // that must give the same bytes.
    bool endPieced(Slot& slot) {
        ZipWriter& w = s_.writer;
        if (slot.compressed < slot.size)
            return w.endFile(slot.crc) || s_.writeFailed();
        if (!w.restartFile(ZipMethod::Store))
            return s_.writeFailed();
        std::string buffer(size_t(kPieceSize), '\0');
        uint32_t crc = 0;
        std::string problem;
        for (uint64_t at = 0; at < slot.size; at += kPieceSize) {
            const uint64_t n = std::min(kPieceSize, slot.size - at);
            if (!readAt(slot.fd->get(), buffer.data(), n, at, slot.path, problem))
                return s_.fail(problem);
            crc = uint32_t(libdeflate_crc32(crc, buffer.data(), size_t(n)));
            if (!w.writeData(buffer.data(), size_t(n)))
                return s_.writeFailed();
        }
        if (crc != slot.crc)
            return s_.fail(slot.path + ": the file changed while it was archived");
        return w.endFile(crc) || s_.writeFailed();
    }

    ParallelZip::State& s_;
    const std::function<void(uint64_t)>& written_;
};

} // namespace

bool ParallelZip::addFolder(const ZipEntryInfo& info) {
    if (state_->failed)
        return false;
    auto slot = std::make_unique<Slot>();
    slot->kind = Slot::Folder;
    slot->info = info;
    Pump pump(*state_, written);
    while (state_->waiting.size() >= kMaxWaiting && !state_->failed)
        pump.run(true);
    state_->waiting.push_back(std::move(slot));
    return pump.run(false);
}

bool ParallelZip::addLink(const ZipEntryInfo& info, std::string target) {
    if (state_->failed)
        return false;
    auto slot = std::make_unique<Slot>();
    slot->kind = Slot::Link;
    slot->info = info;
    slot->target = std::move(target);
    Pump pump(*state_, written);
    while (state_->waiting.size() >= kMaxWaiting && !state_->failed)
        pump.run(true);
    state_->waiting.push_back(std::move(slot));
    return pump.run(false);
}

bool ParallelZip::addData(const ZipEntryInfo& info, std::string data) {
    if (state_->failed)
        return false;
    State& s = *state_;
    Pump pump(s, written);
    const uint64_t cost = 2 * uint64_t(data.size()) + 4096;
    while ((s.waiting.size() >= kMaxWaiting || (s.cost && s.cost + cost > kBudget)) && !s.failed)
        pump.run(true);
    if (s.failed)
        return false;
    auto slot = std::make_unique<Slot>();
    slot->info = info;
    slot->size = data.size();
    auto piece = std::make_shared<Piece>();
    piece->length = data.size();
    piece->cost = cost;
    slot->pieces.push_back(piece);
    s.waiting.push_back(std::move(slot));
    s.submitSmall(piece,
                  [input = std::move(data)](Piece& p) mutable { compressWhole(p, std::string(), std::move(input)); });
    return pump.run(false);
}

bool ParallelZip::addFile(const ZipEntryInfo& info, const std::string& path, uint64_t size) {
    if (state_->failed)
        return false;
    State& s = *state_;
    Pump pump(s, written);
    auto room = [&](uint64_t cost) {
        while ((s.waiting.size() >= kMaxWaiting || (s.cost && s.cost + cost > kBudget)) && !s.failed)
            pump.run(true);
        return !s.failed;
    };
    auto slot = std::make_unique<Slot>();
    slot->info = info;
    slot->path = path;
    slot->size = size;
    if (size <= kWholeLimit) {
        const uint64_t cost = 2 * size + 4096;
        if (!room(cost))
            return false;
        auto piece = std::make_shared<Piece>();
        piece->length = size;
        piece->cost = cost;
        slot->pieces.push_back(piece);
        s.waiting.push_back(std::move(slot));
        s.submitSmall(piece, [path](Piece& p) { compressWhole(p, path, std::string()); });
        return pump.run(false);
    }
    s.flushBatch(); // the small files before this one need not wait for it
    std::string problem;
    auto fd = openSource(path, problem);
    if (!fd)
        return s.fail(problem);
    slot->fd = std::make_shared<fw::UniqueFd>(std::move(*fd));
    slot->pieceCount = size_t((size + kPieceSize - 1) / kPieceSize);
    Slot* open = slot.get();
    if (!room(0))
        return false;
    s.waiting.push_back(std::move(slot));
    for (size_t i = 0; i < open->pieceCount; ++i) {
        auto piece = std::make_shared<Piece>();
        piece->offset = uint64_t(i) * kPieceSize;
        piece->length = std::min(kPieceSize, size - piece->offset);
        piece->last = i + 1 == open->pieceCount;
        piece->cost = 2 * (piece->length + kWindow) + 4096;
        if (!room(piece->cost))
            return false;
        open->pieces.push_back(piece);
        s.submit(piece, [fd = open->fd, path](Piece& p) { compressPiece(p, fd->get(), path); });
        if (!pump.run(false))
            return false;
    }
    return true;
}

bool ParallelZip::finish() {
    State& s = *state_;
    Pump pump(s, written);
    while (!s.waiting.empty() && !s.failed)
        pump.run(true);
    if (s.failed)
        return false;
    return s.writer.finish() || s.writeFailed();
}

} // namespace tools
