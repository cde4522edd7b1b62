#include "wraprun/resetPermissions.h"

#include "framework/SafeFiles.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
QString modeText(mode_t mode) { return QString::number(mode & 07777, 8); }

// Changes the mode of the very item that was looked at: it is opened without
// following a link and changed through its descriptor's /proc name, so a link
// swapped in meanwhile is refused rather than followed. 0 or an errno.
int changeMode(const QString& path, mode_t wanted, mode_t& after) {
    const fw::UniqueFd owned(::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!owned.valid())
        return errno;
    const int fd = owned.get();
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISLNK(st.st_mode))
        error = ELOOP;
    else if (::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), wanted) != 0)
        error = errno;
    else if (::fstat(fd, &st) == 0)
        after = st.st_mode;
    return error;
}
} // namespace

void resetPermissions(RunContext& run, const fw::FileRef& item, bool display) {
    const QString path = item->nativePath();
    const QString r = run.relativePath(path);
    struct stat st {};
    if (!itemStatus(path, st))
        return;
    if (run.searchIgnoreFiles.contains(r)) {
        run.addLogMessage(QStringLiteral("Ignored: ") + r);
        return;
    }
    if (run.letterCaseClashes.contains(r))
        return;
    if (S_ISLNK(st.st_mode))
        return;
    const bool folder = S_ISDIR(st.st_mode);
    const mode_t wanted = (folder || run.executableFile.contains(r)) ? 0755 : 0644;
    const mode_t before = st.st_mode & 07777;
    bool changed = false;
    int error = 0;
    mode_t after = before;
    if (before != wanted) {
        changed = true;
        error = changeMode(path, wanted, after);
    }
    if (folder)
        for (const QString& name : folderItems(path))
            resetPermissions(run, fw::FileHandle::make(path + QLatin1Char('/') + name), display);
    if (!changed)
        return;
    if (error != 0) {
        run.addMessage(RunContext::kPotentialIssue, r + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    const QString text = r + QStringLiteral(", was ") + modeText(before) + QStringLiteral(" now ") + modeText(after);
    // Losing set-ID bits, or the execute bits of a file the scanner did not
    // list, can break the application: always worth a look.
    QString loss;
    if (before & (S_ISUID | S_ISGID))
        loss = QStringLiteral(": set-ID bits removed");
    else if (!folder && (before & 0111) && !(after & 0111))
        loss = QStringLiteral(": execute bits removed");
    if (!loss.isEmpty())
        run.addMessage(RunContext::kPotentialIssue, text + loss);
    else if (display)
        run.addMessage(RunContext::kPermissionCorrected, text);
    else
        run.addLogMessage(text);
}

} // namespace wraprun
