/*
 * Answers three questions about a file or program: what its volume supports, whether it is locked,
 * and how many processes run for an application. Each public function at the end calls its probe
 * when one is set and otherwise the matching real function in the unnamed namespace. The real ones
 * ask QStorageInfo, the ACL library, the inode flags and the process list.
 */
#include "macos/VolumeInfo.h"

#include "framework/SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "macos/Workspace.h"

namespace macos {

namespace {

// File systems that keep no symbolic links.
bool linksByType(const QByteArray& type) {
    // The type is lower-cased before the search, so "VFAT" matches too. A type that isn't listed
    // counts as one that keeps links.
    static const QList<QByteArray> without = {"vfat", "msdos", "exfat", "fat", "iso9660", "udf", "fuseblk"};
    return !without.contains(type.toLower());
}

// Asks the file system itself: a folder whose ACL can't be read for lack
// of support has none.
bool aclsSupported(const QString& path) {
    acl_t acl = acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
    // Only an error that means "not supported" answers false. Any other failure, such as a refused
    // access, says nothing against ACLs and answers true.
    if (!acl)
        return errno != ENOTSUP && errno != EOPNOTSUPP;
    acl_free(acl);
    return true;
}

VolumeValues realVolume(const QString& path) {
    VolumeValues values;
    QStorageInfo storage(path);
    // On failure found stays false and both support flags keep their false defaults.
    if (!storage.isValid() || !storage.isReady()) {
        values.error = QStringLiteral("The volume of the item could not be read.");
        return values;
    }
    values.found = true;
    values.volumePath = storage.rootPath();
    values.supportsExtendedSecurity = aclsSupported(path);
    values.supportsSymbolicLinks = linksByType(storage.fileSystemType());
    return values;
}

bool realLocked(const QString& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer. O_NOFOLLOW makes the open
    // of a symbolic link fail, so a link reads as not locked, whatever its target is.
    const fw::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return false;
    int flags = 0;
    // A file system without inode flags fails the call, which also reads as not locked.
    return ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
}

// The process names under which an identifier's application runs here.
QString processName(const QString& bundleIdentifier) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("com.getdropbox.dropbox"), QStringLiteral("dropbox")},
        {QStringLiteral("com.dropbox.tungsten.helper"), QStringLiteral("dropbox")},
    };
    // An unknown identifier yields an empty name, which realRunning takes as nothing more to
    // count.
    return names.value(bundleIdentifier.toLower());
}

int realRunning(const QString& bundleIdentifier) {
    int count = NSWorkspace::processesOfBundleIdentifier(bundleIdentifier);
    // Programs that run outside a bundle, by the name of their program.
    const QString wanted = processName(bundleIdentifier);
    if (wanted.isEmpty())
        return count;
    for (const RunningProcess& process : runningProcesses())
        if (process.name == wanted)
            ++count;
    return count;
}

} // namespace

VolumeProbes& volumeProbes() {
    static VolumeProbes probes;
    return probes;
}

VolumeValues volumeValues(const QString& path) {
    return volumeProbes().volume ? volumeProbes().volume(path) : realVolume(path);
}
bool isLocked(const QString& path) { return volumeProbes().locked ? volumeProbes().locked(path) : realLocked(path); }
int runningApplicationsWithBundleIdentifier(const QString& bundleIdentifier) {
    return volumeProbes().running ? volumeProbes().running(bundleIdentifier) : realRunning(bundleIdentifier);
}

} // namespace macos
