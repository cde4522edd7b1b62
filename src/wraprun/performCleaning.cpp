/*
 * Walks the copy depth first and decides for each item whether it goes. A call never deletes its
 * own item: it answers true, and the call for the enclosing folder collects such children and
 * deletes them once its loop is over. The caller of the outermost call therefore has to act on a
 * true result itself. The rules and lists come from the RunContext, which also takes the messages
 * and the bytes recovered. Framework repair and UUID injection change items that stay.
 */
#include "wraprun/performCleaning.h"

#include <QFile>

#include "executables/MachO.h"
#include "framework/SafeFiles.h"
#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
// Bytes of the item and, for a real folder, of everything inside it.
quint64 sizeOf(const QString& path) {
    // A folder of two files with 100 and 50 bytes and a link counts 150: links and special files
    // add nothing, nor does an item whose status can't be read.
    struct stat st {};
    if (!itemStatus(path, st))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? quint64(st.st_size) : 0;
    quint64 total = 0;
    for (const QString& name : folderItems(path))
        total += sizeOf(path + QLatin1Char('/') + name);
    return total;
}

// Success for a folder is judged by looking again after removeTree, so a tree that is only partly
// removed counts as a failure. An item already gone gives false as well.
bool removeItem(const QString& path) {
    struct stat st {};
    if (!itemStatus(path, st))
        return false;
    if (S_ISDIR(st.st_mode)) {
        fw::removeTree(path);
        return !itemStatus(path, st);
    }
    return QFile::remove(path);
}
// The copy's file as the findings promised it: with a UUID derived from its
// content, in the free room after its load commands.
void injectUUID(RunContext& run, const fw::FileRef& item, const QString& relativePath) {
    // A status of 1 leaves the file untouched and unreported. A failed injection is only a
    // potential issue, and the file stays in the copy.
    MachO executable = MachO::readfile(item);
    if (executable.UUIDStatus == 1)
        return;
    if (executable.InstallUUID())
        run.addMessage(RunContext::kAutoFix, relativePath + QStringLiteral("  -UUID injected"));
    else
        run.addMessage(RunContext::kPotentialIssue, QStringLiteral("Unable to inject a UUID into ") + relativePath +
                                                        QStringLiteral(": ") + executable.Error);
}
} // namespace

// The rules are tried in order and the first match decides. True ends the visit at once, so a
// matching folder is deleted whole, without its contents being tested one by one.
bool performCleaning(RunContext& run, const fw::FileRef& item) {
    const QString path = item->nativePath();
    const QString r = run.relativePath(path);
    const QString name = item->name();
    // Comes before the removal rules, so an item that is both ignored and selected for removal
    // stays. For an ignored folder the return also keeps the walk out of its contents.
    if (run.searchIgnoreFiles.contains(r)) {
        run.addLogMessage(QStringLiteral("Cleaning Ignored: ") + r);
        return false;
    }
    if (run.letterCaseClashes.contains(r))
        return false;
    if (run.userSelectedFilesToRemove.contains(r)) {
        run.addMessage(RunContext::kRemovedFile, r + QStringLiteral("  -removed as specified"));
        return true;
    }
    // "base.lproj" stays even when it is in the list of languages to clean.
    if (name.endsWith(QStringLiteral(".lproj"), Qt::CaseInsensitive) && !run.cleanTheseLanguages.isEmpty()
        && name.compare(QStringLiteral("base.lproj"), Qt::CaseInsensitive) != 0 && run.cleanLanguages
        && run.cleanTheseLanguages.contains(name)) {
        run.addMessage(RunContext::kRemovedFile, r + QStringLiteral("  -removed language"));
        return true;
    }
    // The second test keeps an empty entry in searchExtensions from matching names that have no
    // extension.
    if (run.searchExtensions.contains(nameExtension(name)) && !nameExtension(name).isEmpty()) {
        run.addMessage(RunContext::kRemovedFile, r + QStringLiteral("  -removed via extension"));
        return true;
    }
    // The old signature folder goes only when run.codesignature is set; otherwise it is walked
    // like other folders.
    if (name.compare(QStringLiteral("_CodeSignature"), Qt::CaseInsensitive) == 0 && !run.codesignature.isEmpty()) {
        run.addMessage(RunContext::kRemovedFile, r);
        return true;
    }
    // The rules above need only the name and the path, so they also hold for links and for items
    // whose status can't be read. What follows depends on the kind of item.
    struct stat st {};
    if (!itemStatus(path, st))
        return false;
    if (S_ISREG(st.st_mode) && run.injectUUIDFiles.contains(r)) {
        injectUUID(run, item, r);
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return false;

    QStringList removal;
    const QStringList children = folderItems(path);
    if (const ExecutableTable::Entry* entry = run.executableFile.find(r)) {
        if (nameExtension(name).compare(QStringLiteral("framework"), Qt::CaseInsensitive) == 0) {
            // Status 2 is only reported. Status 1 is repaired when a repair function is set, and a
            // result of 2 from it means failure; its text is logged in both cases, with line
            // breaks turned into ", " to keep it in one entry.
            if (entry->bundleStatus == 2) {
                run.addMessage(RunContext::kCriticalError, QStringLiteral("Unable to fix the framework \"") + name
                                                  + QStringLiteral("\"."));
            } else if (entry->bundleStatus == 1 && run.repairFramework) {
                QString text;
                if (run.repairFramework(item, text) == 2)
                    run.addMessage(RunContext::kCriticalError, QStringLiteral("Failed to fix the framework \"") + r
                                                      + QStringLiteral("\"."));
                else
                    run.addMessage(RunContext::kAutoFix, r);
                run.addLogMessage(text.replace(QLatin1Char('\n'), QStringLiteral(", ")));
            }
        } else if (children.contains(QStringLiteral("Contents"))) {
            // Only a bundle laid out with a Contents folder has a root to tidy;
            // what the user chose to ignore stays.
            for (const QString& child : children) {
                const QString childR = r + QLatin1Char('/') + child;
                if (child == QLatin1String("Contents") || run.searchIgnoreFiles.contains(childR)
                    || run.letterCaseClashes.contains(childR))
                    continue;
                // Two messages on purpose: one lists the stray among the automatic fixes, the
                // other among the removed files. The deletion itself waits for the loop at the
                // end.
                run.addMessage(RunContext::kAutoFix, childR + QStringLiteral("  -will be removed, in bundle root!"));
                run.addMessage(RunContext::kRemovedFile, childR + QStringLiteral("  -removed, in bundle root!"));
                removal.append(child);
            }
        }
    }
    QString lastName;
    for (qsizetype n = 0; n < children.size(); ++n) {
        const QString childPath = path + QLatin1Char('/') + children.at(n);
        struct stat cst {};
        // The position counts from 1, so index 2 is shown as item 3. The permissions are those of
        // the enclosing folder, in octal such as 755, and lastName is the last child that was
        // visited.
        if (!itemStatus(childPath, cst)) {
            run.addMessage(RunContext::kCriticalError, QStringLiteral("There was an error preventing us from reading item ")
                                              + QString::number(n + 1) + QStringLiteral(" of ") + r
                                              + QStringLiteral(" permissions: ")
                                              + QString::number(st.st_mode & 07777, 8));
            run.addLogMessage(QStringLiteral("Last Item: ") + lastName);
            continue;
        }
        // The recursive call stands first so that strays already in the list are visited too; the
        // second test then keeps a child from being listed, and deleted, twice.
        if (performCleaning(run, fw::FileHandle::make(childPath)) && !removal.contains(children.at(n)))
            removal.append(children.at(n));
        lastName = children.at(n);
    }
    // The size has to be taken before the deletion, and it is added to recoveredSpace only when
    // the item is really gone.
    for (const QString& child : removal) {
        const QString childPath = path + QLatin1Char('/') + child;
        const quint64 size = sizeOf(childPath);
        if (removeItem(childPath))
            run.recoveredSpace += size;
        else
            run.addMessage(RunContext::kCriticalError, QStringLiteral("Failed to delete ") + child);
    }
    return false;
}

} // namespace wraprun
