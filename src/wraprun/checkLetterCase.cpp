/*
 * Compares the case-folded names within each folder of the wrapped application, recursing into
 * subfolders; a clash becomes an error message and an entry that codeSignFile and
 * forceCodesignItem check before signing an item.
 */
#include "wraprun/checkLetterCase.h"

#include <QHash>

#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
void checkFolder(RunContext& run, const QString& path) {
    QHash<QString, QString> seen; // folded name -> the first name met
    for (const QString& name : folderItems(path)) {
        const QString itemPath = path + QLatin1Char('/') + name;
        const QString folded = name.toCaseFolded();
        const auto first = seen.constFind(folded);
        // The first name met stays in the table: Foo, foo, FOO, listed so, give two errors, each
        // pairing Foo with a later name.
        if (first != seen.cend()) {
            const QString r1 = run.relativePath(path + QLatin1Char('/') + *first);
            const QString r2 = run.relativePath(itemPath);
            run.letterCaseClashes.insert(r1);
            run.addMessage(RunContext::kCriticalError, QLatin1Char('"') + r1 + QStringLiteral("\" and \"") + r2
                                              + QStringLiteral("\" differ only in letter case; a Mac volume "
                                                               "can hold only one of them."));
        } else {
            seen.insert(folded, name);
        }
        struct stat st {};
        // A link reports its own type here, so a link to a folder fails this test and cannot lead
        // the recursion outside or round in circles.
        if (itemStatus(itemPath, st) && S_ISDIR(st.st_mode))
            checkFolder(run, itemPath);
    }
}
} // namespace

void checkLetterCase(RunContext& run) {
    if (run.wrappedApplication)
        checkFolder(run, run.wrappedApplication->nativePath());
}

} // namespace wraprun
