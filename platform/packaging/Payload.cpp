/*
 * Writes a file tree as a gzip-compressed cpio payload with matching Bom entries, and lists,
 * unpacks and re-owns such payloads. On writing, libarchive hands cpio bytes to sinkWrite,
 * ParallelGzip compresses them, and Sink::put sends the result to the descriptor, the SHA-1 and
 * the byte count; file checksums are taken on a second thread and joined to their entries after
 * the walk. On reading, rangeRead feeds libarchive from a byte range of a source. Extraction reads
 * that range twice, first to check every header and build a plan, then to write by it. Owners and
 * modes are applied separately, from Bom entries against what is on disk.
 */
#include "packaging/Payload.h"
#include "packaging/Bytes.h"
#include "packaging/ParallelGzip.h"
#include "framework/ToolProgress.h"

#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace packaging {

namespace {

// One deleter serves readers and writers alike. Freeing a writer that is still open also closes
// it, which can call the write callback once more, so whatever the callback uses has to outlive
// the handle.
struct ArchiveFree {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

QString archiveError(archive* a) {
    // libarchive gives null when it has recorded no error text.
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

// The error number comes in as an argument because building these strings may itself change errno.
QString sysError(const QByteArray& path, int err) {
    return QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(err)));
}

fw::Unexpected sysFailure(const QByteArray& path, int err) { return fw::failure(err, sysError(path, err)); }

// The output end: cpio bytes are compressed on several threads; what
// comes out goes to the descriptor and into the running SHA-1.
struct Sink {
    explicit Sink(int out) : fd(out) {}
    int fd;
    Sha1Stream hash;
    std::uint64_t written = 0;
    // Zero means no write has failed; the error paths use it to tell a descriptor error from an
    // archive one.
    int err = 0;
    // The lambda keeps this Sink's address, so a Sink has to stay where it was made.
    // ParallelGzip's deleted copy operations enforce that, as they leave Sink without copy or
    // move.
    ParallelGzip gzip{[this](const char* data, std::size_t size) { return put(data, size); }};

    // Runs on the thread that calls the gzip's write or finish, not on the compressing workers,
    // and gets the blocks in stream order. That is why the hash and the count need no lock.
    bool put(const char* p, std::size_t length) {
        if (!fw::writeFully(fd, p, length)) {
            // EIO stands in when errno is zero, since a zero err would read as no failure.
            err = errno ? errno : EIO;
            return false;
        }
        hash.add(p, length);
        written += length;
        return true;
    }
};

// libarchive's write callback. The gzip stream takes all the bytes or fails, so success reports
// the full length. A failure may belong to an earlier block, because blocks are written out some
// time after their input came in; if compressing failed rather than writing, sink->err is still
// zero and EIO is reported.
la_ssize_t sinkWrite(archive* a, void* context, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(context);
    if (!sink->gzip.write(static_cast<const char*>(buffer), length)) {
        archive_set_error(a, sink->err ? sink->err : EIO, "the payload cannot be written");
        return -1;
    }
    return la_ssize_t(length);
}

// The size of one ring buffer and the most that is read at once: a file of 2.5 MiB goes round as
// pieces of 1, 1 and 0.5 MiB.
constexpr std::size_t kPiece = std::size_t(1) << 20;

// The Bom's checksums, taken on a thread of their own: on the thread that
// walks the tree the reading, the checksum and the archive's copy of every
// byte were what kept the compressing workers waiting. The pieces of the
// files go round a few buffers; the checksum thread takes them in order, so
// one running checksum serves a file of many pieces, and a buffer is filled
// again only once the thread is done with it. A file's checksum is known
// once its last piece is taken: the walk goes on meanwhile, and collects
// them all at its end.
class ChecksumBeside {
public:
    // The buffers get their size once and keep it, so the pointers freePiece hands out stay valid
    // for the object's life.
    ChecksumBeside() {
        for (Piece& piece : m_pieces)
            piece.bytes.resize(kPiece);
    }
    // Runs on early error returns too. The thread leaves only when its queue is empty, so pieces
    // already queued are still summed before the join; if no piece was ever queued there is no
    // thread to join.
    ~ChecksumBeside() {
        {
            const std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    ChecksumBeside(const ChecksumBeside&) = delete;
    ChecksumBeside& operator=(const ChecksumBeside&) = delete;

    // The next buffer of the ring, once the thread has done with it.
    char* freePiece() {
        // m_next is read without the lock because only the walking thread uses it. Until take
        // moves it on, a repeated call gives the same buffer.
        Piece& piece = m_pieces[m_next];
        std::unique_lock lock(m_mutex);
        // With all four buffers queued or being summed the walk stops here, which bounds the
        // memory however far the checksum falls behind.
        m_done.wait(lock, [&piece] { return !piece.queued; });
        return piece.bytes.data();
    }

    // Queues the buffer freePiece gave, filled with size bytes; the last
    // piece of a file names the entry whose checksum it ends.
    void take(std::size_t size, std::optional<std::size_t> endsEntry) {
        // This has to be the buffer the last freePiece call returned, so each take needs a
        // freePiece before it.
        Piece& piece = m_pieces[m_next];
        m_next = (m_next + 1) % m_pieces.size();
        {
            const std::lock_guard lock(m_mutex);
            piece.size = size;
            piece.endsEntry = endsEntry;
            piece.queued = true;
            m_queue.push_back(&piece);
            // The thread starts with the first piece; a tree without any file content never starts
            // one.
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }

    // Every file's checksum since the last call, by entry, once all are in.
    std::vector<std::pair<std::size_t, std::uint32_t>> finished() {
        std::unique_lock lock(m_mutex);
        // Both conditions are needed: a piece being summed has already left the queue, yet its
        // checksum isn't in m_finished.
        m_done.wait(lock, [this] { return m_queue.empty() && !m_working; });
        // Leaves an empty list behind, so a later call reports only newer files.
        return std::exchange(m_finished, {});
    }

private:
    // While queued is false the buffer belongs to the walk; while it is true nobody may refill it,
    // and the checksum thread may be reading it.
    struct Piece {
        std::vector<char> bytes;
        std::size_t size = 0;
        // Index into the summary's entries, set only on a file's last piece.
        std::optional<std::size_t> endsEntry;
        bool queued = false;
    };

    // Loops over wait, sum and publish. The mutex is held except during the summing itself.
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_ending; });
            // An empty queue after the wait means m_ending was set; with pieces left, ending waits
            // until they are done.
            if (m_queue.empty())
                return;
            Piece* piece = m_queue.front();
            m_queue.pop_front();
            m_working = true;
            // Summing without the lock lets the walk queue further pieces meanwhile. The piece is
            // out of the queue but still marked queued, so its bytes stay put.
            lock.unlock();
            m_crc.add(piece->bytes.data(), piece->size);
            std::optional<std::uint32_t> sum;
            if (piece->endsEntry) {
                sum = m_crc.finish();
                // A fresh checksum for the next file, which would otherwise carry on from this
                // one's state.
                m_crc = PosixCrc();
            }
            lock.lock();
            if (sum)
                m_finished.emplace_back(*piece->endsEntry, *sum);
            m_working = false;
            piece->queued = false;
            // Two different conditions wait on m_done, a free buffer and an idle thread, so each
            // change is announced to all waiters, which test their own.
            m_done.notify_all();
        }
    }

    std::array<Piece, 4> m_pieces;
    std::size_t m_next = 0;
    PosixCrc m_crc; // the thread's own while it works
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<Piece*> m_queue;
    std::vector<std::pair<std::size_t, std::uint32_t>> m_finished;
    bool m_working = false;
    bool m_ending = false;
    std::thread m_thread;
};

// Writes archive headers and Bom entries in step, each folder before its children. It owns neither
// the writer nor the summary; both must outlive it.
class PayloadBuilder {
public:
    PayloadBuilder(archive* writer, PayloadSummary& summary) : m_writer(writer), m_summary(summary) {}

    // Here path is where the item lies on disk and name is what the archive and the Bom call it.
    // Folders recurse through addChildren, and the first failure ends the whole walk.
    fw::Expected<void> add(const QByteArray& path, const QByteArray& name) {
        struct stat st {};
        // lstat describes a link itself, so links are archived as links and not as what they point
        // to.
        if (::lstat(path.constData(), &st) != 0) {
            return sysFailure(path, errno);
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return {};  // pipes, sockets and devices have no place in a payload
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        BomEntry bom;
        bom.path = QString::fromUtf8(name);
        bom.mode = std::uint16_t(st.st_mode);
        bom.uid = 0;
        bom.gid = 80;  // root:admin, as installed applications are
        bom.mtime = std::uint32_t(st.st_mtime);
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_mode(entry.get(), st.st_mode);
        archive_entry_set_uid(entry.get(), bom.uid);
        archive_entry_set_gid(entry.get(), bom.gid);
        archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
        // With one link each and an inode number of its own, no two entries pass for hard links of
        // one another; files hard-linked on disk are archived as separate files, each with its
        // content.
        archive_entry_set_nlink(entry.get(), S_ISDIR(st.st_mode) ? 2 : 1);
        archive_entry_set_ino64(entry.get(), ++m_inode);
        archive_entry_set_dev(entry.get(), 1);
        // Regular files replace this zero with their length below; folders and links keep it.
        archive_entry_set_size(entry.get(), 0);
        QByteArray target;
        if (S_ISLNK(st.st_mode)) {
            // The length lstat reports is only a hint, so the buffer has room for at least 255
            // bytes. A target of 12 bytes gets a 256-byte buffer, readlink may fill 255 of it, and
            // the resize below cuts it to 12.
            target.resize(std::max<qsizetype>(qsizetype(st.st_size), 255) + 1);
            const ssize_t got = ::readlink(path.constData(), target.data(), size_t(target.size()) - 1);
            if (got < 0) {
                return sysFailure(path, errno);
            }
            target.resize(got);
            archive_entry_set_symlink(entry.get(), target.constData());
            bom.type = BomEntry::Link;
            bom.linkTarget = target;
            // For a link, the Bom's size and checksum are those of the target's text. It is short
            // enough to be summed here instead of going through the checksum thread.
            bom.size = std::uint64_t(target.size());
            PosixCrc crc;
            crc.add(target.constData(), std::size_t(target.size()));
            bom.checksum = crc.finish();
        } else if (S_ISDIR(st.st_mode)) {
            bom.type = BomEntry::Folder;
        } else {
            bom.type = BomEntry::File;
            bom.size = std::uint64_t(st.st_size);
            archive_entry_set_size(entry.get(), st.st_size);
        }
        fw::UniqueFd file;
        if (S_ISREG(st.st_mode)) {
            // Opened before the header is written, so an unreadable file fails before the archive
            // promises its content. O_NOFOLLOW makes the open fail if a link has taken the file's
            // place since lstat.
            file.reset(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!file.valid()) {
                return sysFailure(path, errno);
            }
        }
        // libarchive's codes fall with severity below ARCHIVE_OK, so anything under ARCHIVE_WARN
        // means the header failed, while mere warnings pass.
        if (archive_write_header(m_writer, entry.get()) < ARCHIVE_WARN) {
            return fw::failure(QStringLiteral("%1: %2").arg(QString::fromUtf8(name), archiveError(m_writer)));
        }
        if (file.valid()) {
            // One read of each file feeds the archive and the Bom's checksum
            // (taken on the checksum thread; see checksumsIn).
            std::uint64_t left = bom.size;
            // An empty file has no last piece to carry its entry's index, so its checksum is set
            // at once.
            if (left == 0)
                bom.checksum = PosixCrc().finish();
            // Reads just as much as the header announced: a file that has grown since is cut at
            // that size. For 2.5 MiB, left goes to 1.5, 0.5 and 0 MiB, and only the third piece
            // ends the entry.
            while (left) {
                char* const piece = m_checksum.freePiece();
                const ssize_t got = fw::readFully(file.get(), piece, std::min<std::size_t>(kPiece, left));
                if (got < 0)
                    return sysFailure(path, errno);
                // The header already states the full size, so a file that ends early can't be
                // completed and the payload is given up.
                if (got == 0)
                    return fw::failure(QStringLiteral("%1 shrank while it was archived").arg(QString::fromLocal8Bit(path)));
                left -= std::uint64_t(got);
                // The Bom entry is pushed only after this loop, so the current entries.size() is
                // the index it will get. The checksum thread and the archive may read the piece at
                // the same time; it is refilled only after a later freePiece on this thread.
                m_checksum.take(std::size_t(got), left ? std::nullopt : std::optional(m_summary.entries.size()));
                if (archive_write_data(m_writer, piece, size_t(got)) < 0) {
                    return fw::failure(QStringLiteral("%1: %2").arg(QString::fromUtf8(name), archiveError(m_writer)));
                }
                fw::ToolProgress::shared().add(std::uint64_t(got));
            }
            // Counts file content only, not folders or link targets.
            m_summary.installBytes += bom.size;
        }
        // Pushed before the children are added, so the Bom keeps parents ahead of their children;
        // applyBomOwnersAndModes relies on that when it goes backwards.
        m_summary.entries.push_back(std::move(bom));
        ++m_summary.fileCount;
        if (S_ISDIR(st.st_mode))
            return addChildren(path, name);
        return {};
    }

    // The files' checksums into their Bom entries, once the walk is done.
    void checksumsIn() {
        // Entries are found by index because the vector may have moved its elements as it grew.
        // finished blocks until the last piece is summed.
        for (const auto& [entry, sum] : m_checksum.finished())
            m_summary.entries[entry].checksum = sum;
    }

    fw::Expected<void> addChildren(const QByteArray& path, const QByteArray& name) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.constData()), &::closedir);
        if (!dir) {
            return sysFailure(path, errno);
        }
        std::vector<QByteArray> names;
        while (const dirent* d = ::readdir(dir.get())) {
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
                names.emplace_back(d->d_name);
        }
        // Closed before going down, so a deep tree doesn't hold one open descriptor per level.
        dir.reset();
        // readdir promises no order; sorting by bytes gives the same tree the same entry order
        // each time.
        std::sort(names.begin(), names.end());
        for (const QByteArray& child : names)
            if (fw::Expected<void> added = add(path + '/' + child, name + '/' + child); !added)
                return added;
        return {};
    }

private:
    archive* m_writer;
    PayloadSummary& m_summary;
    ChecksumBeside m_checksum;
    la_int64_t m_inode = 0;
};

// libarchive reads a byte range of a source through these.
struct RangeReader {
    // The source is borrowed. libarchive keeps this object's address and reads from its buffer, so
    // a RangeReader must outlive the reader opened on it and stay in place.
    const ByteSource* source;
    std::uint64_t offset, length, position = 0;
    std::vector<char> buffer = std::vector<char>(1 << 20);
};

la_ssize_t rangeRead(archive* a, void* context, const void** out) {
    auto* r = static_cast<RangeReader*>(context);
    // position never passes length, so the subtraction can't wrap. A range of 2.5 MiB is served as
    // 1, 1 and 0.5 MiB, then as 0, which libarchive takes as the end.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(r->buffer.size(), r->length - r->position));
    if (n == 0)
        return 0;
    if (!r->source->readAt(r->offset + r->position, r->buffer.data(), n)) {
        archive_set_error(a, EIO, "the payload cannot be read");
        return -1;
    }
    r->position += n;
    *out = r->buffer.data();
    return la_ssize_t(n);
}

// Accepts cpio either gzip-compressed or plain. Opening already reads from the range, so a read
// error can surface here as well.
fw::Expected<ArchiveHandle> openRange(RangeReader& range) {
    ArchiveHandle reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_none(reader.get());
    archive_read_support_format_cpio(reader.get());
    if (archive_read_open(reader.get(), &range, nullptr, rangeRead, nullptr) != ARCHIVE_OK)
        return fw::failure(QStringLiteral("the payload is not a cpio archive: ") + archiveError(reader.get()));
    return reader;
}

const char* entryName(archive_entry* entry) {
    // The UTF-8 form is null when the name can't be converted; the raw name serves then.
    const char* utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? utf8 : archive_entry_pathname(entry);
}

// The plain relative form of a name ("./a/b" gives "a/b", "." gives ""), or
// nothing when it leads outside.
std::optional<QByteArray> relativeName(const QByteArray& name) {
    if (name.startsWith('/'))
        return std::nullopt;
    QByteArray out;
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // Any ".." refuses the name, even one like "a/../b" that would end up inside.
        if (part == "..")
            return std::nullopt;
        if (!out.isEmpty())
            out += '/';
        out += part;
    }
    return out;
}

// Whether a symbolic link at `path` (relative) with `target` stays inside
// the destination.
bool linkStaysInside(const QByteArray& path, const QByteArray& target) {
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    // Starts from the folder holding the link and follows the target's text, without looking at
    // the disk. For "a/b/link" the stack is a, b: "../../x" empties it and then adds x, so it
    // stays inside, while "../../../x" finds nothing left to remove and is refused.
    QList<QByteArray> stack = path.split('/');
    stack.removeLast();
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (stack.isEmpty())
                return false;
            stack.removeLast();
        } else {
            stack.push_back(part);
        }
    }
    return true;
}

}  // namespace

// Archives the one item, under its last path component, below a root entry ".". The descriptor is
// borrowed and left open. The sink is declared before the writer so that it is still there when
// the writer's handle is freed.
fw::Expected<PayloadSummary> writePayload(const QString& item, int outFd) {
    PayloadSummary summary;
    Sink sink{outFd};
    ArchiveHandle writer(archive_write_new());
    archive_write_set_format_cpio(writer.get());  // the portable "odc" form, gzip-compressed by the sink
    archive_write_set_bytes_per_block(writer.get(), 1 << 16);
    // A last block of one byte means no padding after the end of the archive.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open(writer.get(), &sink, nullptr, sinkWrite, nullptr) != ARCHIVE_OK)
        return fw::failure(archiveError(writer.get()));
    QByteArray path = QFile::encodeName(item);
    // Without this a trailing slash would leave the name empty: "/x/Foo.app/" becomes "/x/Foo.app"
    // and gives "Foo.app". A lone "/" is kept.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    PayloadBuilder builder(writer.get(), summary);
    // The payload's root "." stands for the install location.
    struct stat rootStat {};
    // Follows a link, unlike the lstat in add; only the modification time is used, for the root
    // entry.
    if (::stat(path.constData(), &rootStat) != 0)
        return sysFailure(path, errno);
    {
        std::unique_ptr<archive_entry, EntryFree> root(archive_entry_new());
        archive_entry_set_pathname(root.get(), ".");
        archive_entry_set_mode(root.get(), S_IFDIR | 0775);
        archive_entry_set_gid(root.get(), 80);
        archive_entry_set_mtime(root.get(), rootStat.st_mtime, 0);
        archive_entry_set_nlink(root.get(), 2);
        archive_entry_set_dev(root.get(), 1);
        // Kept far from the builder's inode numbers, which count up from 1.
        archive_entry_set_ino64(root.get(), 0x7fffffff);
        archive_entry_set_size(root.get(), 0);
        if (archive_write_header(writer.get(), root.get()) < ARCHIVE_WARN)
            return fw::failure(archiveError(writer.get()));
        BomEntry bom;
        bom.path = QStringLiteral(".");
        bom.type = BomEntry::Folder;
        bom.mode = S_IFDIR | 0775;
        bom.gid = 80;
        bom.mtime = std::uint32_t(rootStat.st_mtime);
        // The root takes index 0, so the builder's entries, and the indices its checksums carry,
        // start at 1.
        summary.entries.push_back(bom);
        ++summary.fileCount;
    }
    if (const fw::Expected<void> added = builder.add(path, "./" + name); !added)
        return fw::failure(added.error());
    builder.checksumsIn();
    // The order matters: closing the archive still sends its end record through sinkWrite, and
    // only then may the gzip stream write its last block and trailer. If closing fails, finish
    // isn't called.
    if (archive_write_close(writer.get()) != ARCHIVE_OK || !sink.gzip.finish())
        return sink.err ? fw::failure(sink.err, QString::fromLocal8Bit(std::strerror(sink.err)))
                        : fw::failure(archiveError(writer.get()));
    // Size and hash are of the compressed stream, and are complete only once finish has succeeded.
    summary.archiveSize = sink.written;
    summary.sha1 = sink.hash.result();
    return summary;
}

// Gives the names as stored, such as "./Foo.app", without the checks extraction makes. Moving to
// the next header skips the content of the current entry.
fw::Expected<QStringList> listPayload(const ByteSource& source, std::uint64_t offset, std::uint64_t length) {
    RangeReader range{&source, offset, length};
    fw::Expected<ArchiveHandle> opened = openRange(range);
    if (!opened)
        return fw::failure(opened.error());
    ArchiveHandle reader = std::move(opened).value();
    QStringList names;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN)
        names << QString::fromUtf8(entryName(entry));
    // The loop ends on the archive's end or on an error; only ARCHIVE_EOF makes the list complete.
    if (rc != ARCHIVE_EOF)
        return fw::failure(QStringLiteral("the payload is damaged: ") + archiveError(reader.get()));
    return names;
}

// The destination must exist already. The second pass changes the working directory of the whole
// process, so nothing else may rely on relative paths meanwhile.
fw::Expected<void> extractPayload(const ByteSource& source, std::uint64_t offset, std::uint64_t length,
                                  const QString& destination) {
    // First pass: every header, so one bad entry refuses the whole payload.
    struct Planned {
        // There is one of these per header, the root included, in archive order: the second pass
        // finds its plan by position alone.
        QByteArray path, hardlink;
        bool isLink = false;
    };
    std::vector<Planned> plan;
    // A payload may promise more than the target holds (a bomb of zeros
    // compresses well): its declared sizes are counted against the free
    // space before anything is written.
    struct statvfs space {};
    const QByteArray destinationBytes = QFile::encodeName(destination);
    // If the file system can't be asked, the limit becomes the largest number and the size check
    // has no effect. Otherwise 1000 free blocks of 4096 bytes allow 4,096,000.
    const std::uint64_t available = ::statvfs(destinationBytes.constData(), &space) == 0
                                        ? std::uint64_t(space.f_bavail) * space.f_frsize
                                        : UINT64_MAX;
    std::uint64_t needed = 0;
    {
        RangeReader range{&source, offset, length};
        fw::Expected<ArchiveHandle> opened = openRange(range);
        if (!opened)
            return fw::failure(opened.error());
        ArchiveHandle reader = std::move(opened).value();
        archive_entry* entry = nullptr;
        int rc;
        while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
            const QByteArray name = entryName(entry);
            const auto path = relativeName(name);
            if (!path) {
                return fw::failure(QStringLiteral("the payload entry \"%1\" would land outside the install location").arg(QString::fromUtf8(name)));
            }
            Planned p{*path, {}, archive_entry_filetype(entry) == AE_IFLNK};
            if (p.isLink && !linkStaysInside(p.path, archive_entry_symlink(entry))) {
                return fw::failure(QStringLiteral("the payload entry \"%1\" is a link leading outside the install location").arg(QString::fromUtf8(name)));
            }
            if (const char* target = archive_entry_hardlink(entry)) {
                const auto linked = relativeName(target);
                // An empty name is the destination itself, which can't be the target of a hard
                // link.
                if (!linked || linked->isEmpty()) {
                    return fw::failure(QStringLiteral("the payload entry \"%1\" is a hard link leading outside the install location").arg(QString::fromUtf8(name)));
                }
                p.hardlink = *linked;
            }
            const mode_t type = archive_entry_filetype(entry);
            // cpio can also carry devices and pipes; one such entry refuses the payload.
            if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
                return fw::failure(QStringLiteral("the payload entry \"%1\" is not a file, folder or link").arg(QString::fromUtf8(name)));
            }
            if (type == AE_IFREG && archive_entry_size(entry) > 0) {
                needed += std::uint64_t(archive_entry_size(entry));
                // Tested after each addition, so the pass stops at the first entry that goes over.
                if (needed > available) {
                    return fw::failure(QStringLiteral("the payload needs more space than the target has free"));
                }
            }
            plan.push_back(std::move(p));
        }
        if (rc != ARCHIVE_EOF) {
            return fw::failure(QStringLiteral("the payload is damaged: ") + archiveError(reader.get()));
        }
    }
    // No entry may be written through a link, from the payload or already
    // on disk.
    QSet<QByteArray> links;
    // All links are gathered before any path is tested, so an entry is refused even when the link
    // it passes through comes later in the archive.
    for (const Planned& p : plan)
        if (p.isLink)
            links.insert(p.path);
    QSet<QByteArray> checked;
    for (const Planned& p : plan) {
        QList<QByteArray> through;
        // Lists each folder above the entry and above its hard link's target: "a/b/c" gives "a"
        // and "a/b".
        for (const QByteArray* path : {&p.path, &p.hardlink}) {
            for (qsizetype slash = path->indexOf('/'); slash >= 0; slash = path->indexOf('/', slash + 1))
                through.push_back(path->left(slash));
        }
        // The hard link's target is tested as a whole too, not just its folders. The entry's own
        // path isn't, since an existing item there is unlinked and replaced.
        if (!p.hardlink.isEmpty())
            through.push_back(p.hardlink);
        for (const QByteArray& folder : through) {
            if (links.contains(folder)) {
                return fw::failure(QStringLiteral("the payload entry \"%1\" would be written through a link").arg(QString::fromUtf8(p.path)));
            }
            // Entries share most of their folders, so each is looked up on disk once. A folder
            // that doesn't exist yet passes.
            if (!checked.contains(folder)) {
                checked.insert(folder);
                struct stat st {};
                if (::lstat((destinationBytes + '/' + folder).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
                    return fw::failure(QStringLiteral("the payload entry \"%1\" would be written through the link %2")
                                .arg(QString::fromUtf8(p.path), QString::fromUtf8(destinationBytes + '/' + folder)));
                }
            }
        }
    }

    // Second pass: write, by relative names from inside the destination so
    // that libarchive's own refusals hold as well.
    fw::UniqueFd home(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::chdir(destinationBytes.constData()) != 0) {
        return sysFailure(destinationBytes, errno);
    }
    // Returns to the former working directory on every way out. It is declared before the writer,
    // so it acts after the writer's handle is freed: closing the writer still sets folder times
    // and modes by relative names.
    struct BackHome {
        int fd;
        ~BackHome() {
            // A destructor can't report this failure; the empty branch only uses up the result.
            if (fd >= 0 && ::fchdir(fd) != 0) {
            }
        }
    } backHome{home.get()};
    RangeReader range{&source, offset, length};
    fw::Expected<ArchiveHandle> opened = openRange(range);
    if (!opened)
        return fw::failure(opened.error());
    ArchiveHandle reader = std::move(opened).value();
    ArchiveHandle writer(archive_write_disk_new());
    // Restores times and permissions but not owners, which applyBomOwnersAndModes sets. The secure
    // options refuse links on the way, ".." and absolute paths, and the last one removes an
    // existing file before writing.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                     ARCHIVE_EXTRACT_UNLINK);
    std::size_t index = 0;
    archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        // The source is read afresh here, so it may hold more entries than were checked; an entry
        // without a plan isn't written.
        if (index >= plan.size()) {
            return fw::failure(QStringLiteral("the payload changed while it was installed"));
        }
        // The index moves on before the root is skipped, so plan and archive stay in step.
        const Planned& p = plan[index++];
        if (p.path.isEmpty())
            continue;  // the root is the destination itself
        // Writes under the checked, plain name: "./Foo.app/x" becomes "Foo.app/x".
        archive_entry_copy_pathname(entry, p.path.constData());
        if (!p.hardlink.isEmpty())
            archive_entry_copy_hardlink(entry, p.hardlink.constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return fw::failure(QStringLiteral("%1: %2").arg(QString::fromUtf8(p.path), archiveError(writer.get())));
        }
        // A hard link gets its content from its target, so any data it carries is left for the
        // next header call to skip.
        if (archive_entry_size(entry) > 0 && p.hardlink.isEmpty()) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t at = 0;
            int got;
            while ((got = archive_read_data_block(reader.get(), &block, &size, &at)) == ARCHIVE_OK)
                if (archive_write_data_block(writer.get(), block, size, at) < ARCHIVE_OK) {
                    return fw::failure(QStringLiteral("%1: %2").arg(QString::fromUtf8(p.path), archiveError(writer.get())));
                }
            if (got != ARCHIVE_EOF) {
                return fw::failure(QStringLiteral("the payload is damaged: ") + archiveError(reader.get()));
            }
        }
        // Metadata is put on the finished entry here, so this can fail even though all the data
        // was written.
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return fw::failure(QStringLiteral("%1: %2").arg(QString::fromUtf8(p.path), archiveError(writer.get())));
        }
    }
    if (rc != ARCHIVE_EOF) {
        return fw::failure(QStringLiteral("the payload is damaged: ") + archiveError(reader.get()));
    }
    // Closed explicitly because folder times and modes are set at this point, and a failure in the
    // handle's deleter would go unseen.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return fw::failure(archiveError(writer.get()));
    }
    return {};
}

// Brings what is on disk to the Bom's owners and modes. Entries that are absent, unreachable or of
// another kind are passed over without an error; a failed change of owner or mode stops the run,
// leaving the earlier changes in place.
fw::Expected<void> applyBomOwnersAndModes(const std::vector<BomEntry>& entries, const QString& destination) {
    const QByteArray destinationBytes = QFile::encodeName(destination);
    fw::UniqueFd root(::open(destinationBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return sysFailure(destinationBytes, errno);
    }
    // Only root may give files to another owner; for anyone else the owners stay and just the
    // modes are applied.
    const bool mayGiveAway = ::geteuid() == 0;
    // Children before their folders, so a folder closed to its owner is
    // closed last.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const BomEntry& e = *it;
        const auto path = relativeName(QFile::encodeName(e.path));
        // A name the extraction refuses was never written; the root is the
        // install location, which the payload doesn't own (it may be "/").
        if (!path || path->isEmpty())
            continue;
        // Owns the descriptor that at refers to, so it has to live until the last call that uses
        // at.
        fw::UniqueFd parent;
        int at = root.get();
        QByteArray name = *path;
        if (const qsizetype slash = path->lastIndexOf('/'); slash >= 0) {
            bool reached = true;
            for (const QByteArray& folder : path->left(slash).split('/')) {
                // O_NOFOLLOW guards only the last component of a path, so the folders are opened
                // one by one. For "a/b/c", a is opened from the root and b from a, and name
                // becomes "c"; a link at either step skips the entry.
                fw::UniqueFd next(::openat(at, folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!next.valid()) {
                    reached = false;
                    break;
                }
                parent = std::move(next);
                at = parent.get();
            }
            if (!reached)
                continue;
            name = path->mid(slash + 1);
        }
        struct stat st {};
        if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The entry's kind must match what is on disk, so a folder's mode isn't put on a file that
        // has taken its name.
        const bool sameKind = (e.type == BomEntry::Folder && S_ISDIR(st.st_mode)) ||
                              (e.type == BomEntry::File && S_ISREG(st.st_mode)) ||
                              (e.type == BomEntry::Link && S_ISLNK(st.st_mode));
        if (!sameKind)
            continue;
        if (mayGiveAway && ::fchownat(at, name.constData(), uid_t(e.uid), gid_t(e.gid), AT_SYMLINK_NOFOLLOW) != 0) {
            return sysFailure(QFile::encodeName(e.path), errno);
        }
        // A link has no mode of its own here; fchmodat would follow it.
        if (S_ISLNK(st.st_mode))
            continue;
        // Keeps the sticky bit and the nine permission bits, dropping the file type and the
        // set-user-ID and set-group-ID bits: 0104755 becomes 0755.
        const mode_t mode = mode_t(e.mode) & (S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO);
        if (::fchmodat(at, name.constData(), mode, 0) != 0) {
            return sysFailure(QFile::encodeName(e.path), errno);
        }
    }
    return {};
}

}  // namespace packaging
