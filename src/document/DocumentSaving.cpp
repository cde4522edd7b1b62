// The writing side of the settings document: the settings file and its
// companion files in the data folder (the application bundle itself is
// never written), the debugging entitlements, duplicates and the export of
// the data folder as a zip archive.
#include <QFile>
#include <QTextEdit>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/DialogService.h"
#include "document/DocumentServices.h"
#include "document/DocumentSettings.h"
#include "document/appleOnlineServiceSettings.h"
#include "document/crateloomDocument.h"
#include "document/scriptEditor.h"
#include "framework/SafeFiles.h"
#include "macos/Foundation.h"

using namespace document;

namespace {

QString creatingError(const QString& fileName) {
    return QStringLiteral("There was an error while creating \"") + fileName + QStringLiteral("\".");
}

// Lets an error message name a file even when its reference is null.
QString nameOf(const fw::FileRef& file, const QString& fallback) { return file ? file->name() : fallback; }

} // namespace

// The location asked for is ignored: a document lives in its data folder, so the answer is the
// settings file, or that folder when there is no settings file reference.
fw::FileRef crateloomDocument::savedLocation(const fw::FileRef&) const {
    if (const fw::FileRef settingsFile = mainDataFile())
        return settingsFile;
    return dataFolderLocation();
}

// Writes the parts one after another and collects their errors instead of stopping at the first,
// so one failed file does not keep the others from being saved. True is returned only when no
// error was collected; otherwise the messages are joined, one per line. The target and the write
// action passed in are not used.
bool crateloomDocument::writeToFolderitem(const fw::FileRef&, const FileTypeRef&, writeAction, QString& error) {
    QStringList errors;
    // Faults of the content itself, which no other folder or disk mends.
    int contentFaults = 0;
    if (!scriptSettings)
        scriptSettings = NSDictionary::make();
    scriptSettings->value(QStringLiteral("developedWith"), int32_t(developedWith));

    const fw::FileRef settingsFile = mainDataFile();
    if (!settingsFile || !scriptSettings->writeToFolderitem(settingsFile, true)) {
        // Asked only after the write failed: a non-empty answer means that the dictionary's
        // content is the cause, an empty one points to the disk or the location.
        if (const QString why = settings::propertyListFault(*scriptSettings); !why.isEmpty()) {
            errors << QStringLiteral("Unable to save the script settings: ") + why;
            ++contentFaults;
        } else {
            errors << QStringLiteral("Unable to save the script settings to disk.");
        }
    }

    if (entitlementsNeedSaving) {
        if (!mainEntitlements)
            mainEntitlements = NSDictionary::make();
        // Runs before the sandbox default below, so the default is added only if the key is still
        // absent after the online services have made their changes.
        if (auto services = appleOnlineServices())
            services->updateEntitlements(*mainEntitlements, signingIdentity(),
                                         applicationBundle ? applicationBundle->bundleIdentifier() : QString());
        const QString sandboxKey = QStringLiteral("com.apple.security.app-sandbox");
        // Checks for the key, not its value, so a sandbox entry deliberately set to false is kept.
        if (!mainEntitlements->hasKey(sandboxKey))
            mainEntitlements->value(sandboxKey, true);
        const fw::FileRef entitlements = entitlementsMainFile(false);
        bool written = entitlements && mainEntitlements->writeToFolderitem(entitlements, true);
        if (written) {
            // Read after the write, because writing changes the file's modification time.
            lastReadOfEntitlementsFile = settings::modificationTime(entitlements);
            // The debugging file is derived from the main one, so it is rebuilt after each
            // successful write of it. If that fails, written turns false and the entitlements stay
            // marked for the next save.
            if (!updateDebugEntitlements()) {
                errors << creatingError(nameOf(entitlementsDebugFile(), QStringLiteral("debugging.Entitlements")));
                written = false;
            }
        } else if (const QString why = settings::propertyListFault(*mainEntitlements); !why.isEmpty()) {
            errors << creatingError(nameOf(entitlements, QStringLiteral("mainApplication.entitlements"))) +
                          QLatin1Char(' ') + why;
            ++contentFaults;
        } else {
            errors << creatingError(nameOf(entitlements, QStringLiteral("mainApplication.entitlements")));
        }
        // The edits stay marked until they reached the disk, so the next save tries again.
        if (written)
            entitlementsNeedSaving = false;
    }

    // Written just when missing; an existing file is left as it is, including any changes made to
    // it by hand.
    const fw::FileRef inherited = entitlementsInheritedFile();
    if (!inherited || !inherited->exists()) {
        auto entitlements = NSDictionary::make();
        entitlements->value(QStringLiteral("com.apple.security.app-sandbox"), true);
        entitlements->value(QStringLiteral("com.apple.security.inherit"), true);
        if (!inherited || !entitlements->writeToFolderitem(inherited, true))
            errors << creatingError(nameOf(inherited, QStringLiteral("inheritedEntitlements.entitlements")));
    }

    if (creditsChanged)
        saveCredits(errors);
    if (developedWith == toolXojo)
        saveBuildScripts(errors);

    if (errors.isEmpty())
        return true;
    // Both counts must agree, so a single disk error is enough to skip the call. A faulty settings
    // dictionary plus a failed inherited file gives 1 against 2, and another location might still
    // help with the second.
    if (contentFaults == errors.size())
        faultIsInTheContent();
    error = errors.join(QLatin1Char('\n'));
    return false;
}

// Takes the text from the open editor window. The changed mark is cleared only after the file was
// written or removed, so a failed attempt is repeated by the next save.
void crateloomDocument::saveCredits(QStringList& errors) {
    scriptEditor* w = editor();
    if (!w || !w->AboutBoxCredits())
        return; // nothing to write from: the edit stays marked
    const fw::FileRef credits = creditsFile(true);
    if (!credits) {
        errors << creatingError(QStringLiteral("Credits.rtf"));
        return;
    }
    bool ok = true;
    // Emptied credits are stored as no file at all: an existing one is removed, and if there is
    // none the save counts as done. With text present but no writer registered, ok becomes false
    // and an error is reported.
    if (!w->AboutBoxCredits()->toPlainText().isEmpty()) {
        ok = services().saveRTFFile && services().saveRTFFile(w->AboutBoxCredits(), credits);
    } else if (credits->exists()) {
        ok = QFile::remove(credits->nativePath());
    }
    if (ok)
        creditsChanged = false;
    else
        errors << creatingError(credits->name());
}

void crateloomDocument::saveBuildScripts(QStringList& errors) {
    // Also skips the pre-build script. No error is added, so the save can still succeed.
    if (!services().createXojoScript) {
        addLogMessage(QStringLiteral("The build scripts were not written: no script generator is available."));
        return;
    }
    // The generator may add errors of its own to the list; an empty script adds the general
    // message as well.
    const QString script = services().createXojoScript(*this, errors);
    if (script.isEmpty()) {
        errors << QStringLiteral("There was a problem generating the Xojo Script data.");
    } else {
        // Replaced in one step: a failed write leaves the previous script whole.
        const fw::FileRef target = xojoScriptFile();
        if (!target || fw::saveAtomically(target->nativePath(), script.toUtf8()))
            errors << QStringLiteral("There was an error while creating the Xojo Script file.");
    }
    // Does not depend on the outcome above: the pre-build script is attempted even when the build
    // script could not be generated.
    if (services().createPreBuildScriptFile) {
        QString failed;
        if (!services().createPreBuildScriptFile(*this, failed))
            errors << creatingError(failed);
    }
}

// Builds the debugging entitlements afresh from the main ones, then adds network access and the
// debug paths. Changes made by hand to the debugging file are therefore lost at the next rebuild.
bool crateloomDocument::updateDebugEntitlements() {
    auto debug = NSDictionary::make();
    if (mainEntitlements)
        debug = std::make_shared<NSDictionary>(mainEntitlements);
    debug->value(QStringLiteral("com.apple.security.network.client"), true);
    if (const NSArrayRef paths = debugPaths()) {
        const QString key = QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write");
        // Paths already granted come first and the debug paths follow, without removing
        // duplicates: "/a" merged with "/b" and "/a" gives "/a", "/b", "/a". Collecting into a new
        // array leaves the existing one unaltered.
        auto merged = NSArray::make();
        if (const NSArrayRef existing = settings::arrayAt(debug, key))
            for (int64_t i = 0; i < existing->count(); ++i)
                merged->addObjectHandle(existing->objectAtIndex(i));
        for (int64_t i = 0; i < paths->count(); ++i)
            merged->addObjectHandle(paths->objectAtIndex(i));
        debug->setValueForKey(merged->Handle, key);
    }
    const fw::FileRef file = entitlementsDebugFile();
    return file && debug->writeToFolderitem(file, true);
}

// A new document of another type, or none, is accepted with nothing done. The flag
// updatingInterface stays set from the first change to the window until the icon preview has been
// refreshed, so it covers the file copying too.
bool crateloomDocument::duplicate(std::shared_ptr<TWDocument>& newDocument) {
    auto copy = std::dynamic_pointer_cast<crateloomDocument>(newDocument);
    if (!copy)
        return true;
    scriptEditor* w = copy->editor();
    if (w) {
        w->updatingInterface = true;
        w->setWindowTitle(name() + QStringLiteral(" Copy"));
        w->updateSimpleInterface();
    }
    auto copyFile = [](const fw::FileRef& from, const fw::FileRef& to) {
        if (!from || !from->exists() || !to)
            return;
        // QFile::copy refuses to overwrite, so the old target has to go first. A missing source
        // returns earlier and leaves the target alone.
        QFile::remove(to->nativePath());
        QFile::copy(from->nativePath(), to->nativePath());
    };
    copyFile(entitlementsMainFile(false), copy->entitlementsMainFile(true));
    copyFile(customIconFile(false), copy->customIconFile(true));
    if (w) {
        // Has to follow the copying of the icon file, or the preview would be refreshed before the
        // new icon is in place.
        w->updateIconPreview();
        w->updatingInterface = false;
    }
    copy->markAsHavingData();
    // The copy holds content that has not been saved under its own name, so it must count as
    // changed.
    copy->markAsDirty();
    return true;
}

void crateloomDocument::exportData(const fw::FileRef& destination) {
    QString output;
    const fw::FileRef folder = dataFolder();
    if (folder && destination && Halyard2015::zipTo(folder, destination, output)) {
        Halyard2015::showInFinder(destination);
        return;
    }
    // Without a settings folder zipTo was not called and left no output, so the dialog would
    // otherwise give no reason.
    if (!folder && output.isEmpty())
        output = QStringLiteral("The settings folder could not be made.");
    docframework::dialogs().showMessageBox(QStringLiteral("Unable to export the data to \"") +
                                               (destination ? destination->name() : QString()) +
                                               QStringLiteral("\".\n\n") + output,
                                           window());
}
