#include "ParallelZip.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "ToolSupport.h"
#include "framework/DeflatePiece.h"
#include "framework/Processors.h"
#include "framework/SafeFiles.h"
#include "framework/ToolProgress.h"

namespace commands {

namespace {

// Files up to this size are compressed whole; larger ones in pieces on
// several workers, each piece ended on a byte boundary (see deflateRuns).
constexpr uint64_t kWholeLimit = uint64_t(4) << 20;
constexpr uint64_t kPieceSize = uint64_t(1) << 20;
// What may be read, compressed and not yet written at once, and how many
// entries may wait.
constexpr uint64_t kBudget = uint64_t(48) << 20;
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

// Data is judged in segments of this size: one that seems packed already
// (compressed or encrypted) goes into stored blocks rather than through a
// search for matches that aren't there. The samples cost a few percent of
// the compression of data that does shrink.
constexpr size_t kSegment = size_t(16) << 10;

// Whether a small sample of data seems packed: deflate would not make it a
// few percent smaller, neither by a code for its bytes' frequencies (the
// sample's order-0 entropy, with room for the code's own table) nor by
// repeats within it. Judged without compressing the sample, whose
// compressor would set up tables far larger than the sample each time.
// Too short a sample is not judged.
constexpr size_t kSample = 1024;
bool samplePacked(const char* data, size_t size) {
    if (size < kSample)
        return false;
    // c * log2(c) for each count a sample can hold.
    static const std::vector<double> weight = [] {
        std::vector<double> w(kSample + 1, 0.0);
        for (size_t c = 1; c <= kSample; ++c)
            w[c] = double(c) * std::log2(double(c));
        return w;
    }();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // Four tallies, so that a run of one byte value doesn't wait on itself.
    uint16_t counts[4][256] = {};
    for (size_t i = 0; i < kSample; i += 4)
        for (size_t k = 0; k < 4; ++k)
            ++counts[k][bytes[i + k]];
    double sum = 0;
    for (size_t b = 0; b < 256; ++b)
        sum += weight[counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b]];
    const double codedBytes = (weight[kSample] - sum) / 8 + 64; // the bits of the code, and its table
    if (codedBytes < kSample * 0.97)
        return false;
    // Repeats of four bytes or more, as deflate's matches would find them.
    // Each slot keeps the latest four bytes with its hash beside where
    // they stood, so the usual answer (no repeat) is one comparison that
    // rarely holds.
    constexpr unsigned kHashBits = 10;
    struct Seen {
        uint32_t word;
        uint32_t at; // position + 1; 0 for none
    };
    Seen seen[1u << kHashBits] = {};
    size_t repeated = 0;
    for (size_t i = 0; i + 4 <= kSample;) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        Seen& slot = seen[(word * 2654435761u) >> (32 - kHashBits)];
        const Seen before = slot;
        slot = {word, uint32_t(i + 1)};
        if (before.word == word && before.at) {
            const size_t from = before.at - 1;
            size_t length = 4;
            while (i + length < kSample && bytes[from + length] == bytes[i + length])
                ++length;
            repeated += length;
            i += length;
        } else {
            ++i;
        }
    }
    return repeated < kSample * 3 / 100;
}

// Which units of data look packed, each unit a quarter of a segment. A
// segment is judged by the samples at its start and at its end (the next
// one's start): where both look packed, its units are; where neither does,
// none is; where they disagree, the start of each unit is sampled too and
// a unit is packed where the samples at both its ends are. So a packed run
// begins and ends within a unit of where the packed data does: the headers
// around packed code send a unit, not a whole segment, through the search.
constexpr size_t kUnit = 4 * kSample;
std::vector<bool> packedUnits(const char* data, size_t size) {
    const size_t units = (size + kUnit - 1) / kUnit;
    std::vector<bool> packed(units, false);
    if (size < kUnit)
        return packed;
    const size_t count = (size + kSegment - 1) / kSegment;
    std::vector<bool> sampled(count + 1);
    for (size_t i = 0; i < count; ++i)
        sampled[i] = samplePacked(data + i * kSegment, std::min(kSample, size - i * kSegment));
    // The sample at the end decides only where the last segment's start
    // looks packed: text, the usual case, is told by one sample a segment.
    sampled[count] = sampled[count - 1] && samplePacked(data + size - kSample, kSample);
    constexpr size_t perSegment = kSegment / kUnit;
    // Only whole units are packed: the last, shorter one is not judged.
    auto whole = [&](size_t unit) { return size - unit * kUnit >= kUnit; };
    for (size_t i = 0; i < count; ++i) {
        const size_t first = i * perSegment;
        const size_t end = std::min(units, first + perSegment);
        bool ends[perSegment + 1] = {};
        ends[0] = sampled[i];
        ends[end - first] = sampled[i + 1];
        for (size_t unit = first + 1; unit < end; ++unit)
            ends[unit - first] = sampled[i] == sampled[i + 1]
                                     ? sampled[i]
                                     : samplePacked(data + unit * kUnit, std::min(kSample, size - unit * kUnit));
        for (size_t unit = first; unit < end; ++unit)
            packed[unit] = whole(unit) && ends[unit - first] && ends[unit - first + 1];
    }
    return packed;
}

std::string shrankText(const std::string& path) { return path + ": the file shrank while it was archived"; }

// Reads exactly size bytes at offset; false with problem when the file
// ended before them or could not be read. With crc, the bytes' CRC-32 is
// carried on from *crc as they come in, while they are still in the cache.
// counted: the bytes go to the progress bar (a reading that only looks
// ahead leaves them to the one that writes them).
bool readAt(int fd, char* into, uint64_t size, uint64_t offset, const std::string& path, std::string& problem,
            uint32_t* crc = nullptr, bool counted = true) {
    const uint64_t most = crc ? uint64_t(256) << 10 : uint64_t(1) << 30;
    while (size) {
        const ssize_t n = fw::readFully(fd, into, size_t(std::min(size, most)), off_t(offset));
        if (n < 0) {
            problem = path + ": " + errorText(errno);
            return false;
        }
        if (n == 0) {
            problem = shrankText(path);
            return false;
        }
        if (crc)
            *crc = uint32_t(libdeflate_crc32(*crc, into, size_t(n)));
        into += n;
        size -= uint64_t(n);
        offset += uint64_t(n);
        // The bytes read are what the program's progress bar follows.
        if (counted)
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

// Bytes read or compressed into, whose growth clears nothing: every byte of
// it is overwritten before it is used.
struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t size = 0;
    char* data() { return bytes.get(); }
    const char* data() const { return bytes.get(); }
};

// Buffers that went out with an entry's data come back once it is written,
// for the workers' next reads: a fresh buffer of an entry's size costs a
// page fault per page and a copy into it, more than the data's own reading.
// What is kept is bounded; the buffers in use are bounded by the budget.
class BufferPool {
public:
    Buffer take(size_t size) {
        if (size >= kPooled) {
            std::lock_guard lock(m_mutex);
            // One a little larger serves; one far larger would hold memory
            // the budget doesn't count.
            const auto fit = m_free.lower_bound(size);
            if (fit != m_free.end() && fit->first <= size + size / 4) {
                Buffer b = std::move(fit->second);
                m_free.erase(fit);
                m_kept -= b.capacity;
                b.size = size;
                return b;
            }
        }
        Buffer b;
        b.capacity = size >= kPooled ? (size + kPooled - 1) / kPooled * kPooled : std::max<size_t>(size, 1);
        b.bytes.reset(new char[b.capacity]);
        b.size = size;
        return b;
    }
    void give(Buffer b) {
        if (b.capacity < kPooled)
            return;
        std::lock_guard lock(m_mutex);
        if (m_kept + b.capacity > kKept)
            return;
        m_kept += b.capacity;
        m_free.emplace(b.capacity, std::move(b));
    }

private:
    // Small buffers come cheaply from the allocator; they are not kept.
    static constexpr size_t kPooled = size_t(64) << 10;
    static constexpr size_t kKept = size_t(64) << 20;
    std::mutex m_mutex;
    std::multimap<size_t, Buffer> m_free;
    size_t m_kept = 0;
};

Buffer bufferWith(BufferPool& pool, const char* data, size_t size) {
    Buffer b = pool.take(size);
    if (size)
        std::memcpy(b.data(), data, size);
    return b;
}

// Deflates data in runs: the runs of packed units as stored blocks, the
// others at the archive's level, each run a piece of one stream. last ends
// the stream; otherwise it ends on a byte boundary for the next piece.
// Output goes to out from produced on, which grows as needed; false when
// compressing fails. With measure, the stored runs are only counted in
// produced, not written.
bool deflateRuns(BufferPool& pool, const char* data, size_t size, const std::vector<bool>& packed, bool last, Buffer& out,
                 size_t& produced, bool measure = false) {
    // Where the next run goes: measured runs need no place after another.
    auto place = [&] { return measure ? 0 : produced; };
    auto room = [&](size_t wanted) {
        if (out.size - place() >= wanted)
            return;
        Buffer larger = pool.take(std::max(out.size * 2, place() + wanted));
        if (place())
            std::memcpy(larger.data(), out.data(), place());
        pool.give(std::exchange(out, std::move(larger)));
    };
    if (packed.empty()) {
        room(fw::deflatePieceBound(size));
        const size_t n = fw::deflatePiece(data, size, last, kLevel, out.data() + place(), out.size - place());
        produced += n;
        return n != 0;
    }
    for (size_t first = 0; first < packed.size();) {
        size_t end = first + 1;
        while (end < packed.size() && packed[end] == packed[first])
            ++end;
        const size_t at = first * kUnit;
        const size_t length = std::min(end * kUnit, size) - at;
        const bool ends = last && end == packed.size();
        if (measure && packed[first]) {
            produced += fw::storedPieceSize(length);
            first = end;
            continue;
        }
        room(fw::deflatePieceBound(length));
        char* into = out.data() + place();
        const size_t n = packed[first] ? fw::storePiece(data + at, length, ends, into, out.size - place())
                                       : fw::deflatePiece(data + at, length, ends, kLevel, into, out.size - place());
        if (n == 0)
            return false;
        produced += n;
        first = end;
    }
    return true;
}

struct Piece;
using CompanionMaker = std::function<bool(const std::string&, int, size_t, std::string&, bool&, std::string&)>;

// What a worker needs for an entry of a batch, read from the piece itself
// so that handing out a file allocates nothing of its own.
struct SmallWork {
    const std::string* path = nullptr; // the file to read, or nothing for input
    std::string input;                 // data in memory
    Piece* companion = nullptr;        // made from the open file before the file's piece is done
    const CompanionMaker* make = nullptr;
};

struct Piece {
    // Set before the piece is handed to a worker.
    uint64_t offset = 0;
    uint64_t length = 0;
    bool last = true;
    uint64_t cost = 0;
    SmallWork work;
    // The worker's results, read once done is set: in data of its own, or
    // in the buffer of its batch (shared, from sharedAt on).
    Buffer data;
    std::shared_ptr<Buffer> shared;
    size_t sharedAt = 0;
    size_t sharedSize = 0;
    uint32_t crc = 0;
    bool stored = false;
    std::string error;
    // Of a companion entry: the file had nothing to add, or too much to
    // gather on a worker (made when the entry is written).
    bool absent = false;
    bool deferred = false;
    // Set by the worker once the results are in place. The writer waits
    // on the flag itself, so a worker that completes a piece takes no lock
    // and wakes no one unless the writer waits.
    std::atomic<int> done{0};

    const char* bytes() const { return shared ? shared->data() + sharedAt : data.data(); }
    size_t byteCount() const { return shared ? sharedSize : data.size; }
};

struct Slot {
    enum Kind { Folder, Link, File, Companion } kind = File;
    ZipEntryInfo info;
    std::string target; // of a link
    std::string path;   // of a file read from disk (for a companion, the file's)
    uint64_t size = 0;
    std::shared_ptr<fw::UniqueFd> fd; // of a file compressed in pieces
    bool stored = false;              // whether those pieces are stored as they are
    size_t pieceCount = 1;
    size_t piecesWritten = 0;
    // Handed out, not yet written. Most entries have one piece: a queue
    // that allocates its blocks up front would cost more than the entry's
    // own bookkeeping.
    class Pieces {
    public:
        bool empty() const { return m_head == m_items.size(); }
        const std::shared_ptr<Piece>& front() const { return m_items[m_head]; }
        void push_back(std::shared_ptr<Piece> piece) { m_items.push_back(std::move(piece)); }
        void pop_front() {
            m_items[m_head++].reset();
            // What was written leaves the queue of a large file now and then.
            if (m_head >= 256 && m_head * 2 >= m_items.size()) {
                m_items.erase(m_items.begin(), m_items.begin() + std::ptrdiff_t(m_head));
                m_head = 0;
            }
        }

    private:
        std::vector<std::shared_ptr<Piece>> m_items;
        size_t m_head = 0;
    };
    Pieces pieces;
    uint32_t crc = 0;
    uint64_t compressed = 0;
};

// Buffers each worker keeps for what does not leave with a piece.
std::string& scratch(int which) {
    thread_local std::string kept[2];
    return kept[which];
}

// The buffer that the entries of one batch go into, one after the other:
// an entry takes no more than its input's size (what doesn't shrink is
// stored), so a buffer of the batch's input sizes holds them all, and one
// allocation serves the whole batch instead of two for every file.
struct BatchBuffer {
    std::shared_ptr<Buffer> buffer;
    size_t used = 0;
};

// Compressed output of up to this size goes through a worker's own buffer
// on its way into the batch's; larger output gets a buffer of its own.
constexpr size_t kScratchOutput = size_t(1) << 20;

// A whole file (or data in memory): its checksum and its deflate stream,
// or the data itself where the stream would not be smaller. With into, the
// file is read into the batch's buffer and the result is left there;
// otherwise it goes into the piece's own data.
// whileOpen is told the file's descriptor once it is read.
void compressWhole(BufferPool& pool, Piece& piece, const std::string& path, const std::string& data,
                   BatchBuffer* into = nullptr, const std::function<void(int fd)>& whileOpen = {}) {
    Buffer read;
    const char* input = data.data();
    const size_t size = path.empty() ? data.size() : size_t(piece.length);
    char* place = into ? into->buffer->data() + into->used : nullptr;
    if (!path.empty()) {
        std::string problem;
        auto fd = openSource(path, problem);
        if (!fd) {
            piece.error = problem;
            return;
        }
        char* target = place;
        if (!target) {
            read = pool.take(size);
            target = read.data();
        }
        if (!readAt(fd->get(), target, size, 0, path, problem, &piece.crc)) {
            piece.error = problem;
            pool.give(std::move(read));
            return;
        }
        input = target;
        if (whileOpen)
            whileOpen(fd->get());
    } else {
        piece.crc = uint32_t(libdeflate_crc32(0, input, size));
    }
    // The result: n bytes at out (owned by kept where it is a buffer of its
    // own), stored or compressed.
    auto finish = [&](const char* out, size_t n, Buffer kept, bool stored) {
        piece.stored = stored;
        if (into) {
            if (out != place)
                std::memcpy(place, out, n);
            piece.shared = into->buffer;
            piece.sharedAt = into->used;
            piece.sharedSize = n;
            into->used += n;
            pool.give(std::move(kept));
        } else if (kept.bytes && kept.data() == out) {
            kept.size = n;
            piece.data = std::move(kept);
        } else {
            pool.give(std::move(kept));
            piece.data = bufferWith(pool, out, n);
        }
        if (read.bytes)
            pool.give(std::move(read));
    };
    if (size) {
        const std::vector<bool> packed = packedUnits(input, size);
        const size_t packedCount = size_t(std::count(packed.begin(), packed.end(), true));
        libdeflate_compressor* compressor = threadCompressor();
        if (packedCount == 0 && compressor) {
            // libdeflate wants room beyond the stream itself, so the buffer
            // is the bound and the size decides afterwards.
            const size_t bound = libdeflate_deflate_compress_bound(compressor, size);
            Buffer out;
            char* at;
            if (into && bound <= kScratchOutput) {
                std::string& local = scratch(1);
                if (local.size() < bound)
                    local.resize(bound);
                at = local.data();
            } else {
                out = pool.take(bound);
                at = out.data();
            }
            const size_t n = libdeflate_deflate_compress(compressor, input, size, at, bound);
            if (n > 0 && n < size)
                return finish(at, n, std::move(out), false);
            pool.give(std::move(out));
        } else if (packedCount < packed.size()) {
            // Packed data with other data around it (code with its headers,
            // a picture with its tables): one stream, stored blocks where
            // nothing would shrink.
            Buffer out = pool.take(fw::deflatePieceBound(size));
            size_t produced = 0;
            if (deflateRuns(pool, input, size, packed, true, out, produced) && produced < size) {
                const char* at = out.data();
                return finish(at, produced, std::move(out), false);
            }
            pool.give(std::move(out));
        }
        // libdeflate gives a few tiny inputs a block larger than zlib's.
        if (size <= kSmallInput) {
            const std::string out = zlibDeflate(std::string(input, size));
            if (!out.empty() && out.size() < size)
                return finish(out.data(), out.size(), Buffer(), false);
        }
    }
    // What was read is stored as it is: in place, or in its own buffer.
    if (!into && read.bytes) {
        piece.stored = true;
        read.size = size;
        piece.data = std::move(read);
        return;
    }
    finish(input, size, Buffer(), true);
}

// What a worker gathers for a companion entry: the attributes of files, a
// few hundred bytes at most in the usual case. More than this is gathered
// when the entry is written, so that the entries waiting for the writer
// stay within their budget.
constexpr size_t kCompanionLimit = size_t(16) << 10;
// What a companion may hold in memory until it is written: its data and
// the data compressed.
constexpr uint64_t kCompanionCost = 2 * kCompanionLimit + 4096;

// The companion entry's data, made from the open file and compressed.
void makeCompanion(BufferPool& pool, Piece& piece, const std::string& path, int fd, size_t limit,
                   const CompanionMaker& make) {
    std::string data;
    bool tooLarge = false;
    if (!make(path, fd, limit, data, tooLarge, piece.error))
        return;
    if (tooLarge) {
        piece.deferred = true;
        return;
    }
    if (data.empty()) {
        piece.absent = true;
        return;
    }
    piece.length = data.size();
    compressWhole(pool, piece, std::string(), data);
}

// One piece of a large file's stream, compressed on its own (a piece of a
// megabyte loses a few hundred bytes of the ratio by not reaching back into
// the one before it); or, where the file is stored, its bytes as they are.
void compressPiece(BufferPool& pool, Piece& piece, int fd, const std::string& path, bool store) {
    if (store) {
        Buffer raw = pool.take(size_t(piece.length));
        if (!readAt(fd, raw.data(), piece.length, piece.offset, path, piece.error, &piece.crc)) {
            pool.give(std::move(raw));
            return;
        }
        piece.stored = true;
        piece.data = std::move(raw);
        return;
    }
    std::string& input = scratch(0);
    input.resize(size_t(piece.length));
    if (!readAt(fd, input.data(), input.size(), piece.offset, path, piece.error))
        return;
    piece.crc = uint32_t(libdeflate_crc32(0, input.data(), input.size()));
    Buffer out = pool.take(fw::deflatePieceBound(input.size()));
    size_t produced = 0;
    // A piece that doesn't end the file ends on a byte boundary without
    // marking its block final, so the next piece's bits follow directly.
    if (!deflateRuns(pool, input.data(), input.size(), packedUnits(input.data(), input.size()), piece.last, out, produced)) {
        piece.error = path + ": cannot compress the file";
        pool.give(std::move(out));
        return;
    }
    out.size = produced;
    piece.data = std::move(out);
}

// How many of kFileSamples samples spread over a large file look packed:
// all of them, and the file is stored without compressing it first.
constexpr int kFileSamples = 32;
int packedSamples(int fd, uint64_t size) {
    char sample[kSample];
    int packed = 0;
    for (int i = 0; i < kFileSamples; ++i) {
        const uint64_t at = (size - kSample) * uint64_t(i) / (kFileSamples - 1);
        if (::pread(fd, sample, kSample, off_t(at)) != ssize_t(kSample))
            return 0;
        packed += samplePacked(sample, kSample) ? 1 : 0;
    }
    return packed;
}

// The length a piece's stream would have, as compressPiece would make it;
// nothing of it is kept. 0 where the piece could not be read (the pass that
// writes it reads it again and tells why).
uint64_t probePiece(BufferPool& pool, int fd, const std::string& path, uint64_t offset, uint64_t length, bool last) {
    std::string& input = scratch(0);
    input.resize(size_t(length));
    std::string problem;
    if (!readAt(fd, input.data(), input.size(), offset, path, problem, nullptr, false))
        return 0;
    // Only what isn't stored is compressed, into a buffer that grows as it must.
    Buffer out;
    size_t produced = 0;
    const bool made =
        deflateRuns(pool, input.data(), input.size(), packedUnits(input.data(), input.size()), last, out, produced, true);
    pool.give(std::move(out));
    return made ? produced : 0;
}

} // namespace

struct ParallelZip::State {
    State(int fd, std::string name) : writer(fd), outputName(std::move(name)) {}

    // Before the writer, which may hold buffers that go back to it.
    BufferPool pool;
    ZipWriter writer;
    std::string outputName;
    std::string problem;
    bool failed = false;

    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> workers;

    std::deque<std::unique_ptr<Slot>> waiting;
    // Of the pieces handed out and not yet written. The writer adds and
    // takes away; a worker gives back what a companion turned out not to
    // need, so that more files can be handed out while the budget holds.
    std::atomic<uint64_t> cost{0};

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
    // files costs one hand-over per run instead of one per file. The run
    // holds the pieces by address: their slots keep them until they are
    // written, which is after the worker is done with them.
    std::vector<Piece*> batch;
    uint64_t batchBytes = 0;

    static void complete(Piece& piece) {
        piece.done.store(1, std::memory_order_release);
        piece.done.notify_all();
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

    // A piece of a large file, handed out on its own.
    using Task = std::function<void(Piece&)>;
    void submit(const std::shared_ptr<Piece>& piece, Task task) {
        cost += piece->cost;
        enqueue([piece, task = std::move(task)] {
            task(*piece);
            complete(*piece);
        });
    }

    void submitSmall(Piece& piece) {
        cost += piece.cost;
        batchBytes += piece.length;
        batch.push_back(&piece);
        if (batch.size() >= 64 || batchBytes >= (uint64_t(1) << 20))
            flushBatch();
    }

    void flushBatch() {
        if (batch.empty())
            return;
        enqueue([this, run = std::move(batch), bytes = batchBytes] {
            // The buffer goes back to the pool once its last entry is
            // written, for a batch handed out next to reuse with its pages
            // in place.
            BatchBuffer into;
            into.buffer = std::shared_ptr<Buffer>(new Buffer(pool.take(size_t(bytes))), [this](Buffer* b) {
                pool.give(std::move(*b));
                delete b;
            });
            // The batch's buffer goes with its pieces: the worker lets go
            // of it before the last is done, so what holds it then is the
            // pieces and the writer.
            for (size_t i = 0; i < run.size(); ++i)
                compressSmall(*run[i], into, i + 1 == run.size());
        });
        batch.clear();
        batchBytes = 0;
    }

    // One entry of a batch: a file (with the companion made from it while
    // it is open) or data in memory.
    void compressSmall(Piece& piece, BatchBuffer& into, bool last) {
        SmallWork& work = piece.work;
        if (!work.path) {
            compressWhole(pool, piece, std::string(), work.input, &into);
        } else if (!work.companion) {
            compressWhole(pool, piece, *work.path, {}, &into);
        } else {
            Piece& extra = *work.companion;
            compressWhole(pool, piece, *work.path, {}, &into,
                          [&](int fd) { makeCompanion(pool, extra, *work.path, fd, kCompanionLimit, *work.make); });
            if (!piece.error.empty() && extra.error.empty())
                extra.absent = true; // the file's own failure is the one told
            // Most files have no attributes, or a few bytes of them, far
            // less than was set aside for them.
            if (!extra.deferred) {
                const uint64_t held = extra.absent ? 0 : 2 * extra.length + 4096;
                if (held < extra.cost) {
                    cost -= extra.cost - held;
                    extra.cost = held;
                }
            }
            // The companion is written after the file: done first, it is
            // not looked at before the file's piece is done too.
            complete(extra);
        }
        if (last)
            into.buffer.reset();
        complete(piece);
    }

    // Written data goes back to the pool from a worker: the small buffers,
    // which the pool does not keep, were allocated by the workers, and
    // freeing them here would take the allocator's locks of their threads
    // on the thread that writes every entry.
    std::vector<Buffer> spent;
    void release(Buffer b) {
        if (workers.empty()) {
            pool.give(std::move(b));
            return;
        }
        spent.push_back(std::move(b));
        if (spent.size() < 256)
            return;
        enqueue([this, run = std::make_shared<std::vector<Buffer>>(std::move(spent))] {
            for (Buffer& buffer : *run)
                pool.give(std::move(buffer));
        });
        spent.clear();
    }

    // Whether a large file's stream comes out smaller than the file: its
    // pieces compressed on the workers, only their lengths kept, while
    // pump writes what came before. Asked of a file that looks packed
    // but for a few places (code or media behind their headers), whose
    // stream, all stored blocks but there, may come out a little larger
    // than the file: stored at once, the file is read and written once,
    // where a stream found larger at its end would be written and then
    // read and written again, stored. A piece that can't be read leaves
    // the answer to the pass that writes it.
    template <typename Pump>
    bool streamShrinks(const std::shared_ptr<fw::UniqueFd>& fd, const std::string& path, uint64_t size, Pump& pump) {
        struct Probe {
            std::atomic<uint64_t> produced{0};
            std::atomic<size_t> left{0};
            std::atomic<bool> unread{false};
        };
        const size_t count = size_t((size + kPieceSize - 1) / kPieceSize);
        auto probe = std::make_shared<Probe>();
        probe->left = count;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t offset = uint64_t(i) * kPieceSize;
            enqueue([this, probe, fd, path, offset, length = std::min(kPieceSize, size - offset), last = i + 1 == count] {
                const uint64_t n = probePiece(pool, fd->get(), path, offset, length, last);
                if (n == 0)
                    probe->unread = true;
                probe->produced += n;
                if (--probe->left == 0)
                    probe->left.notify_all();
            });
        }
        while (!waiting.empty() && !failed && probe->left.load() != 0)
            pump.run(true);
        for (size_t left; (left = probe->left.load()) != 0;)
            probe->left.wait(left);
        return probe->unread || probe->produced.load() < size;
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
    : m_state(std::make_unique<State>(fd, std::move(outputName))) {
    if (threads == 0)
        threads = unsigned(fw::availableProcessors());
    for (unsigned i = 0; i < threads; ++i) {
        try {
            m_state->workers.emplace_back([s = m_state.get()] { s->run(); });
        } catch (const std::system_error&) {
            break; // fewer threads share the work
        }
    }
}

ParallelZip::~ParallelZip() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->jobs.clear();
    }
    m_state->work.notify_all();
    for (std::thread& worker : m_state->workers)
        worker.join();
}

const std::string& ParallelZip::problem() const { return m_state->problem; }

namespace {

// Writes the entries at the head of the queue that are ready, in order; with
// wait, first waits until at least one thing can be written.
class Pump {
public:
    Pump(ParallelZip::State& s, const std::function<void(uint64_t)>& written, const CompanionMaker& companion)
        : m_state(s), m_written(written), m_companion(companion) {}

    bool run(bool wait) {
        while (!m_state.waiting.empty() && !m_state.failed) {
            Slot& slot = *m_state.waiting.front();
            if (slot.kind == Slot::Folder) {
                if (!m_state.writer.addFolder(slot.info))
                    return m_state.writeFailed();
            } else if (slot.kind == Slot::Link) {
                if (!m_state.writer.addLink(slot.info, slot.target))
                    return m_state.writeFailed();
            } else if (slot.kind == Slot::Companion) {
                Piece& piece = *slot.pieces.front();
                if (!isDone(piece, wait))
                    return true;
                if (!writeCompanion(slot, piece))
                    return false;
            } else {
                while (!slot.pieces.empty()) {
                    std::shared_ptr<Piece> piece = slot.pieces.front();
                    if (!isDone(*piece, wait))
                        return true;
                    wait = false;
                    if (!writePiece(slot, *piece))
                        return false;
                    m_state.cost -= piece->cost;
                    slot.pieces.pop_front();
                    ++slot.piecesWritten;
                }
                if (slot.piecesWritten < slot.pieceCount)
                    return true; // its remaining pieces are still to be handed out
                if (slot.fd && !endPieced(slot))
                    return false;
                if (m_written)
                    m_written(slot.size);
            }
            wait = false;
            m_state.waiting.pop_front();
        }
        return !m_state.failed;
    }

private:
    bool isDone(Piece& piece, bool wait) {
        if (const bool done = piece.done.load(std::memory_order_acquire); done || !wait)
            return done;
        m_state.flushBatch(); // what is waited on may still be in the batch
        piece.done.wait(0, std::memory_order_acquire);
        return true;
    }

    bool writePiece(Slot& slot, Piece& piece) {
        if (!piece.error.empty())
            return m_state.fail(piece.error);
        ZipWriter& w = m_state.writer;
        if (!slot.fd) {
            if (!w.beginFile(slot.info, piece.stored ? ZipMethod::Store : ZipMethod::Deflate, slot.size))
                return m_state.writeFailed();
            // An entry of a batch is written from the batch's buffer, which
            // the writer holds until then.
            bool ok;
            if (piece.shared) {
                const char* bytes = piece.bytes();
                const size_t count = piece.byteCount();
                const size_t held = piece.shared->capacity;
                ok = w.writeData(bytes, count, std::move(piece.shared), held);
            } else {
                ok = w.writeData(piece.data.data(), piece.data.size);
                m_state.release(std::move(piece.data));
            }
            return (ok && w.endFile(piece.crc)) || m_state.writeFailed();
        }
        if (slot.piecesWritten == 0) {
            if (!w.beginFile(slot.info, slot.stored ? ZipMethod::Store : ZipMethod::Deflate, slot.size))
                return m_state.writeFailed();
            slot.crc = piece.crc;
        } else {
            slot.crc = uint32_t(crc32_combine(slot.crc, piece.crc, z_off_t(piece.length)));
        }
        slot.compressed += piece.data.size;
        const bool ok = w.writeData(piece.data.data(), piece.data.size);
        m_state.pool.give(std::move(piece.data));
        return ok || m_state.writeFailed();
    }

    // The entry that follows a file, where the file gave one; what was too
    // large for a worker is gathered here, from the file opened again.
    bool writeCompanion(Slot& slot, Piece& piece) {
        if (!piece.error.empty())
            return m_state.fail(piece.error);
        if (piece.deferred) {
            std::string problem;
            auto fd = openSource(slot.path, problem);
            if (!fd)
                return m_state.fail(problem);
            piece.deferred = false;
            makeCompanion(m_state.pool, piece, slot.path, fd->get(), SIZE_MAX, m_companion);
            if (!piece.error.empty() || piece.deferred)
                return m_state.fail(piece.error.empty() ? slot.path + ": cannot gather its metadata" : piece.error);
        }
        m_state.cost -= piece.cost;
        if (piece.absent)
            return true;
        slot.size = piece.length;
        if (!writePiece(slot, piece))
            return false;
        if (m_written)
            m_written(slot.size);
        return true;
    }

    // A large file's stream is complete; where it came out no smaller than
    // the file, the entry is written again, stored, from a second reading
    // that must give the same bytes.
    bool endPieced(Slot& slot) {
        ZipWriter& w = m_state.writer;
        if (slot.stored || slot.compressed < slot.size)
            return w.endFile(slot.crc) || m_state.writeFailed();
        if (!w.restartFile(ZipMethod::Store))
            return m_state.writeFailed();
        std::string buffer(size_t(kPieceSize), '\0');
        uint32_t crc = 0;
        std::string problem;
        for (uint64_t at = 0; at < slot.size; at += kPieceSize) {
            const uint64_t n = std::min(kPieceSize, slot.size - at);
            if (!readAt(slot.fd->get(), buffer.data(), n, at, slot.path, problem))
                return m_state.fail(problem);
            crc = uint32_t(libdeflate_crc32(crc, buffer.data(), size_t(n)));
            if (!w.writeData(buffer.data(), size_t(n)))
                return m_state.writeFailed();
        }
        if (crc != slot.crc)
            return m_state.fail(slot.path + ": the file changed while it was archived");
        return w.endFile(crc) || m_state.writeFailed();
    }

    ParallelZip::State& m_state;
    const std::function<void(uint64_t)>& m_written;
    const CompanionMaker& m_companion;
};

} // namespace

bool ParallelZip::addFolder(const ZipEntryInfo& info) {
    if (m_state->failed)
        return false;
    auto slot = std::make_unique<Slot>();
    slot->kind = Slot::Folder;
    slot->info = info;
    Pump pump(*m_state, written, companion);
    while (m_state->waiting.size() >= kMaxWaiting && !m_state->failed)
        pump.run(true);
    m_state->waiting.push_back(std::move(slot));
    return pump.run(false);
}

bool ParallelZip::addLink(const ZipEntryInfo& info, std::string target) {
    if (m_state->failed)
        return false;
    auto slot = std::make_unique<Slot>();
    slot->kind = Slot::Link;
    slot->info = info;
    slot->target = std::move(target);
    Pump pump(*m_state, written, companion);
    while (m_state->waiting.size() >= kMaxWaiting && !m_state->failed)
        pump.run(true);
    m_state->waiting.push_back(std::move(slot));
    return pump.run(false);
}

bool ParallelZip::addData(const ZipEntryInfo& info, std::string data) {
    if (m_state->failed)
        return false;
    State& s = *m_state;
    Pump pump(s, written, companion);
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
    piece->work.input = std::move(data);
    slot->pieces.push_back(piece);
    s.waiting.push_back(std::move(slot));
    s.submitSmall(*piece);
    return pump.run(false);
}

bool ParallelZip::addFile(const ZipEntryInfo& info, const std::string& path, uint64_t size,
                          const ZipEntryInfo* companionInfo) {
    if (m_state->failed)
        return false;
    State& s = *m_state;
    Pump pump(s, written, companion);
    size_t entries = companionInfo && companion ? 2 : 1;
    auto room = [&](uint64_t cost) {
        while ((s.waiting.size() + entries > kMaxWaiting || (s.cost && s.cost + cost > kBudget)) && !s.failed)
            pump.run(true);
        return !s.failed;
    };
    auto slot = std::make_unique<Slot>();
    slot->info = info;
    slot->path = path;
    slot->size = size;
    std::unique_ptr<Slot> follower;
    std::shared_ptr<Piece> extra;
    if (companionInfo && companion) {
        follower = std::make_unique<Slot>();
        follower->kind = Slot::Companion;
        follower->info = *companionInfo;
        follower->path = path;
        extra = std::make_shared<Piece>();
        extra->cost = kCompanionCost;
        follower->pieces.push_back(extra);
    }
    if (size <= kWholeLimit) {
        const uint64_t cost = 2 * size + 4096;
        if (!room(cost + (extra ? extra->cost : 0)))
            return false;
        auto piece = std::make_shared<Piece>();
        piece->length = size;
        piece->cost = cost;
        piece->work.path = &slot->path;
        slot->pieces.push_back(piece);
        s.waiting.push_back(std::move(slot));
        if (extra) {
            // The companion is made by the same worker while it has the
            // file open, and is done with the file's piece.
            piece->work.companion = extra.get();
            piece->work.make = &companion;
            s.cost += extra->cost;
            s.waiting.push_back(std::move(follower));
        }
        s.submitSmall(*piece);
        return pump.run(false);
    }
    s.flushBatch(); // the small files before this one need not wait for it
    std::string problem;
    auto fd = openSource(path, problem);
    if (!fd)
        return s.fail(problem);
    slot->fd = std::make_shared<fw::UniqueFd>(std::move(*fd));
    const int packed = packedSamples(slot->fd->get(), size);
    slot->stored = packed == kFileSamples || (packed >= kFileSamples / 2 && !s.streamShrinks(slot->fd, path, size, pump));
    if (s.failed)
        return false;
    const size_t pieceCount = size_t((size + kPieceSize - 1) / kPieceSize);
    slot->pieceCount = pieceCount;
    // Valid until the pump writes the last piece: then the entry ends and
    // leaves the queue, possibly within this loop's last pump, so nothing after
    // that reads it (the loop counts by its own copy of the count).
    Slot* open = slot.get();
    const std::shared_ptr<fw::UniqueFd> file = slot->fd;
    if (!room(0))
        return false;
    s.waiting.push_back(std::move(slot));
    entries = 1;
    for (size_t i = 0; i < pieceCount; ++i) {
        auto piece = std::make_shared<Piece>();
        piece->offset = uint64_t(i) * kPieceSize;
        piece->length = std::min(kPieceSize, size - piece->offset);
        piece->last = i + 1 == pieceCount;
        piece->cost = 2 * piece->length + 4096;
        if (!room(piece->cost))
            return false;
        open->pieces.push_back(piece);
        s.submit(piece, [&pool = s.pool, fd = open->fd, path, store = open->stored](Piece& p) {
            compressPiece(pool, p, fd->get(), path, store);
        });
        if (!pump.run(false))
            return false;
    }
    if (!follower)
        return true;
    // A file this large is rare: its companion is made here, whole.
    makeCompanion(s.pool, *extra, path, file->get(), SIZE_MAX, companion);
    extra->cost = 2 * extra->length + 4096;
    extra->done.store(1, std::memory_order_release);
    if (!room(extra->cost))
        return false;
    s.cost += extra->cost;
    s.waiting.push_back(std::move(follower));
    return pump.run(false);
}

bool ParallelZip::finish() {
    State& s = *m_state;
    Pump pump(s, written, companion);
    while (!s.waiting.empty() && !s.failed)
        pump.run(true);
    if (s.failed)
        return false;
    return s.writer.finish() || s.writeFailed();
}

} // namespace commands
