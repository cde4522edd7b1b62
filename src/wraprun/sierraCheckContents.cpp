/*
 * Strips a folder of the copy, then walks it to check what is left. Each call first runs chmod and
 * xattr over its whole subtree, then takes the items in turn: folders are handled by a recursive
 * call, Finder files are collected, and the rest are asked for remaining attributes, links also
 * for a sound target. Failures become messages or log lines in the RunContext and do not stop the
 * walk.
 */
#include "wraprun/sierraCheckContents.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// A link that leads nowhere, into a loop, or to itself is deleted (the link
// alone); a sound link stays, wherever it points.
void checkLink(RunContext& run, const QString& path, const QString& r) {
    // Expects a path that is a link. The comparison comes before stat so that a link to itself
    // gets its own wording: "/a/x" pointing to "x" resolves to "/a/x" again. Otherwise stat
    // follows the link, and its errno text tells a missing target from a loop.
    const QFileInfo info(path);
    const QString resolved = info.symLinkTarget();
    QString reason;
    struct stat st {};
    if (resolved.compare(path, Qt::CaseInsensitive) == 0)
        reason = QStringLiteral("Refers to itself");
    else if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (reason.isEmpty())
        return;
    run.addLogMessage(QStringLiteral("Symlink Error: ") + reason + QLatin1Char(' ') + quoted(r) + QStringLiteral(" -> ")
                      + quoted(resolved) + QLatin1Char('.'));
    QFile::remove(path);
    // Whether the link is really gone decides the message, not the result of remove.
    if (!itemStatus(path, st)) {
        run.addMessage(RunContext::kPotentialIssue, QStringLiteral("Broken Symlink deleted: ") + r);
        run.addMessage(RunContext::kRemovedFile, r);
    } else {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Symlink is broken and can't be deleted. ") + quoted(r) + QLatin1Char('.'));
    }
}
} // namespace

void sierraCheckContents(RunContext& run, const fw::FileRef& folder) {
    const QString path = folder->nativePath();
    const QStringList items = folderItems(path);
    QStringList toDelete;
    // Has to run before the items are examined: the loop reports attributes that are still there,
    // which means something only after the clearing.
    const ToolRun acl = runTool(QStringLiteral("/bin/chmod"), {QStringLiteral("-RN"), path});
    if (acl.exitCode != 0)
        run.addMessage(RunContext::kCriticalError, QStringLiteral("chmod Error: ") + acl.output);
    const ToolRun attrs = runTool(QStringLiteral("/usr/bin/xattr"), {QStringLiteral("-crs"), path});
    if (attrs.exitCode != 0)
        run.addMessage(RunContext::kCriticalError, QStringLiteral("xattr Error: ") + attrs.output);

    for (qsizetype n = 0; n < items.size(); ++n) {
        const QString itemPath = path + QLatin1Char('/') + items.at(n);
        struct stat st {};
        if (!itemStatus(itemPath, st)) {
            run.addLogMessage(QStringLiteral("Item ") + QString::number(n + 1) + QStringLiteral(" of ") + folder->name()
                              + QStringLiteral(" is NIL"));
            continue;
        }
        const QString r = run.relativePath(itemPath);
        // The status is that of the item itself, so a link to a folder is not entered but goes on
        // to the link check. A folder named ".DS_Store" is walked here, not deleted.
        if (S_ISDIR(st.st_mode)) {
            sierraCheckContents(run, fw::FileHandle::make(itemPath));
            continue;
        }
        if (items.at(n).compare(QStringLiteral(".DS_Store"), Qt::CaseInsensitive) == 0) {
            toDelete.append(itemPath);
            run.addLogMessage(r + QStringLiteral(" - marked for deletion."));
            continue;
        }
        // Without the clearing option the tool lists attribute names, so output here means
        // something survived. A tool that fails says nothing about the item and is only logged.
        const ToolRun left = runTool(QStringLiteral("/usr/bin/xattr"), {QStringLiteral("-s"), itemPath});
        if (left.missing || left.exitCode != 0) {
            run.addLogMessage(r + QStringLiteral(" xattr error: ") + QString::number(left.exitCode) + QLatin1Char(' ')
                              + left.output);
        } else if (!left.output.isEmpty()) {
            run.addLogMessage(r + QStringLiteral(" xattr: ") + left.output);
            run.addMessage(RunContext::kPotentialIssue, r + QStringLiteral(" - contains xattrs when it shouldn't."));
        }
        // Comes last because checkLink may delete the item.
        if (S_ISLNK(st.st_mode))
            checkLink(run, itemPath, r);
    }
    // The list belongs to this call, so a subfolder's Finder files are gone before its parent goes
    // on. Only a file still present afterwards is reported as an issue.
    for (const QString& itemPath : toDelete) {
        QFile::remove(itemPath);
        struct stat st {};
        if (itemStatus(itemPath, st))
            run.addMessage(RunContext::kPotentialIssue, run.relativePath(itemPath) + QStringLiteral(" - FAILED to delete."));
    }
}

} // namespace wraprun
