#include "wraprun/resetPermissions.h"

#include "framework/Parallel.h"
#include "framework/SafeFiles.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>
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

// What one item's reset found and did, for its report.
struct Outcome {
    QString r;
    bool ignored = false;
    bool folder = false; // a folder: its walk and report follow, on the walking thread
    bool changed = false;
    int error = 0;
    mode_t before = 0, after = 0;
};

// Steps 1 to 4 for one item: nothing here reports, so the files of a folder
// can take their turns side by side.
std::optional<Outcome> resetItem(const RunContext& run, const QString& path) {
    Outcome o;
    o.r = run.relativePath(path);
    struct stat st {};
    if (!itemStatus(path, st))
        return std::nullopt;
    if (run.searchIgnoreFiles.contains(o.r)) {
        o.ignored = true;
        return o;
    }
    if (run.letterCaseClashes.contains(o.r) || S_ISLNK(st.st_mode))
        return std::nullopt;
    o.folder = S_ISDIR(st.st_mode);
    const mode_t wanted = (o.folder || run.executableFile.contains(o.r)) ? 0755 : 0644;
    o.before = o.after = st.st_mode & 07777;
    if (o.before != wanted) {
        o.changed = true;
        o.error = changeMode(path, wanted, o.after);
    }
    return o;
}

void report(RunContext& run, const Outcome& o, bool display) {
    if (!o.changed)
        return;
    if (o.error != 0) {
        run.addMessage(RunContext::kPotentialIssue, o.r + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(o.error)));
        return;
    }
    const QString text = o.r + QStringLiteral(", was ") + modeText(o.before) + QStringLiteral(" now ") + modeText(o.after);
    // Losing set-ID bits, or the execute bits of a file the scanner did not
    // list, can break the application: always worth a look.
    QString loss;
    if (o.before & (S_ISUID | S_ISGID))
        loss = QStringLiteral(": set-ID bits removed");
    else if (!o.folder && (o.before & 0111) && !(o.after & 0111))
        loss = QStringLiteral(": execute bits removed");
    if (!loss.isEmpty())
        run.addMessage(RunContext::kPotentialIssue, text + loss);
    else if (display)
        run.addMessage(RunContext::kPermissionCorrected, text);
    else
        run.addLogMessage(text);
}

void resetFolder(RunContext& run, const QString& path, const Outcome& own, bool display);

// Steps 5 and 6 for an item that steps 1 to 4 went through, in its place of
// the walk.
void finish(RunContext& run, const QString& path, const Outcome& o, bool display) {
    if (o.ignored)
        run.addLogMessage(QStringLiteral("Ignored: ") + o.r);
    else if (o.folder)
        resetFolder(run, path, o, display);
    else
        report(run, o, display);
}

// A folder's items are reset side by side (their calls to the file system
// are independent of each other), then finished in the folder's order: a
// folder among them is walked in its place, its own change made before its
// contents are visited and reported after them.
void resetFolder(RunContext& run, const QString& path, const Outcome& own, bool display) {
    const QStringList names = folderItems(path);
    std::vector<std::optional<Outcome>> items(size_t(names.size()));
    auto pathOf = [&](size_t i) { return path + QLatin1Char('/') + names[qsizetype(i)]; };
    auto reset = [&](size_t i) { items[i] = resetItem(run, pathOf(i)); };
    // Threads of their own cost more than a few items' reset.
    constexpr size_t kFewItems = 16;
    if (items.size() < kFewItems)
        for (size_t i = 0; i < items.size(); ++i)
            reset(i);
    else
        fw::forEachParallel(items.size(), reset);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i])
            finish(run, pathOf(i), *items[i], display);
    report(run, own, display);
}

} // namespace

void resetPermissions(RunContext& run, const fw::FileRef& item, bool display) {
    const QString path = item->nativePath();
    if (const std::optional<Outcome> own = resetItem(run, path))
        finish(run, path, *own, display);
}

} // namespace wraprun
