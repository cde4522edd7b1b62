#include "wraprun/codeSignFile.h"

#include <QDir>
#include <array>

#include "bridge/FilesAndWorkspace.h"
#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
bool isCodeFolderName(const QString& name) {
    static const std::array<QString, 5> names{QStringLiteral("MacOS"), QStringLiteral("frameworks"),
                                              QStringLiteral("libs"), QStringLiteral("helpers"),
                                              QStringLiteral("plugins")};
    for (const QString& n : names)
        if (name.compare(n, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isLink(const QString& path) {
    struct stat st {};
    return itemStatus(path, st) && S_ISLNK(st.st_mode);
}

bool isRealFolder(const QString& path) {
    struct stat st {};
    return itemStatus(path, st) && S_ISDIR(st.st_mode);
}

bool isMainItem(const RunContext& run, const fw::FileRef& item) {
    return run.wrappedApplication
           && item->nativePath().compare(run.wrappedApplication->nativePath(), Qt::CaseInsensitive) == 0;
}

QString signingName(const RunContext& run, const fw::FileRef& item) {
    const QString r = run.relativePath(item);
    return r.isEmpty() ? item->name() : r;
}

void signStep(RunContext& run, const fw::FileRef& item, bool forced) {
    const QString n = signingName(run, item);
    QString command;
    const QString reason = run.codesignFile ? run.codesignFile(item, isMainItem(run, item), command, forced)
                                            : QStringLiteral("No signing service.");
    if (!reason.isEmpty()) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Failed to sign ") + n + QLatin1Char(' ') + reason);
        run.addLogMessage(command);
    } else if (run.showSignedFiles) {
        run.addMessage(RunContext::kCodeSigned, n);
    } else {
        run.addLogMessage(QStringLiteral("codeSigned: ") + n);
    }
    run.signedFiles.insert(n);
    run.signingAttempts.insert(n);
}

void walkFolder(RunContext& run, const fw::FileRef& folder) {
    for (const QString& name : folderItems(folder->nativePath()))
        codeSignFile(run, fw::FileHandle::make(folder->nativePath() + QLatin1Char('/') + name));
}

// A framework's version folders: the items at their top, the version
// executables after them. Without a scanner entry for its executable the
// executable is the file named like the framework.
void walkVersions(RunContext& run, const fw::FileRef& framework, const ExecutableTable::Entry& entry) {
    QString mainName = entry.items.isEmpty() ? QString() : fw::FileHandle(entry.items.first()).name();
    if (mainName.isEmpty()) {
        const QString base = framework->name();
        mainName = base.left(base.size() - nameExtension(base).size() - 1);
    }
    const QString versions = framework->nativePath() + QStringLiteral("/Versions");
    QList<fw::FileRef> executables;
    for (const QString& version : folderItems(versions)) {
        const QString versionPath = versions + QLatin1Char('/') + version;
        if (!isRealFolder(versionPath))
            continue;
        for (const QString& name : folderItems(versionPath)) {
            const QString path = versionPath + QLatin1Char('/') + name;
            if (name.compare(mainName, Qt::CaseInsensitive) == 0)
                executables.append(fw::FileHandle::make(path));
            else if (!isRealFolder(path))
                codeSignFile(run, fw::FileHandle::make(path));
        }
    }
    for (const fw::FileRef& executable : executables)
        codeSignFile(run, executable);
}
} // namespace

void codeSignFile(RunContext& run, const fw::FileRef& item) {
    if (!item) {
        run.addLogMessage(QStringLiteral("Nil item passed to the codesign routine."));
        return;
    }
    const QString r = run.relativePath(item);
    const QString n = r.isEmpty() ? item->name() : r;
    const bool framework = nameExtension(item->name()).compare(QStringLiteral("framework"), Qt::CaseInsensitive) == 0;
    if (isLink(item->nativePath()))
        return;
    const bool forced = run.forceIdentityForFile.contains(n);
    // A Requires Identity item is signed even after the walk recorded it (a
    // bundle's main executable): the user asked for its own signature.
    if (run.signedFiles.contains(n) && !(forced && !run.signingAttempts.contains(n)))
        return;
    if (run.searchIgnoreFiles.contains(r)) {
        run.addLogMessage(QStringLiteral("Codesign Ignored: ") + r);
        return;
    }
    if (run.letterCaseClashes.contains(r))
        return;
    const bool folder = isRealFolder(item->nativePath());
    if (const ExecutableTable::Entry* entry = run.executableFile.find(r)) {
        if (!entry->items.isEmpty() && !framework)
            run.signedFiles.insert(entry->items.first());
        if (framework)
            walkVersions(run, item, *entry);
        else if (folder)
            walkFolder(run, item);
        signStep(run, item, forced);
        return;
    }
    if (!folder) {
        if (forced)
            signStep(run, item, true);
        return;
    }
    const bool helpBook = nameExtension(item->name()).compare(QStringLiteral("help"), Qt::CaseInsensitive) == 0;
    walkFolder(run, item);
    if (isCodeFolderName(item->name())) {
        run.addLogMessage(QStringLiteral("Scanning executable folder: ") + r);
        forceCodesignItem(run, item);
    }
    if (helpBook || forced)
        signStep(run, item, forced);
}

void forceCodesignItem(RunContext& run, const fw::FileRef& item) {
    const QString r = run.relativePath(item);
    if (run.signedFiles.contains(r)) {
        run.addLogMessage(QStringLiteral("Already code signed: ") + r);
        return;
    }
    if (run.searchIgnoreFiles.contains(r)) {
        run.addLogMessage(QStringLiteral("Codesign Ignored: ") + r);
        return;
    }
    if (isLink(item->nativePath())) {
        run.addLogMessage(QStringLiteral("Item is an Alias: ") + r);
        return;
    }
    if (run.letterCaseClashes.contains(r))
        return;
    const bool folder = isRealFolder(item->nativePath());
    if (folder && Halyard2015::isPackage(item)) {
        run.addLogMessage(QStringLiteral("Item is a package: ") + r);
        return;
    }
    if (nameExtension(item->name()).compare(QStringLiteral("framework"), Qt::CaseInsensitive) == 0) {
        run.addLogMessage(QStringLiteral("item is a framework: ") + r);
        return;
    }
    if (folder) {
        for (const QString& name : folderItems(item->nativePath()))
            forceCodesignItem(run, fw::FileHandle::make(item->nativePath() + QLatin1Char('/') + name));
        return;
    }
    const bool forced = run.forceIdentityForFile.contains(r);
    if (Halyard2015::isExecutable(item)) {
        run.addLogMessage(QStringLiteral("Found an executable file: ") + r);
    } else {
        run.addMessage(RunContext::kAutoFix, r + QStringLiteral("  -will be code signed (in wrong location)."));
    }
    signStep(run, item, forced);
}

} // namespace wraprun
