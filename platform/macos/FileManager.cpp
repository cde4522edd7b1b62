/*
 * Copies, removes and looks up items on disk, largely through POSIX calls, and reports failures as
 * Cocoa-style NSError objects. A copy passes from copyItemAtURL to copyItemAtPath, which checks
 * both paths before copyTree walks the source and hands regular files to copyFile. Those helpers
 * only pass an errno value back through err; copyItemAtPath turns it into an NSError and takes
 * away a partial copy. The manager's methods share no state beyond the file system itself.
 */
#include "macos/FileManager.h"

#include "framework/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace macos {

MACOS_DEFINE_CLASS(NSFileManager, Object, "defaultManager", "removeItemAtPath:error:", "copyItemAtURL:toURL:error:",
                   "copyItemAtPath:toPath:error:", "fileExistsAtPath:", "fileExistsAtPath:isDirectory:",
                   "URLsForDirectory:inDomains:")

namespace {

constexpr int64_t kNoSuchFile = 4;
constexpr int64_t kWriteUnknown = 512;
constexpr int64_t kWriteNoPermission = 513;
constexpr int64_t kWriteFileExists = 516;

QString quoted(const QString& s) { return QStringLiteral("\u201c") + s + QStringLiteral("\u201d"); }
QByteArray local(const QString& path) { return QFile::encodeName(path); }
QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

// Always returns false, so that a caller can report and leave in one statement; a null out drops
// the details.
bool fail(NSError** out, int64_t code, const QString& text) {
    if (out)
        *out = NSError::error(NSCocoaErrorDomain, code, text);
    return false;
}

// ENOTDIR counts as a missing file because some parent in the path is not a folder. Errors outside
// both groups, such as ENOSPC, become the unknown write error.
int64_t codeForErrno(int err) {
    if (err == ENOENT || err == ENOTDIR)
        return kNoSuchFile;
    if (err == EACCES || err == EPERM || err == EROFS)
        return kWriteNoPermission;
    return kWriteUnknown;
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Cleaning works on the text alone: "/a/./b/" becomes "/a/b". Dropping the trailing slash matters
// for links, since lstat on "link/" would look at the folder behind the link.
QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool copyFile(const QString& src, const QString& dst, const struct stat& st, int& err) {
    // The source was a regular file when it was looked at; the checked open
    // makes sure it still is, so a pipe swapped in can't block the copy.
    fw::CheckedOpen opened = fw::openRegularFile(src, fw::FinalLink::Refuse);
    if (opened.error) {
        // An error without a code still has to leave a non-zero errno value for the caller to
        // translate.
        err = opened.error->code ? opened.error->code : EINVAL;
        return false;
    }
    const fw::UniqueFd in = std::move(opened.fd);
    // O_EXCL refuses a destination that appeared since the caller's check, even a dangling link.
    // Mode 0600 keeps the contents private to the owner until the final permissions are set below.
    fw::UniqueFd out(::open(local(dst).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) {
        err = errno;
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = fw::readFully(in.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 || !fw::writeFully(out.get(), buffer, size_t(n))) {
            err = errno;
            ok = false;
            break;
        }
    }
    if (ok) {
        // Set after the last write, because writing would move the modification time again. The
        // mask drops the file type bits: 0100644 becomes 0644.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0) {
            err = errno;
            ok = false;
        }
    }
    // Closing can report a delayed write error, so it counts as a failed copy. An earlier error is
    // kept in err, being the first cause.
    if (const int code = out.close(); code != 0 && ok) {
        err = code;
        ok = false;
    }
    return ok;
}

// Copies one item and, for a folder, calls itself for each entry. It uses lstat so that a link is
// recreated rather than followed, which also keeps linked folders from being walked. On false, err
// holds the cause and whatever was already made stays behind for copyItemAtPath to remove.
bool copyTree(const QString& src, const QString& dst, int& err) {
    struct stat st {};
    if (::lstat(local(src).constData(), &st) != 0) {
        err = errno;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is the length of its target, but some file systems report 0, hence the
        // fallback. readlink writes no terminator, so a 10-byte target gets an 11-byte buffer.
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(local(src).constData(), target.data(), target.size() - 1);
        if (n < 0) {
            err = errno;
            return false;
        }
        target[size_t(n)] = '\0';
        if (::symlink(target.data(), local(dst).constData()) != 0) {
            err = errno;
            return false;
        }
        return true;
    }
    if (S_ISREG(st.st_mode))
        return copyFile(src, dst, st, err);
    if (!S_ISDIR(st.st_mode)) {
        err = ENOTSUP; // sockets, devices and pipes are not copied
        return false;
    }
    // mkdir fails on an existing folder, so a copy never merges into one. The owner's full access
    // lets the entries be created whatever the source's mode.
    if (::mkdir(local(dst).constData(), 0700) != 0) {
        err = errno;
        return false;
    }
    DIR* d = ::opendir(local(src).constData());
    if (!d) {
        err = errno;
        return false;
    }
    // The names are gathered and the folder closed before descending, so a deep tree doesn't hold
    // one open descriptor per level.
    std::vector<QByteArray> names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const QByteArray& n : names) {
        const QString name = QFile::decodeName(n);
        if (!copyTree(src + QLatin1Char('/') + name, dst + QLatin1Char('/') + name, err))
            return false;
    }
    // Permissions last, so that a read-only folder can still be filled.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // The times wait until here too, since every entry created in the folder changes its
    // modification time.
    if (::chmod(local(dst).constData(), st.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, local(dst).constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// canonicalFilePath is empty for a path that doesn't exist; the path then stands as given.
QString realPathOf(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

NSFileManager* NSFileManager::defaultManager() {
    static NSFileManager* shared = new NSFileManager(); // never released
    return shared;
}

bool NSFileManager::removeItemAtPath(const QString& path, NSError** error) const {
    if (path.isEmpty())
        return fail(error, kNoSuchFile, QStringLiteral("No path was given."));
    // A failure without an errno value is reported as a permission error.
    if (const auto failure = fw::removeTree(absoluteClean(path)))
        return fail(error, failure->code ? codeForErrno(failure->code) : kWriteNoPermission, failure->message);
    return true;
}

bool NSFileManager::copyItemAtURL(const NSURL* source, const NSURL* destination, NSError** error) const {
    if (!source || !destination || !source->isFileURL() || !destination->isFileURL())
        return fail(error, kWriteUnknown, QStringLiteral("Only file URLs can be copied."));
    return copyItemAtPath(source->path(), destination->path(), error);
}

bool NSFileManager::copyItemAtPath(const QString& source, const QString& destination, NSError** error) const {
    if (source.isEmpty() || destination.isEmpty())
        return fail(error, kNoSuchFile, QStringLiteral("No path was given."));
    const QString src = absoluteClean(source);
    const QString dst = absoluteClean(destination);
    struct stat st {};
    if (::lstat(local(src).constData(), &st) != 0)
        return fail(error, kNoSuchFile, QStringLiteral("The file %1 does not exist.").arg(quoted(nameOf(src))));
    // lstat makes a dangling link at the destination count as an existing item.
    if (::lstat(local(dst).constData(), &st) == 0)
        return fail(error, kWriteFileExists,
                    QStringLiteral("%1 couldn't be copied to %2 because an item with the same name already exists.")
                        .arg(quoted(nameOf(src)), quoted(QFileInfo(QFileInfo(dst).path()).fileName())));
    // Links are resolved so that a destination reached through one is still recognised as lying
    // inside the source. The destination doesn't exist yet, so its parent is resolved and the name
    // added. The slash matters: for source /a/b, /a/b/c is refused but /a/bc is allowed. Without
    // this check copyTree would find its own new folder among the source's entries and descend
    // without end.
    const QString realSrc = realPathOf(src);
    const QString realDst = realPathOf(QFileInfo(dst).path()) + QLatin1Char('/') + nameOf(dst);
    if (realDst.startsWith(realSrc + QLatin1Char('/')))
        return fail(error, kWriteUnknown,
                    QStringLiteral("%1 can't be copied into itself.").arg(quoted(nameOf(src))));
    int err = 0;
    if (!copyTree(src, dst, err)) {
        // Take away what was made of the copy; the destination didn't exist before.
        NSError* ignored = nullptr;
        // The error of the clean-up is dropped, so the caller learns why the copy failed.
        if (::lstat(local(dst).constData(), &st) == 0)
            removeItemAtPath(dst, &ignored);
        return fail(error, codeForErrno(err),
                    QStringLiteral("%1 couldn't be copied: %2").arg(quoted(nameOf(src)), errnoText(err)));
    }
    return true;
}

bool NSFileManager::fileExistsAtPath(const QString& path, bool* isDirectory) const {
    struct stat st {};
    const bool exists = !path.isEmpty() && ::stat(local(path).constData(), &st) == 0;
    if (isDirectory)
        *isDirectory = exists && S_ISDIR(st.st_mode);
    return exists;
}

NSArray* NSFileManager::URLsForDirectory(uint64_t directory, uint64_t domainMask) const {
    NSMutableArray* out = NSMutableArray::array();
    if (!(domainMask & NSUserDomainMask))
        return out;
    // The Generic locations used below carry no application name, so they give the user's shared
    // base folders.
    const auto place = [](QStandardPaths::StandardLocation l) { return QStandardPaths::writableLocation(l); };
    QString path;
    switch (directory) {
    case NSApplicationDirectory:
        path = QDir::homePath() + QStringLiteral("/Applications");
        break;
    case NSDocumentDirectory:
        path = place(QStandardPaths::DocumentsLocation);
        break;
    case NSAutosavedInformationDirectory:
        path = place(QStandardPaths::GenericDataLocation) + QStringLiteral("/Autosave Information");
        break;
    case NSDesktopDirectory:
        path = place(QStandardPaths::DesktopLocation);
        break;
    case NSCachesDirectory:
        path = place(QStandardPaths::GenericCacheLocation);
        break;
    case NSApplicationSupportDirectory:
        path = place(QStandardPaths::GenericDataLocation);
        break;
    case NSDownloadsDirectory:
        path = place(QStandardPaths::DownloadLocation);
        break;
    case NSTrashDirectory: // the freedesktop home trash
        path = place(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
        break;
    default:
        break;
    }
    if (!path.isEmpty())
        out->addObject(NSURL::fileURLWithPath(path, true));
    return out;
}

QString NSUserName() {
    // Looks up the effective user. getpwuid returns static storage that a later call may
    // overwrite, so the name is converted at once.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace macos
