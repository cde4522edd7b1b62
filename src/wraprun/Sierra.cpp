/*
 * Cleans a folder tree depth first and returns the log as one text. For each folder the two
 * recursive tool runs come first, then a walk over its items, and the marked deletions last. A
 * failing tool or deletion only adds a log line, so the caller learns of it from the text alone.
 */
#include "wraprun/Sierra.h"

#include <QFile>
#include <QStringList>

#include "document/SigningServices.h"
#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
} // namespace

QString cleanContents(const fw::FileRef& folder) {
    const QString path = folder->nativePath();
    const QStringList items = folderItems(path);
    QStringList log{QStringLiteral("Checking folder ") + quoted(folder->name()) + QLatin1Char('.')};
    QStringList toDelete;

    const ToolRun acl = runTool(QStringLiteral("/bin/chmod"), {QStringLiteral("-RN"), path});
    if (acl.exitCode != 0)
        log.append(QStringLiteral("chmod Error: ") + acl.output);
    // With -s, xattr acts on a symbolic link itself and leaves the link's target alone.
    const ToolRun attrs = runTool(QStringLiteral("/usr/bin/xattr"), {QStringLiteral("-crs"), path});
    if (attrs.exitCode != 0)
        log.append(QStringLiteral("xattr Error: ") + attrs.output);

    for (qsizetype n = 0; n < items.size(); ++n) {
        const QString itemPath = path + QLatin1Char('/') + items.at(n);
        struct stat st {};
        // An item whose status cannot be read is logged by its position counted from 1, then
        // skipped.
        if (!itemStatus(itemPath, st)) {
            log.append(QStringLiteral("Item ") + QString::number(n + 1) + QStringLiteral(" is NIL"));
            continue;
        }
        const fw::FileRef item = fw::FileHandle::make(itemPath);
        // A subfolder goes through the whole function, tool runs included, and its log joins this
        // one as a block.
        if (S_ISDIR(st.st_mode)) {
            log.append(cleanContents(item));
            continue;
        }
        if (items.at(n).compare(QStringLiteral(".DS_Store"), Qt::CaseInsensitive) == 0) {
            toDelete.append(itemPath);
            log.append(quoted(items.at(n)) + QStringLiteral(" marked for deletion."));
            continue;
        }
        // Given only a path, xattr lists attribute names, so output here means something survived
        // the clearing above.
        const ToolRun left = runTool(QStringLiteral("/usr/bin/xattr"), {itemPath});
        if (!left.missing && !left.output.isEmpty())
            log.append(quoted(items.at(n)) + QStringLiteral(" contains xattrs."));
    }

    for (const QString& itemPath : toDelete) {
        QFile::remove(itemPath);
        struct stat st {};
        const QString name = quoted(fw::FileHandle(itemPath).name());
        // Success is judged by looking for the item again, not by the result of the removal.
        log.append(itemStatus(itemPath, st) ? QStringLiteral("Failed to delete ") + name + QLatin1Char('.')
                                            : QStringLiteral("Deleted ") + name + QLatin1Char('.'));
    }
    return log.join(QLatin1Char('\n'));
}

void registerSigningHooks() { ::Sierra::registerCleaner(&cleanContents); }

} // namespace wraprun
