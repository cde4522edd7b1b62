// The three ways the program and its tools touch outside files safely. Every
// module uses these rather than a variant of its own:
// - checked open: never blocks on a pipe, socket or device, follows a final
//   link only when the caller says so, and bounds what it reads;
// - atomic save: the new content goes beside the target and is renamed over
//   it when complete, never written through a link, and a killed process
//   leaves no temporary file behind;
// - tree removal: walks with folder descriptors and removes relative to
//   them, so a link swapped in during the walk can't lead outside.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "framework/Descriptors.h"
#include "framework/Expected.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class SaveBatchTest;

namespace fw {


// An open folder listing for readdir; closing it closes its descriptor.
struct FolderListingClose {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using FolderListing = std::unique_ptr<DIR, FolderListingClose>;
// The listing of the folder that fd names, which it takes over (closed
// when no listing can be made: nullptr).
FolderListing listFolder(UniqueFd fd);


// What went wrong with a file: the platform layer's one error type.
using FileError = Error;

enum class FinalLink { Follow, Refuse };

// Opens path for reading. Refuses (with a FileError) what fstat shows is not
// a regular file, and a final symbolic link when link is Refuse. The
// descriptor is blocking again once it is known to be a regular file.
struct CheckedOpen {
    UniqueFd fd;
    qint64 size = 0;
    std::optional<FileError> error;
};
CheckedOpen openRegularFile(const QString& path, FinalLink link = FinalLink::Follow);
// The same for a path in its native bytes, for tools that carry names which
// need not be valid in the locale's encoding.
CheckedOpen openNativeRegularFile(const QByteArray& nativePath, FinalLink link = FinalLink::Follow);

// Appends data to path in one write, creating it (mode 0644 less the umask)
// when missing. Never through a final link, and only to a regular file: a
// pipe or device is refused without blocking. The error when it failed.
std::optional<FileError> appendToRegularFile(const QString& path, const QByteArray& data);

// Reads a whole regular file of at most maxBytes.
struct CheckedRead {
    QByteArray data;
    std::optional<FileError> error;
};
CheckedRead readRegularFile(const QString& path, qint64 maxBytes, FinalLink link = FinalLink::Follow);

// The saves of one call that replaces many files: each folder is searched
// for leftovers of killed saves once, before its first save, rather than at
// every save (a folder of n files would be listed n times), and synced once,
// when the saves are done, rather than after each file. Safe to share
// between threads.
class SaveBatch {
public:
    SaveBatch() = default;
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;
    ~SaveBatch() { sync(); }

    // Removes the leftovers of earlier saves of the target named targetName
    // from the folder that folderFd names, as found when the batch first
    // looked into that folder.
    void removeLeftovers(int folderFd, const QByteArray& targetName);
    // Keeps the folder open fd names (once per folder) until sync().
    void add(int folderFd);
    // Syncs every folder added since the last sync; how many there were.
    size_t sync();

private:
    friend class ::SaveBatchTest;
    // How many times the batch listed a folder.
    size_t listings() const;

    struct Folder {
        bool listed = false;
        std::vector<QByteArray> leftovers; // temporary names not yet removed
    };
    mutable std::mutex m_mutex;
    std::map<std::pair<dev_t, ino_t>, Folder> m_folders;
    std::map<std::pair<dev_t, ino_t>, UniqueFd> m_pending;
    size_t m_listings = 0;
};

// Writes a new file that replaces target only on commit(). Until then the
// content lives in an anonymous file (O_TMPFILE) of the target's folder, or,
// where the file system has none, under a recognisable temporary name that
// the next save of the same target removes. A target that is a symbolic link
// is replaced as a link: the file it points to is never written.
class AtomicFile {
public:
    // mode: the new file's permission bits; by default the existing target's
    // (when it is a regular file), else 0666 less the umask.
    explicit AtomicFile(QString target, std::optional<mode_t> mode = std::nullopt);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();  // discards what was not committed

    // Opens the temporary file; false (see error()) when that fails.
    bool open();
    bool write(const char* data, size_t size);
    bool write(const QByteArray& data) { return write(data.constData(), size_t(data.size())); }
    // Syncs the file's data, sets the mode, renames over the target and
    // syncs the folder: only what this save wrote, never the whole file
    // system, so other processes' writes never hold it up.
    bool commit();
    // Makes the save one of batch, which must outlive the commit: open()
    // takes the folder's leftovers from the batch's one listing, and commit()
    // leaves the folder's sync to the batch (the file's own data is still
    // synced by commit()). Called before open().
    void joinBatch(SaveBatch* batch) { m_batch = batch; }
    // Replaces the target without syncing the file or its folder: after a
    // crash of the process the target is the old file or the new one, and
    // only a crash of the system may lose the new one. For files a tool
    // rewrites in place (a signed executable) rather than what the user keeps.
    void skipSync() { m_sync = false; }

    int fd() const { return m_fd.get(); }
    const std::optional<FileError>& error() const { return m_error; }

private:
    bool fail(int code, const QString& what);
    void discard();
    void syncFolder();
    // The file a rename is about to replace, held open across it: the
    // kernel frees a replaced file's blocks when its last reference goes,
    // and the rename's own reference goes while the folder is still locked
    // (with online discard that waits for the device), holding up every
    // other save into the folder. After the folder's sync it goes to a
    // thread that closes replaced files, so that the save does not wait for
    // the freeing either.
    UniqueFd holdReplaced() const;
    // Puts the file named `from` in the folder in the target's place: 0 or
    // the errno. A save without a sync swaps the two names and removes the
    // old file's: renamed over a file, ext4 starts writing the new one back
    // within the rename, with the folder locked (its guard for files
    // replaced without a sync), and every other save into the folder waits.
    int moveIntoPlace(const QByteArray& from);

    QString m_target;
    std::optional<mode_t> m_mode;
    UniqueFd m_dir;
    UniqueFd m_fd;
    QByteArray m_name;      // the target's name inside its folder
    QByteArray m_tempName;  // a named temporary file, when there is one
    bool m_anonymous = false;
    bool m_committed = false;
    bool m_targetExisted = false;
    SaveBatch* m_batch = nullptr;
    bool m_sync = true;
    std::optional<FileError> m_error;
};

// Writes data to target atomically; the error when it failed.
std::optional<FileError> saveAtomically(const QString& target, const QByteArray& data,
                                        std::optional<mode_t> mode = std::nullopt);

// The prefix of the named temporary files of target's saves, for tools and
// tests that look for leftovers: "." + 16 hexadecimal digits drawn from the
// target's name + ".tmp-crateloom-". Its length is the same for every
// target, so a name of the longest length a folder takes still has a
// temporary beside it.
QByteArray temporaryPrefix(const QByteArray& targetName);

// Whether name is that of a save's temporary file (of this form, or of the
// earlier one that held the target's whole name): what a killed save left.
// Walks that seal or copy a tree pass such files by rather than take them
// for content.
bool isSaveTemporary(QByteArrayView name);

// Removes path, a save's leftover: only a regular file whose name is a
// save's temporary, never through a link. A path that is gone already is
// no error.
std::optional<FileError> removeSaveLeftover(const QString& path);

// Holds an exclusive advisory lock (flock) on "<target>.lock", a file beside
// target, for a read-modify-write of target: every writer of one file (the
// program and the tools alike) takes it, so no write is lost. Blocks until
// the lock is free.
class FileLock {
public:
    explicit FileLock(const QString& target);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();  // releases the lock
    bool locked() const { return m_fd.valid(); }
    const std::optional<FileError>& error() const { return m_error; }

private:
    UniqueFd m_fd;
    std::optional<FileError> m_error;
};

// Puts fresh in target's place in one step: the two are exchanged
// (renameat2 with RENAME_EXCHANGE), so target always names a whole entry,
// the old or the new. Where the file system can't exchange, target is
// renamed aside and fresh renamed in, the old one put back when that fails.
// A missing target is simply replaced. On success what was at target (if
// anything) lies at fresh's path, for the caller to remove.
std::optional<FileError> exchangeInto(const QString& fresh, const QString& target);

// A private folder for one piece of work, "<prefix>XXXXXX" in parent, held
// (an advisory lock on the folder itself) while the object lives and then
// removed with whatever lies at its path. A killed holder leaves the folder
// unlocked: the next work folder of the same prefix and parent removes such
// folders of this user's before it is made.
class WorkFolder {
public:
    WorkFolder(const QString& parent, const QString& prefix);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    bool valid() const { return m_fd.valid(); }
    const std::optional<FileError>& error() const { return m_error; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
    UniqueFd m_fd;
    std::optional<FileError> m_error;
};

// Removes the folders "<prefix>*" in parent that belong to this user and
// that no live work folder holds; how many went.
size_t removeAbandonedWorkFolders(const QString& parent, const QString& prefix);

// Removes path and, for a folder, everything in it, never following a link
// (a link is removed as itself). removed counts the entries removed.
std::optional<FileError> removeTree(const QString& path, std::uint64_t* removed = nullptr);

// One entry that a removal walk meets, as it lies (not followed). parentFd
// and name reach it for a look before it goes; both are valid only during
// the call that receives the entry.
struct TreeEntry {
    QString path;
    struct stat st;
    int parentFd;
    const char* name;
};

// What a caller of removeTree hears and decides along the walk.
struct TreeRemovalObserver {
    // Past a failure, go on removing what can be removed; what can't, stays.
    bool keepGoing = false;
    // Before an entry goes (for a folder: before its content).
    std::function<void(const TreeEntry&)> removing;
    // After each attempt: err is 0 when the entry went, else its errno.
    std::function<void(const TreeEntry&, int err)> removed;
};
std::optional<FileError> removeTree(const QString& path, const TreeRemovalObserver& observer,
                                    std::uint64_t* removed = nullptr);

}  // namespace fw
