/*
 * Packs a raw image, from a file or a reader function, into a compressed UDIF file, and parses and
 * expands such files. Writing is one pass: chunks are read in order, compressed on a thread pool
 * and taken back in the same order, so offsets, checksums and the chunk table grow with the file;
 * the property list with that table and the trailer come last. Reading goes from the trailer to
 * the property list to the chunk tables. expandUdif relies on the checks in readUdif, so it must
 * get the image that readUdif made from the same source.
 */
#include "packaging/Udif.h"

#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <deque>
#include <vector>
#include <future>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include "framework/HandOver.h"
#include "framework/SafeFiles.h"
#include "packaging/Bytes.h"
#include "framework/Plist.h"

namespace packaging {

namespace {

// The chunk types of the table. The writer uses Ignore for zeros, Raw, Zlib and the closing End;
// Zero and Comment are only understood when reading.
constexpr std::uint32_t kChunkZero = 0x00000000;
constexpr std::uint32_t kChunkRaw = 0x00000001;
constexpr std::uint32_t kChunkIgnore = 0x00000002;
constexpr std::uint32_t kChunkZlib = 0x80000005;
constexpr std::uint32_t kChunkComment = 0x7ffffffe;
constexpr std::uint32_t kChunkEnd = 0xffffffff;
constexpr std::uint32_t kChecksumCrc32 = 2;
// Bytes before the first table entry: 32 up to the data offset, 8 for two numbers, 24 of zeros,
// 136 for the checksum and 4 for the count make 204. writeUdif must lay out exactly this much.
constexpr std::size_t kMishHeader = 204;
constexpr std::size_t kChunkEntry = 40;
// How much of the image is written between two hand-overs to the disk.
constexpr std::uint64_t kWritebackStep = std::uint64_t(8) << 20;

// Takes 4 + 4 + 4 + 124 = 136 bytes: the kind, the checksum's width in bits, the value, and zeros
// to fill its 128-byte field. readUdif skips the same 136 bytes.
void putChecksum(QByteArray& out, std::uint32_t crc) {
    put32(out, kChecksumCrc32);
    put32(out, 32);
    put32(out, crc);
    out.append(QByteArray(124, '\0'));
}

// One entry of the chunk table: a run of sectors and what stands for it.
struct Piece {
    std::uint32_t type = kChunkZlib;
    std::uint64_t bytes = 0;  // of the raw image
    QByteArray data;          // empty for a zero run
};

// A read unit of the image as chunk-table entries. Its 64 KiB segments are
// judged apart, since a volume mixes packed files (code, pictures) with
// text: runs of zeros are left out, runs that deflate can't make smaller
// are kept as they are, the rest deflated. Entries may be of any number of
// sectors; every reader takes the count from the table.
std::vector<Piece> compressChunk(const QByteArray& raw) {
    constexpr qsizetype kSegment = 64 * 1024;
    enum Kind { Zero, Packed, Text };
    std::vector<Piece> pieces;
    Kind runKind = Zero;
    qsizetype runStart = 0;
    // Closes the run from runStart to end as one piece, so neighbouring segments of one kind share
    // an entry: Text, Text, Zero give a run of 128 KiB and one of 64 KiB.
    auto finish = [&](qsizetype end) {
        if (end <= runStart)
            return;
        const QByteArray run = QByteArray::fromRawData(raw.constData() + runStart, end - runStart);
        Piece piece{kChunkIgnore, std::uint64_t(end - runStart), {}};
        if (runKind != Zero) {
            // Only Text runs are deflated. An empty result, or one that isn't smaller, falls
            // through to a raw entry.
            QByteArray packed = runKind == Text ? zlibCompress(run) : QByteArray();
            if (runKind == Text && !packed.isEmpty() && packed.size() < run.size()) {
                piece.type = kChunkZlib;
                piece.data = std::move(packed);
            } else {
                piece.type = kChunkRaw;
                // A real copy is needed: run only points into raw, which may be gone by the time
                // the piece is written.
                piece.data = QByteArray(run.constData(), run.size());
            }
        }
        pieces.push_back(std::move(piece));
    };
    for (qsizetype at = 0; at < raw.size(); at += kSegment) {
        // The last segment may be short. The caller pads the chunk to whole sectors, so the pieces
        // still come out as whole sectors.
        const qsizetype n = std::min(kSegment, raw.size() - at);
        const char* p = raw.constData() + at;
        const Kind kind = std::all_of(p, p + n, [](char c) { return c == 0; }) ? Zero
                          : looksIncompressible(p, std::size_t(n))              ? Packed
                                                                                 : Text;
        if (at == 0) {
            runKind = kind;
        } else if (kind != runKind) {
            finish(at);
            runStart = at;
            runKind = kind;
        }
    }
    // No change of kind follows the last run, so it is closed here; an empty raw gives no pieces.
    finish(raw.size());
    return pieces;
}

}  // namespace

fw::Expected<void> writeUdif(const QString& rawImage, const QString& output, const UdifWriteOptions& options) {
    const auto opened = FileSource::open(rawImage);
    if (!opened)
        return fw::failure(opened.error());
    const std::shared_ptr<FileSource>& source = *opened;
    std::uint64_t position = 0;
    const std::uint64_t size = source->size();
    UdifWriteOptions sized = options;
    // The reader overload can't know the total and reports 0; the file's size is put in its place.
    // The references the lambda holds stay valid because writeUdif finishes before this function
    // returns.
    if (options.progress)
        sized.progress = [&](std::uint64_t done, std::uint64_t) { options.progress(done, size); };
    return writeUdif(
        [&](char* into, std::size_t wanted) -> std::int64_t {
            // At the end of the file n becomes 0, and returning 0 without a read tells the writer
            // that the image is complete.
            const std::size_t n = std::size_t(std::min<std::uint64_t>(wanted, size - position));
            if (n && !source->readAt(position, into, n))
                return -1;
            position += n;
            return std::int64_t(n);
        },
        output, sized, rawImage);
}

// read returns the number of bytes it stored, 0 at the end and a negative number on failure. It
// may return less than asked, as fill calls it again until the chunk is full.
fw::Expected<void> writeUdif(const UdifReader& read, const QString& output, const UdifWriteOptions& options,
                                 const QString& sourceName) {
    const std::uint64_t chunkBytes = std::uint64_t(options.chunkSectors) * kSectorSize;
    // Fills a chunk from the reader; the bytes it holds, or -1.
    auto fill = [&](char* into, std::size_t wanted) -> std::int64_t {
        std::size_t got = 0;
        while (got < wanted) {
            const std::int64_t n = read(into + got, wanted - got);
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        return std::int64_t(got);
    };

    fw::AtomicFile file(output, 0644);
    if (!file.open())
        return fw::failure(*file.error());
    // The table is collected in memory because it goes into the file after all the chunk data.
    // written is both the data's length so far and the next chunk's offset, since the data fork
    // starts at offset 0.
    QByteArray chunkTable;
    std::uint32_t chunkCount = 0;
    std::uint64_t written = 0;
    // dataCrc runs over the stored bytes and goes into the trailer; rawCrc runs over the padded
    // raw image and goes into the mish header.
    std::uint32_t dataCrc = 0;
    std::uint32_t rawCrc = 0;

    const std::size_t threads = std::size_t(std::max(1, options.threads));
    struct Pending {
        std::uint64_t at, length;
        std::future<std::vector<Piece>> chunk;
    };
    std::deque<Pending> inflight;
    // Threads kept for the whole image: one started per chunk costs the
    // reading thread more than the chunk's hand-over.
    QThreadPool pool;
    pool.setMaxThreadCount(int(threads));
    std::optional<fw::Error> failure;
    // The image is synced when it is committed; what is written goes to the
    // disk as it grows, so that sync waits only for the last few chunks.
    std::uint64_t writtenBack = 0;
    // Writes out the oldest chunks until keep are left, and returns false once a write has failed.
    // Only the calling thread runs this, so the file, the table and the checksum need no lock.
    auto drain = [&](std::size_t keep) {
        while (inflight.size() > keep) {
            Pending p = std::move(inflight.front());
            inflight.pop_front();
            const std::vector<Piece> pieces = p.chunk.get();
            std::uint64_t sector = p.at / kSectorSize;
            for (const Piece& c : pieces) {
                // After a failure the remaining chunks are still waited for, but dropped without
                // table entries or writes.
                if (failure)
                    break;
                put32(chunkTable, c.type);
                put32(chunkTable, 0);
                put64(chunkTable, sector);
                put64(chunkTable, c.bytes / kSectorSize);
                // A zero run stores nothing: it gets the current offset and length 0, and written
                // stays where it is.
                put64(chunkTable, written);
                put64(chunkTable, std::uint64_t(c.data.size()));
                ++chunkCount;
                sector += c.bytes / kSectorSize;
                if (!c.data.isEmpty()) {
                    if (!file.write(c.data)) {
                        failure = *file.error();
                        break;
                    }
                    dataCrc = libdeflate_crc32(dataCrc, c.data.constData(), std::size_t(c.data.size()));
                    written += std::uint64_t(c.data.size());
                }
            }
            // SYNC_FILE_RANGE_WRITE starts the write-out without waiting for it to finish. The
            // result is ignored, as the call is only a head start for the commit.
            if (written - writtenBack >= kWritebackStep) {
                ::sync_file_range(file.fd(), off_t(writtenBack), off_t(written - writtenBack), SYNC_FILE_RANGE_WRITE);
                writtenBack = written;
            }
            if (options.progress && !failure)
                options.progress(p.at + p.length, 0);
        }
        return !failure;
    };
    // The image's size is known once the reader runs dry: the last chunk
    // is padded with zeros to whole sectors.
    std::uint64_t at = 0;
    for (bool more = true; more;) {
        QByteArray raw(qsizetype(chunkBytes), Qt::Uninitialized);
        const std::int64_t got = fill(raw.data(), std::size_t(chunkBytes));
        if (got < 0) {
            drain(0);
            return fw::failure(QStringLiteral("%1 cannot be read").arg(sourceName));
        }
        // A chunk that isn't full means that the reader ran dry, so this is the last round. When
        // the image ends exactly on a chunk's edge, one more round reads 0 bytes and leaves
        // without an entry.
        more = std::uint64_t(got) == chunkBytes;
        if (got == 0)
            break;
        // Rounds up to whole sectors: with 512-byte sectors, 1000 bytes give 1024, and the 24
        // bytes after them must be cleared because the buffer started uninitialized.
        const std::uint64_t length = (std::uint64_t(got) + kSectorSize - 1) / kSectorSize * kSectorSize;
        raw.resize(qsizetype(length));
        std::memset(raw.data() + got, 0, std::size_t(length - std::uint64_t(got)));
        // Must run here, in reading order and before raw is moved into the task.
        rawCrc = libdeflate_crc32(rawCrc, raw.constData(), std::size_t(raw.size()));
        // A packaged_task can't be copied; the shared pointer lets the lambda below be copied and
        // keeps the task alive until it has run.
        auto task = std::make_shared<std::packaged_task<std::vector<Piece>()>>(
            [raw = std::move(raw)] { return compressChunk(raw); });
        inflight.push_back({at, length, task->get_future()});
        fw::startOnPool(pool, [task] { (*task)(); });
        at += length;
        // Bounds the memory in use: with 4 threads, at most 8 chunks stay waiting while the next
        // is read.
        if (!drain(2 * threads)) {
            drain(0);
            return fw::failure(*failure);
        }
    }
    if (!drain(0))
        return fw::failure(*failure);
    const std::uint64_t sectors = at / kSectorSize;
    // The closing entry covers no sectors, holds the final sector and offset, and is included in
    // the count. readUdif stops at it.
    put32(chunkTable, kChunkEnd);
    put32(chunkTable, 0);
    put64(chunkTable, sectors);
    put64(chunkTable, 0);
    put64(chunkTable, written);
    put64(chunkTable, 0);
    ++chunkCount;

    QByteArray mish;
    put32(mish, kMishMagic);
    put32(mish, 1);
    put64(mish, 0);
    put64(mish, sectors);
    put64(mish, 0);
    put32(mish, options.chunkSectors);
    put32(mish, 0);
    mish.append(QByteArray(24, '\0'));
    putChecksum(mish, std::uint32_t(rawCrc));
    put32(mish, chunkCount);
    mish += chunkTable;

    // The property list that holds the chunk table.
    plist_t root = plist_new_dict();
    plist_t fork = plist_new_dict();
    plist_t blkx = plist_new_array();
    plist_t part = plist_new_dict();
    plist_dict_set_item(part, "Attributes", plist_new_string("0x0050"));
    plist_dict_set_item(part, "CFName", plist_new_string("whole disk (Apple_HFS : 0)"));
    plist_dict_set_item(part, "Data", plist_new_data(mish.constData(), uint64_t(mish.size())));
    plist_dict_set_item(part, "ID", plist_new_string("-1"));
    plist_dict_set_item(part, "Name", plist_new_string("whole disk (Apple_HFS : 0)"));
    plist_array_append_item(blkx, part);
    plist_dict_set_item(fork, "blkx", blkx);
    plist_dict_set_item(root, "resource-fork", fork);
    // The temporary PlistNode lives until the end of this statement: the text is made first, then
    // the whole tree is freed with its root.
    const QByteArray plist = fw::plistXml(fw::PlistNode(root).get());
    if (!file.write(plist))
        return fw::failure(*file.error());

    // The trailer is the last kKolySize bytes of the file, where readUdif starts. The order and
    // width of these fields must match the reads and skips there.
    QByteArray koly;
    put32(koly, kKolyMagic);
    put32(koly, 4);
    put32(koly, kKolySize);
    put32(koly, 1);  // flattened
    put64(koly, 0);  // running data fork offset
    put64(koly, 0);  // data fork offset
    put64(koly, written);
    put64(koly, 0);  // no resource fork
    put64(koly, 0);
    put32(koly, 1);  // segment 1 of 1
    put32(koly, 1);
    koly += QUuid::createUuid().toRfc4122();
    putChecksum(koly, std::uint32_t(dataCrc));
    // The property list was written straight after the data, so its offset is the data's length.
    put64(koly, written);
    put64(koly, std::uint64_t(plist.size()));
    koly.append(QByteArray(120, '\0'));  // reserved, with the code-signature fields at zero
    // The trailer's second checksum is a CRC over the chunk table's checksum, the 4 bytes of
    // rawCrc, and not over the image again.
    QByteArray blkxCrc;
    put32(blkxCrc, std::uint32_t(rawCrc));
    putChecksum(koly, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(blkxCrc.constData()), 4)));
    put32(koly, 1);  // image variant
    put64(koly, sectors);
    // Fills up the trailer: the fields so far take 500 bytes, so a 512-byte trailer gets 12 zeros.
    koly.append(QByteArray(qsizetype(kKolySize) - koly.size(), '\0'));
    if (!file.write(koly) || !file.commit())
        return fw::failure(*file.error());
    return {};
}

fw::Expected<UdifImage> readUdif(const ByteSource& source, const UdifLimits& limits) {
    auto fail = [](const QString& why) { return fw::failure(QStringLiteral("the disk image is damaged: ") + why); };
    if (source.size() < kKolySize)
        return fail(QStringLiteral("it is too short"));
    const std::uint64_t kolyAt = source.size() - kKolySize;
    const auto kolyBytes = source.read(kolyAt, kKolySize, kKolySize);
    if (!kolyBytes)
        return fail(QStringLiteral("the trailer cannot be read"));
    // The cursor's failed state is looked at once, after the last field, so the reads between need
    // no checks of their own.
    ByteCursor k(*kolyBytes);
    if (k.u32() != kKolyMagic)
        return fail(QStringLiteral("no koly trailer"));
    const std::uint32_t version = k.u32(), headerSize = k.u32();
    if (version != 4 || headerSize != kKolySize)
        return fail(QStringLiteral("unknown trailer version"));
    UdifImage image;
    k.u32();
    k.u64();
    image.dataForkOffset = k.u64();
    image.dataForkLength = k.u64();
    k.u64();
    k.u64();
    // Skips the two segment numbers (8), the id (16) and the data checksum (136).
    k.skip(8 + 16 + 136);
    image.xmlOffset = k.u64();
    image.xmlLength = k.u64();
    k.skip(64);
    image.codeSignatureOffset = k.u64();
    image.codeSignatureLength = k.u64();
    k.skip(40 + 136 + 4);
    image.sectorCount = k.u64();
    if (k.failed())
        return fail(QStringLiteral("the trailer is cut short"));
    // Compares by subtraction, because offset + length could wrap around in 64 bits. The limit is
    // the trailer's start, so no part may reach into the trailer.
    auto inside = [&](std::uint64_t offset, std::uint64_t length) {
        return offset <= kolyAt && length <= kolyAt - offset;
    };
    if (!inside(image.dataForkOffset, image.dataForkLength))
        return fail(QStringLiteral("the data fork lies outside the file"));
    if (image.xmlLength == 0 || image.xmlLength > limits.maxXml || !inside(image.xmlOffset, image.xmlLength))
        return fail(QStringLiteral("the property list lies outside the file"));
    if ((image.codeSignatureOffset || image.codeSignatureLength) && !inside(image.codeSignatureOffset, image.codeSignatureLength))
        return fail(QStringLiteral("the code signature lies outside the file"));
    // Divides the limit instead of multiplying the count, which could overflow.
    if (image.sectorCount > limits.maxImageBytes / kSectorSize)
        return fail(QStringLiteral("the image is larger than allowed"));

    const auto xml = source.read(image.xmlOffset, image.xmlLength, limits.maxXml);
    if (!xml)
        return fail(QStringLiteral("the property list cannot be read"));
    // XML only: the format keeps its table as text.
    plist_t root = nullptr;
    plist_from_xml(xml->constData(), uint32_t(xml->size()), &root);
    const fw::PlistNode owner(root);
    // Each node's type is checked before it is used as a dictionary or array. The nodes belong to
    // owner, which must outlive the loop below.
    plist_t fork = root && plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "resource-fork") : nullptr;
    plist_t blkx = fork && plist_get_node_type(fork) == PLIST_DICT ? plist_dict_get_item(fork, "blkx") : nullptr;
    if (!blkx || plist_get_node_type(blkx) != PLIST_ARRAY)
        return fail(QStringLiteral("no blkx table"));

    // Counted over all partitions, so that many small tables can't pass the limit together.
    std::size_t totalChunks = 0;
    const uint32_t partitions = plist_array_get_size(blkx);
    for (uint32_t p = 0; p < partitions; ++p) {
        plist_t entry = plist_array_get_item(blkx, p);
        plist_t data = entry && plist_get_node_type(entry) == PLIST_DICT ? plist_dict_get_item(entry, "Data") : nullptr;
        if (!data || plist_get_node_type(data) != PLIST_DATA)
            return fail(QStringLiteral("a blkx entry has no chunk table"));
        UdifPartition partition;
        partition.name = fw::plistString(plist_dict_get_item(entry, "Name"));
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(data, &length);
        ByteCursor m(bytes, std::size_t(length));
        if (m.u32() != kMishMagic || m.u32() != 1)
            return fail(QStringLiteral("a chunk table has no mish header"));
        partition.firstSector = m.u64();
        partition.sectorCount = m.u64();
        const std::uint64_t dataOffset = m.u64();
        // Goes from byte 32 to byte 200, where the count is: 204 - 4 - 4 - 24 - 4 = 168.
        m.skip(kMishHeader - 4 - 4 - 24 - 4);
        const std::uint32_t count = m.u32();
        // Widened to 64 bits before the multiplication: 200,000,000 entries make 8,000,000,000
        // bytes, more than 32 bits can hold.
        if (m.failed() || std::uint64_t(count) * kChunkEntry > m.remaining())
            return fail(QStringLiteral("a chunk table is shorter than its count"));
        if (dataOffset > image.dataForkLength)
            return fail(QStringLiteral("a chunk table starts outside the data fork"));
        if (partition.firstSector > image.sectorCount || partition.sectorCount > image.sectorCount - partition.firstSector)
            return fail(QStringLiteral("a partition lies outside the image"));
        totalChunks += count;
        if (totalChunks > limits.maxChunks)
            return fail(QStringLiteral("too many chunks"));
        std::uint64_t expected = 0;  // chunks follow one another without gaps
        for (std::uint32_t c = 0; c < count; ++c) {
            UdifChunk chunk;
            chunk.type = m.u32();
            m.u32();
            const std::uint64_t sector = m.u64();
            chunk.sectorCount = m.u64();
            const std::uint64_t offset = m.u64();
            chunk.length = m.u64();
            if (chunk.type == kChunkEnd)
                break;
            if (chunk.type == kChunkComment)
                continue;
            // sector counts from the partition's start and must be where the chunk before it
            // ended. std::min keeps the subtraction from wrapping when sector lies past the
            // partition.
            if (sector != expected || chunk.sectorCount > partition.sectorCount - std::min(sector, partition.sectorCount) ||
                sector > partition.sectorCount)
                return fail(QStringLiteral("a chunk's sectors do not follow on"));
            if (chunk.sectorCount > limits.maxChunkBytes / kSectorSize)
                return fail(QStringLiteral("a chunk is larger than allowed"));
            if (offset > image.dataForkLength)
                return fail(QStringLiteral("a chunk lies outside the data fork"));
            // The table's offsets count from dataOffset inside the data fork; the chunk keeps an
            // offset in the file.
            chunk.offset = image.dataForkOffset + dataOffset + offset;
            if (chunk.type != kChunkZero && chunk.type != kChunkIgnore) {
                // A sum that wrapped around shows as an offset before the fork. The end is tested
                // by subtraction: in a fork of 1000 bytes, a chunk of 300 may start at 700 at the
                // latest.
                if (chunk.offset < image.dataForkOffset || chunk.length > image.dataForkLength ||
                    chunk.offset - image.dataForkOffset > image.dataForkLength - chunk.length)
                    return fail(QStringLiteral("a chunk lies outside the data fork"));
                if (chunk.type != kChunkZlib && chunk.type != kChunkRaw)
                    return fail(QStringLiteral("a chunk has the unsupported type 0x%1").arg(chunk.type, 8, 16, QLatin1Char('0')));
                // expandUdif passes a raw chunk on as stored, so its length must be settled here.
                if (chunk.type == kChunkRaw && chunk.length != chunk.sectorCount * kSectorSize)
                    return fail(QStringLiteral("a raw chunk's length does not match its sectors"));
            }
            chunk.sector = partition.firstSector + sector;
            expected = sector + chunk.sectorCount;
            partition.chunks.push_back(chunk);
        }
        if (m.failed())
            return fail(QStringLiteral("a chunk table is cut short"));
        // Catches a table that stops early, which the test for following on can't see.
        if (expected != partition.sectorCount)
            return fail(QStringLiteral("a partition's chunks do not cover it"));
        image.partitions.push_back(std::move(partition));
    }
    // Once sorted, comparing neighbours is enough to find an overlap, and expandUdif can go
    // through the image once, forwards. Gaps between partitions are allowed.
    std::sort(image.partitions.begin(), image.partitions.end(),
              [](const UdifPartition& a, const UdifPartition& b) { return a.firstSector < b.firstSector; });
    for (std::size_t i = 1; i < image.partitions.size(); ++i)
        if (image.partitions[i - 1].firstSector + image.partitions[i - 1].sectorCount > image.partitions[i].firstSector)
            return fail(QStringLiteral("partitions overlap"));
    return image;
}

fw::Expected<void> expandUdif(const ByteSource& source, const UdifImage& image,
                              const std::function<bool(const char*, std::size_t)>& sink, const UdifLimits& limits) {
    // The sink's refusal carries no sentence of ours: the sink knows why it stopped.
    const auto stopped = [] { return fw::failure(QString()); };
    // One shared block of 1 MiB serves all zero runs: 2.5 MiB go out as 1 MiB, 1 MiB and 0.5 MiB.
    static const QByteArray zeros(1 << 20, '\0');
    auto emitZeros = [&](std::uint64_t bytes) {
        while (bytes) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes, std::uint64_t(zeros.size())));
            if (!sink(zeros.constData(), n))
                return false;
            bytes -= n;
        }
        return true;
    };
    std::uint64_t sector = 0;
    for (const UdifPartition& partition : image.partitions) {
        // Sectors between partitions belong to no chunk and are sent as zeros, so the sink gets
        // the image without a break.
        if (partition.firstSector > sector && !emitZeros((partition.firstSector - sector) * kSectorSize))
            return stopped();
        for (const UdifChunk& chunk : partition.chunks) {
            const std::uint64_t bytes = chunk.sectorCount * kSectorSize;
            if (chunk.type == kChunkZero || chunk.type == kChunkIgnore) {
                if (!emitZeros(bytes))
                    return stopped();
                continue;
            }
            // The cap is twice the chunk limit, which leaves room for packed data that is longer
            // than what it expands to.
            const auto stored = source.read(chunk.offset, chunk.length, limits.maxChunkBytes * 2);
            if (!stored)
                return fw::failure(QStringLiteral("the disk image is damaged: a chunk cannot be read"));
            std::optional<QByteArray> raw = stored;
            if (chunk.type == kChunkZlib)
                raw = zlibInflate(*stored, std::size_t(bytes), std::size_t(bytes));
            if (!raw)
                return fw::failure(QStringLiteral("the disk image is damaged: a chunk does not expand to its sectors"));
            if (!sink(raw->constData(), std::size_t(raw->size())))
                return stopped();
        }
        sector = partition.firstSector + partition.sectorCount;
    }
    // The same for the sectors after the last partition, up to the count in the trailer.
    if (sector < image.sectorCount && !emitZeros((image.sectorCount - sector) * kSectorSize))
        return stopped();
    return {};
}

}  // namespace packaging
