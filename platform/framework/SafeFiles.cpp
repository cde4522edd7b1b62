#include "framework/SafeFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace fw {

FolderListing listFolder(UniqueFd fd) {
    if (!fd.valid()) return nullptr;
    DIR* listing = ::fdopendir(fd.get());
    if (!listing) {
        const int code = errno;
        fd.reset();
        errno = code;
        return nullptr;
    }
    fd.release();
    return FolderListing(listing);
}

namespace {

QString quoted(const QString& s) { return QStringLiteral("\u201c") + s + QStringLiteral("\u201d"); }

FileError errorFor(const QString& path, int err, const QString& what) { return errnoError(path, what, err); }

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool writeAll(int fd, const char* data, size_t size, int& err) {
    if (!writeFully(fd, data, size)) {
        err = errno;
        return false;
    }
    return true;
}

QByteArray randomSuffix() {
    // Seeded once per thread: opening the system's source for every name
    // costs more than a small file's save. The names need only differ, as
    // the file is made exclusively.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<unsigned> digit(0, 35);
    QByteArray s;
    for (int i = 0; i < 10; ++i) {
        const unsigned d = digit(engine);
        s.append(char(d < 10 ? '0' + d : 'a' + d - 10));
    }
    return s;
}

// The names in the folder dirfd names that start with prefix.
std::vector<QByteArray> namesStartingWith(int dirfd, const QByteArray& prefix) {
    std::vector<QByteArray> found;
    const FolderListing d = listFolder(UniqueFd(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!d) return found;
    while (dirent* e = ::readdir(d.get())) {
        if (std::strncmp(e->d_name, prefix.constData(), size_t(prefix.size())) == 0) found.emplace_back(e->d_name);
    }
    return found;
}

// Removes what a killed save left: regular files only, whatever else took
// such a name stays.
void removeStale(int dirfd, const std::vector<QByteArray>& stale) {
    for (const QByteArray& name : stale) {
        struct stat st {};
        if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirfd, name.constData(), 0);
    }
}

// What every temporary name of a save holds: "." + a tag of the target +
// the marker + a random suffix of kSuffixLength letters and digits.
constexpr char kTemporaryMarker[] = ".tmp-crateloom-";
constexpr qsizetype kSuffixLength = 10;

// The prefix saves used before: the target's whole name, which left no room
// for a temporary beside a long name. Their leftovers are still recognised.
QByteArray earlierTemporaryPrefix(const QByteArray& targetName) { return "." + targetName + kTemporaryMarker; }

// The names a target's saves give their temporaries, now and before.
struct LeftoverNames {
    explicit LeftoverNames(const QByteArray& targetName)
        : current(temporaryPrefix(targetName)), earlier(earlierTemporaryPrefix(targetName)) {}
    bool match(const QByteArray& name) const { return name.startsWith(current) || name.startsWith(earlier); }
    QByteArray current, earlier;
};

// The leftovers of target's saves in the folder dirfd names.
std::vector<QByteArray> leftoversIn(int dirfd, const QByteArray& targetName) {
    const LeftoverNames mine(targetName);
    std::vector<QByteArray> found = namesStartingWith(dirfd, ".");
    found.erase(std::remove_if(found.begin(), found.end(), [&](const QByteArray& name) { return !mine.match(name); }),
                found.end());
    return found;
}

// One entry of a removal walk. err keeps the first failure; with keepGoing
// the walk goes on past it and removes what it can.
struct RemovalWalk {
    const TreeRemovalObserver& observer;
    std::uint64_t removed = 0;
    int err = 0;

    bool fail(int code) {
        if (err == 0) err = code;
        return false;
    }
    void report(const TreeEntry& entry, int code) {
        if (observer.removed) observer.removed(entry, code);
    }

    bool removeAt(int dirfd, const QByteArray& name, const QByteArray& path) {
        struct stat st {};
        if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
        const TreeEntry entry{QFile::decodeName(path), st, dirfd, name.constData()};
        if (observer.removing) observer.removing(entry);
        if (!S_ISDIR(st.st_mode)) {
            const int code = ::unlinkat(dirfd, name.constData(), 0) == 0 ? 0 : errno;
            report(entry, code);
            if (code != 0) return fail(code);
            ++removed;
            return true;
        }
        FolderListing d = listFolder(UniqueFd(::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
        if (!d) {
            const int code = errno;
            report(entry, code);
            return fail(code);
        }
        const int fd = ::dirfd(d.get());
        // Collect first: removing while reading could make the listing skip entries.
        std::vector<QByteArray> names;
        while (dirent* e = ::readdir(d.get())) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        }
        bool ok = true;
        for (const QByteArray& n : names) {
            if (!removeAt(fd, n, path + '/' + n)) {
                ok = false;
                if (!observer.keepGoing) break;
            }
        }
        d.reset();
        int code = ok || observer.keepGoing ? 0 : err;
        if (code == 0 && ::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) != 0) code = errno;
        report(entry, code);
        if (code != 0) return fail(code);
        ++removed;
        return ok;
    }
};

// Lets go of the files saves have replaced on a thread of its own. The last
// reference to a replaced file frees its blocks, and where the file system
// discards what it frees, that waits for the device: tens of milliseconds
// for a file of a few megabytes, once the save is already complete. A few
// at a time only, so that no more descriptors stay open than that: past
// them the saver lets go of its own. So does a child of a fork: the thread
// is its parent's, and the lock and the condition, copied as they stood at
// the fork, are never touched there.
class ReplacedFiles {
public:
    static ReplacedFiles& instance() {
        // Never destroyed: its thread may still run while the process exits.
        static ReplacedFiles* const one = new ReplacedFiles;
        return *one;
    }

    void release(UniqueFd file) {
        if (!file.valid() || !ownedHere())
            return; // closed on the way out
        std::unique_lock lock(m_mutex);
        if (m_pending.size() >= kMostPending || !started())
            return; // closed on the way out, after the lock
        m_pending.push_back(std::move(file));
        lock.unlock();
        m_wake.notify_one();
    }

private:
    static constexpr size_t kMostPending = 8;

    // The first process to release a file takes the thread, before it
    // touches the lock: a child forked at any moment sees another owner.
    bool ownedHere() {
        const pid_t me = ::getpid();
        pid_t owner = 0;
        return m_owner.compare_exchange_strong(owner, me) || owner == me;
    }

    bool started() {
        if (m_started)
            return true;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        m_started = true;
        return true;
    }

    [[noreturn]] void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_pending.empty(); });
            UniqueFd file = std::move(m_pending.front());
            m_pending.pop_front();
            lock.unlock();
            file.reset();
            lock.lock();
        }
    }

    std::atomic<pid_t> m_owner{0}; // the process whose thread takes the files
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<UniqueFd> m_pending;
    bool m_started = false;
};

}  // namespace

std::optional<FileError> appendToRegularFile(const QString& path, const QByteArray& data) {
    const QString name = quoted(QFileInfo(path).fileName());
    UniqueFd fd(::open(QFile::encodeName(path).constData(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd.valid()) {
        const int err = errno;
        if (err == ELOOP)
            return FileError{err, QStringLiteral("%1 is a symbolic link.").arg(name)};
        return errorFor(path, err, QStringLiteral("couldn't be opened"));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errorFor(path, errno, QStringLiteral("couldn't be examined"));
    if (!S_ISREG(st.st_mode))
        return FileError{0, QStringLiteral("%1 is not a regular file.").arg(name)};
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (!writeFully(fd.get(), data.constData(), size_t(data.size())))
        return errorFor(path, errno, QStringLiteral("couldn't be written"));
    if (const int code = fd.close())
        return errorFor(path, code, QStringLiteral("couldn't be written"));
    return std::nullopt;
}

CheckedOpen openRegularFile(const QString& path, FinalLink link) {
    return openNativeRegularFile(QFile::encodeName(path), link);
}

CheckedOpen openNativeRegularFile(const QByteArray& nativePath, FinalLink link) {
    const QString path = QFile::decodeName(nativePath);
    CheckedOpen result;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(nativePath.constData(), flags);
    if (fd < 0) {
        const int err = errno;
        result.error = err == ELOOP && link == FinalLink::Refuse
                           ? FileError{err, QStringLiteral("%1 is a symbolic link.").arg(quoted(QFileInfo(path).fileName()))}
                           : errorFor(path, err, QStringLiteral("couldn't be opened"));
        return result;
    }
    result.fd.reset(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = errorFor(path, errno, QStringLiteral("couldn't be examined"));
        result.fd.reset();
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = FileError{0, QStringLiteral("%1 is not a regular file.").arg(quoted(QFileInfo(path).fileName()))};
        result.fd.reset();
        return result;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result.size = st.st_size;
    return result;
}

CheckedRead readRegularFile(const QString& path, qint64 maxBytes, FinalLink link) {
    CheckedRead result;
    CheckedOpen opened = openRegularFile(path, link);
    if (opened.error) {
        result.error = opened.error;
        return result;
    }
    auto tooLarge = [&] {
        result.data.clear();
        result.error = FileError{EFBIG, QStringLiteral("%1 is larger than %2 bytes.")
                                            .arg(quoted(QFileInfo(path).fileName()))
                                            .arg(maxBytes)};
    };
    if (opened.size > maxBytes) {
        tooLarge();
        return result;
    }
    // The size is a hint only: the file may grow or shrink while it is read.
    // Reading straight into the result spares a copy of every byte; past the
    // expected size the buffer grows as far as the limit allows.
    qsizetype have = 0;
    result.data.resize(qsizetype(std::min<qint64>(opened.size, maxBytes)) + 1);
    for (;;) {
        if (have == result.data.size()) {
            if (have > maxBytes) {
                tooLarge();
                return result;
            }
            result.data.resize(qsizetype(std::min<qint64>(maxBytes + 1, qint64(have) + std::max<qint64>(have, 65536))));
        }
        const ssize_t n = ::read(opened.fd.get(), result.data.data() + have, size_t(result.data.size() - have));
        if (n < 0) {
            if (errno == EINTR) continue;
            result.data.clear();
            result.error = errorFor(path, errno, QStringLiteral("couldn't be read"));
            return result;
        }
        if (n == 0) break;
        have += n;
    }
    if (have > maxBytes) {
        tooLarge();
        return result;
    }
    result.data.resize(have);
    return result;
}

QByteArray temporaryPrefix(const QByteArray& targetName) {
    // A tag of fixed length rather than the name: a target's name may take
    // all the bytes a folder entry has. Two targets sharing a tag only share
    // the look for leftovers.
    const QByteArray tag = QCryptographicHash::hash(targetName, QCryptographicHash::Sha256).toHex().left(16);
    return "." + tag + kTemporaryMarker;
}

bool isSaveTemporary(QByteArrayView name) {
    const qsizetype marker = qsizetype(sizeof kTemporaryMarker) - 1;
    if (!name.startsWith('.') || name.size() < 1 + marker + kSuffixLength)
        return false;
    const QByteArrayView tail = name.last(marker + kSuffixLength);
    if (!tail.startsWith(QByteArrayView(kTemporaryMarker, marker)))
        return false;
    for (const char c : tail.sliced(marker))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

std::optional<FileError> removeSaveLeftover(const QString& path) {
    const QString p = absoluteClean(path);
    const QFileInfo info(p);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (!isSaveTemporary(name))
        return FileError{EINVAL, QStringLiteral("%1 is not a leftover of a save.").arg(quoted(info.fileName()))};
    UniqueFd dir(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return errorFor(p, errno, QStringLiteral("couldn't be removed"));
    struct stat st {};
    if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(errorFor(p, errno, QStringLiteral("couldn't be removed")));
    if (!S_ISREG(st.st_mode))
        return FileError{0, QStringLiteral("%1 is not a regular file.").arg(quoted(info.fileName()))};
    if (::unlinkat(dir.get(), name.constData(), 0) != 0 && errno != ENOENT)
        return errorFor(p, errno, QStringLiteral("couldn't be removed"));
    return std::nullopt;
}

AtomicFile::AtomicFile(QString target, std::optional<mode_t> mode)
    : m_target(absoluteClean(target)), m_mode(mode) {}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::fail(int code, const QString& what) {
    m_error = errorFor(m_target, code, what);
    discard();
    return false;
}

void AtomicFile::discard() {
    m_fd.reset();
    if (!m_committed && !m_tempName.isEmpty() && m_dir.valid()) ::unlinkat(m_dir.get(), m_tempName.constData(), 0);
    m_tempName.clear();
}

bool AtomicFile::open() {
    m_error.reset();
    const QFileInfo info(m_target);
    m_name = QFile::encodeName(info.fileName());
    if (m_name.isEmpty() || m_name == "." || m_name == "..")
        return fail(EINVAL, QStringLiteral("is no file name"));
    const QByteArray folder = QFile::encodeName(info.path());
    m_dir.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_dir.valid()) return fail(errno, QStringLiteral("couldn't be saved"));

    // The mode an existing regular target has is kept; a link is replaced, so
    // what it points to says nothing.
    struct stat st {};
    m_targetExisted = ::fstatat(m_dir.get(), m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!m_mode && m_targetExisted && S_ISREG(st.st_mode))
        m_mode = st.st_mode & 07777;
    if (m_batch)
        m_batch->removeLeftovers(m_dir.get(), m_name);
    else
        removeStale(m_dir.get(), leftoversIn(m_dir.get(), m_name));
    const QByteArray prefix = temporaryPrefix(m_name);

    const int anon = ::openat(m_dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (anon >= 0) {
        m_fd.reset(anon);
        m_anonymous = true;
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        return fail(errno, QStringLiteral("couldn't be saved"));
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray candidate = prefix + randomSuffix();
        const int fd = ::openat(m_dir.get(), candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd.reset(fd);
            m_tempName = candidate;
            m_anonymous = false;
            return true;
        }
        if (errno != EEXIST) return fail(errno, QStringLiteral("couldn't be saved"));
    }
    return fail(EEXIST, QStringLiteral("couldn't be saved"));
}

bool AtomicFile::write(const char* data, size_t size) {
    if (!m_fd.valid()) {
        if (!m_error) m_error = FileError{EBADF, QStringLiteral("%1 is not open for saving.").arg(quoted(QFileInfo(m_target).fileName()))};
        return false;
    }
    int err = 0;
    if (!writeAll(m_fd.get(), data, size, err)) return fail(err, QStringLiteral("couldn't be saved"));
    return true;
}

bool AtomicFile::commit() {
    if (!m_fd.valid()) {
        if (!m_error) m_error = FileError{EBADF, QStringLiteral("%1 is not open for saving.").arg(quoted(QFileInfo(m_target).fileName()))};
        return false;
    }
    if (m_mode && ::fchmod(m_fd.get(), *m_mode) != 0) return fail(errno, QStringLiteral("couldn't be saved"));
    // The file is new: its data and the size that reads it back are all
    // there is to make durable; the rename is made durable with the folder.
    if (m_sync && ::fdatasync(m_fd.get()) != 0) return fail(errno, QStringLiteral("couldn't be saved"));
    UniqueFd replaced;
    if (m_anonymous) {
        // linkat through /proc needs no capability, unlike AT_EMPTY_PATH. The
        // name exists only between this link and the rename below; another
        // save of the same target may take it for a leftover and remove it,
        // so a vanished name is linked again.
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(m_fd.get());
        int err = 0;
        // A new target takes the file under its own name at once: no
        // temporary name exists at any moment. One that existed when the
        // save began is replaced by the rename below without that attempt,
        // which would only fail after taking the folder's lock.
        if (!m_targetExisted &&
            ::linkat(AT_FDCWD, procPath.constData(), m_dir.get(), m_name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            m_committed = true;
            m_fd.reset();
            syncFolder();
            return true;
        }
        if (!m_targetExisted && errno != EEXIST) return fail(errno, QStringLiteral("couldn't be saved"));
        replaced = holdReplaced();
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QByteArray candidate = temporaryPrefix(m_name) + randomSuffix();
            if (::linkat(AT_FDCWD, procPath.constData(), m_dir.get(), candidate.constData(), AT_SYMLINK_FOLLOW) != 0) {
                err = errno;
                if (err == EEXIST) continue;
                return fail(err, QStringLiteral("couldn't be saved"));
            }
            err = moveIntoPlace(candidate);
            if (err == 0)
                break;
            if (err != ENOENT) {
                ::unlinkat(m_dir.get(), candidate.constData(), 0);
                return fail(err, QStringLiteral("couldn't be saved"));
            }
        }
        if (err != 0) return fail(err, QStringLiteral("couldn't be saved"));
    } else {
        replaced = holdReplaced();
        if (const int err = moveIntoPlace(m_tempName); err != 0)
            return fail(err, QStringLiteral("couldn't be saved"));
    }
    m_committed = true;
    m_tempName.clear();
    m_fd.reset();
    syncFolder();
    ReplacedFiles::instance().release(std::move(replaced));
    return true;
}

int AtomicFile::moveIntoPlace(const QByteArray& from) {
    if (!m_sync && ::renameat2(m_dir.get(), from.constData(), m_dir.get(), m_name.constData(), RENAME_EXCHANGE) == 0) {
        // The old file now has the temporary name, which a killed save
        // leaves for the next save of the target to remove, as it removes
        // any temporary; gone already, another save took it for one.
        if (::unlinkat(m_dir.get(), from.constData(), 0) == 0 || errno == ENOENT)
            return 0;
        const int err = errno;
        // What held the target's place was no file (a folder), which a
        // rename would not have replaced either: it goes back.
        ::renameat2(m_dir.get(), from.constData(), m_dir.get(), m_name.constData(), RENAME_EXCHANGE);
        return err;
    }
    // No exchange here (or no target any more): a plain rename.
    return ::renameat(m_dir.get(), from.constData(), m_dir.get(), m_name.constData()) == 0 ? 0 : errno;
}

UniqueFd AtomicFile::holdReplaced() const {
    if (!m_targetExisted)
        return UniqueFd();
    return UniqueFd(::openat(m_dir.get(), m_name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

void AtomicFile::syncFolder() {
    if (!m_sync)
        return;
    if (m_batch)
        m_batch->add(m_dir.get());
    else
        ::fsync(m_dir.get());
}

void SaveBatch::removeLeftovers(int folderFd, const QByteArray& targetName) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) {
        removeStale(folderFd, leftoversIn(folderFd, targetName)); // unknown: looked at now rather than missed
        return;
    }
    std::vector<QByteArray> stale;
    {
        const std::lock_guard lock(m_mutex);
        Folder& folder = m_folders[{st.st_dev, st.st_ino}];
        if (!folder.listed) {
            // Every save's temporary names start with "."; the ones of the
            // targets this batch saves are picked out below, one save at a time.
            for (QByteArray& name : namesStartingWith(folderFd, "."))
                if (name.contains(kTemporaryMarker)) folder.leftovers.push_back(std::move(name));
            folder.listed = true;
            ++m_listings;
        }
        const LeftoverNames names(targetName);
        auto mine = std::stable_partition(folder.leftovers.begin(), folder.leftovers.end(),
                                          [&](const QByteArray& name) { return !names.match(name); });
        stale.assign(std::make_move_iterator(mine), std::make_move_iterator(folder.leftovers.end()));
        folder.leftovers.erase(mine, folder.leftovers.end());
    }
    removeStale(folderFd, stale);
}

size_t SaveBatch::listings() const {
    const std::lock_guard lock(m_mutex);
    return m_listings;
}

void SaveBatch::add(int folderFd) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) {
        ::fsync(folderFd); // unknown: synced now rather than missed
        return;
    }
    const std::lock_guard lock(m_mutex);
    auto& kept = m_pending[{st.st_dev, st.st_ino}];
    if (!kept.valid())
        kept.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!kept.valid())
        ::fsync(folderFd);
}

size_t SaveBatch::sync() {
    std::map<std::pair<dev_t, ino_t>, UniqueFd> folders;
    {
        const std::lock_guard lock(m_mutex);
        folders.swap(m_pending);
    }
    for (auto& [key, fd] : folders)
        ::fsync(fd.get());
    return folders.size();
}

std::optional<FileError> saveAtomically(const QString& target, const QByteArray& data, std::optional<mode_t> mode) {
    AtomicFile file(target, mode);
    if (!file.open() || !file.write(data) || !file.commit()) return file.error();
    return std::nullopt;
}

FileLock::FileLock(const QString& target) {
    const QString lockPath = absoluteClean(target) + QStringLiteral(".lock");
    UniqueFd fd(::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        m_error = errorFor(lockPath, errno, QStringLiteral("couldn't be locked"));
        return;
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            m_error = errorFor(lockPath, errno, QStringLiteral("couldn't be locked"));
            return;
        }
    }
    m_fd = std::move(fd);
}

FileLock::~FileLock() {
    if (m_fd.valid()) ::flock(m_fd.get(), LOCK_UN);
}

std::optional<FileError> exchangeInto(const QString& fresh, const QString& target) {
    const QByteArray from = QFile::encodeName(absoluteClean(fresh));
    const QByteArray to = QFile::encodeName(absoluteClean(target));
    struct stat st;
    if (::lstat(to.constData(), &st) != 0) {
        if (errno != ENOENT)
            return errorFor(target, errno, QStringLiteral("couldn't be replaced"));
        if (::rename(from.constData(), to.constData()) != 0)
            return errorFor(target, errno, QStringLiteral("couldn't be replaced"));
        return std::nullopt;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errorFor(target, errno, QStringLiteral("couldn't be replaced"));
    // No exchange on this file system: two renames, the old one aside under
    // a name beside fresh's.
    const QByteArray aside = from + ".old";
    if (::rename(to.constData(), aside.constData()) != 0)
        return errorFor(target, errno, QStringLiteral("couldn't be replaced"));
    if (::rename(from.constData(), to.constData()) != 0) {
        const int err = errno;
        ::rename(aside.constData(), to.constData());
        return errorFor(target, err, QStringLiteral("couldn't be replaced"));
    }
    ::rename(aside.constData(), from.constData());
    return std::nullopt;
}

namespace {

// Locks the folder fd names; false when another holder has it (wait false)
// or it has been removed meanwhile.
bool holdWorkFolder(int fd, bool wait) {
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0)
        if (errno != EINTR)
            return false;
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace

size_t removeAbandonedWorkFolders(const QString& parent, const QString& prefix) {
    UniqueFd dir(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    const QByteArray start = QFile::encodeName(prefix);
    std::vector<QByteArray> candidates;
    {
        const FolderListing listing = listFolder(UniqueFd(::dup(dir.get())));
        if (!listing) return 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            const QByteArray name(entry->d_name);
            if (name.size() > start.size() && name.startsWith(start)) candidates.push_back(name);
        }
    }
    size_t removed = 0;
    for (const QByteArray& name : candidates) {
        UniqueFd folder(::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        // Held by a live work folder: its lock is taken; free, its holder is gone.
        if (!holdWorkFolder(folder.get(), false)) continue;
        if (!removeTree(parent + QLatin1Char('/') + QFile::decodeName(name))) ++removed;
    }
    return removed;
}

WorkFolder::WorkFolder(const QString& parent, const QString& prefix) {
    removeAbandonedWorkFolders(parent, prefix);
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray name = QFile::encodeName(absoluteClean(parent) + QLatin1Char('/') + prefix) + "XXXXXX";
        if (!::mkdtemp(name.data())) {
            m_error = errorFor(parent, errno, QStringLiteral("has no room for a work folder"));
            return;
        }
        UniqueFd fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A sweep of another start may take the new folder before it is
        // held; then it is gone by the time the lock comes, and another is made.
        if (fd.valid() && holdWorkFolder(fd.get(), true)) {
            m_path = QFile::decodeName(name);
            m_fd = std::move(fd);
            m_error.reset();
            return;
        }
        m_error = errorFor(QFile::decodeName(name), errno, QStringLiteral("couldn't be held"));
    }
}

WorkFolder::~WorkFolder() {
    if (m_fd.valid()) removeTree(m_path);
}

std::optional<FileError> removeTree(const QString& path, std::uint64_t* removed) {
    return removeTree(path, TreeRemovalObserver{}, removed);
}

std::optional<FileError> removeTree(const QString& path, const TreeRemovalObserver& observer, std::uint64_t* removed) {
    if (removed) *removed = 0;
    if (path.isEmpty()) return FileError{ENOENT, QStringLiteral("No path was given.")};
    const QString p = absoluteClean(path);
    if (p == QLatin1String("/")) return FileError{EPERM, QStringLiteral("The root folder can't be removed.")};
    const QFileInfo info(p);
    UniqueFd dir(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return errorFor(p, errno, QStringLiteral("couldn't be removed"));
    RemovalWalk walk{observer};
    const bool ok = walk.removeAt(dir.get(), QFile::encodeName(info.fileName()), QFile::encodeName(p));
    if (removed) *removed = walk.removed;
    if (!ok) return errorFor(p, walk.err, QStringLiteral("couldn't be removed"));
    return std::nullopt;
}

}  // namespace fw
