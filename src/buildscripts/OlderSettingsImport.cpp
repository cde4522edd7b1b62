/*
 * Moves an application's older property-list settings into a crateloomDocument and reports the
 * outcome in a window. importv2Settings locates and parses the file, declares the report's groups,
 * clears the document's settings and entitlements, and hands document, old dictionary and report
 * to one Importer. Its steps read from that shared dictionary, convert what they find to the
 * current layout, and store the result through the document's setters or in its files. Problems
 * become report lines rather than stopping the run, so a bad value in one step leaves the later
 * steps to proceed. The help step has to precede the debug step, because both work on the
 * document's help settings.
 */
#include "buildscripts/OlderSettingsImport.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "bridge/ApplicationObject.h"
#include "bridge/CrateloomNSXojoBridge.h"
#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "bridge/NSHelpers.h"
#include "buildscripts/PlistScriptText.h"
#include "controls/multiErrorDialog.h"
#include "document/HelpServices.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "document/otherOptions.h"
#include "document/packagingSettings.h"
#include "document/versionNumberSettings.h"
#include "framework/SafeFiles.h"
#include "services/TWBookmark.h"

namespace oldsettings {

namespace {

// These texts identify the report groups as well as naming them: importv2Settings declares the
// groups with them and the steps add lines by them, so both sides must use the same constants.
const QString kImported = QStringLiteral("Imported");
const QString kErrors = QStringLiteral("Errors");
const QString kSteps = QStringLiteral("Requires additional steps");

// Carries out one import and is then discarded. It keeps a reference to the document and a plain
// pointer to the report, so both must outlive it; importv2Settings makes it as a temporary for a
// single run() call.
class Importer {
public:
    Importer(crateloomDocument& d, NSDictionaryRef o, multiErrorDialog* r) : doc(d), old(std::move(o)), report(r) {}

    // The steps return nothing, so one that gives up early does not hold back the next.
    // debugSettings must stay after helpBook: helpBook installs a new helpSettings object, and a
    // flag set on the previous object beforehand would be lost with it.
    void run() {
        plistValues();
        codeSigning();
        entitlements();
        permissions();
        versionNumbers();
        credits();
        icon();
        packaging();
        helpBook();
        documentTypes();
        utis();
        urls();
        excluded();
        migration();
        debugSettings();
    }

private:
    void imported(const QString& line) { report->addItemToGroup(kImported, line); }
    void failed(const QString& line) { report->addItemToGroup(kErrors, line); }
    void log(const QString& line) { doc.addLogMessage(line); }
    void wrongKind(const QString& key) { failed(QStringLiteral("The older settings' \"") + key + QStringLiteral("\" is missing or not of its kind.")); }

    bool has(const QString& key) const { return old->hasKey(key); }
    // An absent key yields an empty Variant, which the converters below turn into an empty text,
    // nullopt or a null reference. Steps that must tell "absent" from "wrong kind" ask has() as
    // well.
    fw::Variant get(const QString& key) const { return old->lookup(key, fw::Variant()); }
    static QString text(const fw::Variant& v) { return v.isText() ? v.get<QString>() : QString(); }
    // Accepts a real Boolean and nothing else. A number 1 or a text "YES" gives nullopt, which
    // leaves the caller to choose between a default and an error line.
    static std::optional<bool> boolean(const fw::Variant& v) {
        if (v.kind() == fw::Kind::Boolean)
            return v.get<bool>();
        return std::nullopt;
    }
    // The reference is null when the value holds something other than a dictionary, so a result
    // has to be tested before use. array() below follows the same rule.
    static NSDictionaryRef dict(const fw::Variant& v) { return v.object<NSDictionary>(); }
    static NSArrayRef array(const fw::Variant& v) { return v.object<NSArray>(); }
    // An absent key is normal and gives the fallback silently. A key that is present with another
    // kind also gives the fallback, but adds a line to the errors group.
    bool optionalBool(const QString& key, bool fallback) {
        if (!has(key))
            return fallback;
        if (auto b = boolean(get(key)))
            return *b;
        wrongKind(key);
        return fallback;
    }
    // Absent and wrongly typed values both come back as an empty text; the second case is also
    // reported. Callers can therefore treat empty as "nothing to import".
    QString optionalText(const QString& key) {
        if (has(key) && !get(key).isText())
            wrongKind(key);
        return text(get(key));
    }

    void plistValues() {
        auto values = NSDictionary::make();
        // Each pair is the old key and the Info.plist key it becomes: a value stored under "minOS"
        // ends up under "LSMinimumSystemVersion". Values are passed on as they are, without a
        // check of their kind, and absent keys are left out instead of being written empty.
        for (const auto& [from, to] : {std::pair{"NSSupportsAutomaticTermination", "NSSupportsAutomaticTermination"},
                                       {"NSSupportsSuddenTermination", "NSSupportsSuddenTermination"},
                                       {"category", "LSApplicationCategoryType"}, {"copyright", "NSHumanReadableCopyright"},
                                       {"minOS", "LSMinimumSystemVersion"}, {"retinaSupport", "NSHighResolutionCapable"}})
            if (macos::id v = old->valueForKey(QString::fromLatin1(from)))
                values->setValueForKey(v, QString::fromLatin1(to));
        doc.setPlistValues(values);
        log(QStringLiteral("Imported some of the plist settings."));
        imported(QStringLiteral("Simple plist options."));
    }

    void codeSigning() {
        // The sandbox switch is stored among the old entitlements, not in the certificate
        // dictionary. Reading it from the old settings keeps this step independent of
        // entitlements(), which runs later.
        const NSDictionaryRef ents = dict(get(QStringLiteral("entitlements")));
        if (has(QStringLiteral("certificate"))) {
            const NSDictionaryRef cert = dict(get(QStringLiteral("certificate")));
            if (!cert) {
                wrongKind(QStringLiteral("certificate"));
            } else {
                auto s = std::make_shared<codeSigningSettings>();
                s->signingIdentity(text(cert->lookup(QStringLiteral("developer"), {})));
                s->installerIdentity(text(cert->lookup(QStringLiteral("installer"), {})));
                // A missing entitlements dictionary, a missing key and a value that isn't Boolean
                // all lead to 0; a stored true leads to 1.
                const auto sandbox = ents ? boolean(ents->lookup(QStringLiteral("com.apple.security.app-sandbox"), {})) : std::nullopt;
                s->sandbox(sandbox.value_or(false) ? 1 : 0);
                doc.setCodesigning(s);
            }
        }
        imported(QStringLiteral("Code signing settings."));
    }

    // There are two possible sources. An external file is preferred when its bookmark text is
    // present and its switch is on; if copying it works, the method ends there. Otherwise,
    // including after a failed copy, the entitlements stored in the old settings themselves are
    // used, so a lost external file still leaves the document with those.
    void entitlements() {
        // The dots belong to the key. The whole text is looked up as one entry and does not
        // describe a path through nested dictionaries.
        const QString well = optionalText(QStringLiteral("mySandBoxOptions.customEntitlementsFileWell.fileValue"));
        const bool useCustom = optionalBool(QStringLiteral("mySandBoxOptions.useCustomEntitlements.value"), false);
        const fw::FileRef target = doc.entitlementsMainFile(false);
        if (!well.isEmpty() && useCustom) {
            TWBookmark bookmark(well);
            const fw::FileRef source = bookmark.folderitemValue(0);
            if (source && source->exists() && target) {
                // The read is capped at 64 * 1024 * 1024 = 67108864 bytes. Saving is attempted
                // only when the read gave no error, so a failed read leaves the target file as it
                // was.
                fw::CheckedRead read = fw::readRegularFile(source->nativePath(), 64 * 1024 * 1024);
                std::optional<fw::FileError> e = read.error;
                if (!e)
                    e = fw::saveAtomically(target->nativePath(), read.data);
                if (!e) {
                    imported(QStringLiteral("External App Sandbox settings."));
                    return;
                }
                failed(QStringLiteral("Unable to copy the external entitlements file: ") + e->message);
            } else {
                failed(QStringLiteral("Failed to import the external entitlements file."));
            }
        }
        const NSDictionaryRef ents = dict(get(QStringLiteral("entitlements")));
        if (!ents) {
            wrongKind(QStringLiteral("entitlements"));
            return;
        }
        // The document gets a mutable copy, so that later edits to its entitlements do not reach
        // into the old dictionary.
        doc.mainEntitlements = ents->mutableCopy();
        // A missing target counts as a failed write. The test for it comes first, so the write is
        // not attempted without a file.
        if (!target || !doc.mainEntitlements->writeToFolderitem(target, true))
            failed(QStringLiteral("Unable to write the entitlements file."));
        if (!doc.updateDebugEntitlements())
            failed(QStringLiteral("Unable to write \"debugging.Entitlements\"."));
        log(QStringLiteral("Imported the codesigning and sandboxing settings"));
        imported(QStringLiteral("App Sandbox settings."));
    }

    void permissions() {
        // Unlike the values read through optionalBool, this one is expected to exist: its absence
        // is reported too, and the document's own setting then stays untouched.
        if (const auto b = boolean(get(QStringLiteral("fixPermissions"))))
            doc.setResetPermissions(*b);
        else
            wrongKind(QStringLiteral("fixPermissions"));
        imported(QStringLiteral("Permissions settings."));
        log(QStringLiteral("Imported the permissions settings"));
    }

    void versionNumbers() {
        auto v = std::make_shared<versionNumberSettings>();
        // Only a stored true selects format 1. With false, an absent key or a wrong kind, the new
        // object keeps the format it was constructed with.
        if (optionalBool(QStringLiteral("fixVersionNumber"), false))
            v->format(1);
        doc.setVersionNumber(v);
        log(QStringLiteral("Imported the version number settings"));
        imported(QStringLiteral("Version Number settings."));
    }

    void credits() {
        const QString credits = optionalText(QStringLiteral("credits"));
        if (credits.isEmpty())
            return;
        const fw::FileRef file = doc.creditsFile(true);
        // saveAtomically answers an optional error, so a result that tests true means the write
        // failed. The null check before it keeps the file from being used when there is none.
        if (!file || fw::saveAtomically(file->nativePath(), credits.toUtf8())) {
            failed(QStringLiteral("Unable to write \"Credits.rtf\"."));
            return;
        }
        log(QStringLiteral("Imported the application credits"));
        imported(QStringLiteral("About Box Credits"));
    }

    // Copies the old icon into the document when it is an icns file. Another image format goes to
    // the "additional steps" group instead of the errors, since the user can resolve it by adding
    // a suitable file. No stored icon means nothing to do and no report line.
    void icon() {
        const QString stored = optionalText(QStringLiteral("iconFile"));
        if (stored.isEmpty())
            return;
        log(QStringLiteral("Import Icon: ") + stored);
        TWBookmark bookmark(stored);
        const fw::FileRef source = bookmark.folderitemValue(0);
        if (!source || !source->exists()) {
            log(QStringLiteral("failed to import the old icon file: ") + stored);
            failed(QStringLiteral("Failed to import the old icon file."));
            return;
        }
        // For a name without a dot, section() returns the whole name, so a file called just "icns"
        // would pass the first test; the second one rejects it. "App.ICNS" is accepted because
        // letter case is ignored, while "logo.png" is turned away.
        if (source->name().section(QLatin1Char('.'), -1).compare(QLatin1String("icns"), Qt::CaseInsensitive) != 0 ||
            !source->name().contains(QLatin1Char('.'))) {
            log(QStringLiteral("Icon file is not a ICNS file."));
            report->addItemToGroup(kSteps, QStringLiteral("The image file \"") + source->name() + QStringLiteral("\" needs to be a ICNS file."));
            report->addItemToGroup(kSteps, QStringLiteral("  Please add the file manually."));
            return;
        }
        const fw::FileRef target = doc.customIconFile(false);
        fw::CheckedRead read = fw::readRegularFile(source->nativePath(), 64 * 1024 * 1024);
        std::optional<fw::FileError> e = read.error;
        if (!e && target)
            e = fw::saveAtomically(target->nativePath(), read.data);
        // When the target is missing, the read may still have succeeded and e may be empty, which
        // is why the message text is fetched conditionally.
        if (e || !target) {
            failed(QStringLiteral("Unable to copy the old icon file: ") + (e ? e->message : QString()));
            return;
        }
        log(QStringLiteral("Icon file imported"));
        imported(QStringLiteral("Application Icon file."));
    }

    void packaging() {
        auto p = std::make_shared<packagingSettings>();
        const fw::Variant compression = get(QStringLiteral("compression"));
        // A value that isn't a number becomes 0, which lies outside the accepted 1 and 2. So 2 is
        // passed on as type 2, while 0, 5 or a text leave the type that packagingSettings starts
        // with.
        const int64_t c = compression.isNumber() ? compression.toInt64() : 0;
        if (c == 1 || c == 2)
            p->type(c);
        p->fileNameFooter(optionalText(QStringLiteral("fileNameFooter")));
        doc.setPackaging(p);
        log(QStringLiteral("Imported Packaging Settings."));
        imported(QStringLiteral("Packaging settings."));
    }

    // Rebuilds the old list of help folders as a helpManifest inside new helpSettings. The
    // document's help is replaced only if at least one usable entry remains; the earlier exits
    // leave it alone.
    void helpBook() {
        if (!has(QStringLiteral("helpOptions")))
            return;
        log(QStringLiteral("Begin importing the help files."));
        const NSDictionaryRef options = dict(get(QStringLiteral("helpOptions")));
        if (!options) {
            wrongKind(QStringLiteral("helpOptions"));
            return;
        }
        if (!options->hasKey(QStringLiteral("helpFolders")))
            return;
        const NSArrayRef folders = array(options->value(QStringLiteral("helpFolders")));
        if (!folders) {
            wrongKind(QStringLiteral("helpOptions.helpFolders"));
            return;
        }
        auto list = NSArray::make();
        for (int64_t i = 0; i < folders->count(); ++i) {
            // Array elements come out as bridge objects and must pass through toXojo to become a
            // Variant before dict() can examine them. utis() and urls() do the same.
            const NSDictionaryRef entry = dict(CrateloomNSXojoBridge::toXojo(folders->objectAtIndex(i)));
            const QString folder = entry ? text(entry->lookup(QStringLiteral("folder"), {})) : QString();
            // A faulty entry is reported and skipped, so the remaining folders are still taken
            // over. The null test has to come before hasKey.
            if (!entry || folder.isEmpty() || !entry->hasKey(QStringLiteral("language"))) {
                wrongKind(QStringLiteral("helpOptions.helpFolders"));
                continue;
            }
            auto item = NSDictionary::make();
            // The stored folder text is read as a bookmark and saved again as bookmark data, while
            // the language value is carried over unchanged under its new key.
            item->value(QStringLiteral("folder"), fw::Variant(TWBookmark(folder).saveData(0)));
            item->setValueForKey(entry->valueForKey(QStringLiteral("language")), QStringLiteral("languageIdentifier"));
            list->addObject(item);
        }
        if (list->count() == 0)
            return;
        auto manifest = std::make_shared<helpManifest>();
        manifest->helpContents(list);
        auto help = std::make_shared<helpSettings>();
        help->manifest(manifest);
        doc.setHelp(help);
        // Listed under the additional steps, not under "Imported", because the user still has to
        // check and publish the folders.
        report->addItemToGroup(kSteps, QStringLiteral("Help folders have been imported, please check and publish before it can be used."));
    }

    void documentTypes() {
        if (!has(QStringLiteral("docTypeInfo")))
            return;
        log(QStringLiteral("Begin Importing document types"));
        const NSDictionaryRef info = dict(get(QStringLiteral("docTypeInfo")));
        if (!info) {
            wrongKind(QStringLiteral("docTypeInfo"));
            return;
        }
        auto container = std::make_shared<documentTypeContainer>();
        for (const QString& name : info->allKeys()) {
            const NSDictionaryRef type = dict(info->value(name));
            // Only types marked as packages get an entry. Given one type with "package" true and
            // another with it false or absent, the container ends up with the first alone; the
            // others are passed over without an error line.
            if (!type || !boolean(type->lookup(QStringLiteral("package"), {})).value_or(false))
                continue;
            auto settings = std::make_shared<documentTypeSettings>();
            settings->isPackage(true);
            container->document(name, settings);
            log(QStringLiteral("Imported data for ") + name);
        }
        // The new container replaces the document's previous one, even if no type qualified and it
        // is empty.
        doc.setDocTypes(container);
        log(QStringLiteral("Importing completed"));
        imported(QStringLiteral("Document Type settings."));
    }

    void utis() {
        if (!has(QStringLiteral("utis")))
            return;
        log(QStringLiteral("Begin importing UTI information"));
        const NSArrayRef list = array(get(QStringLiteral("utis")));
        if (!list) {
            wrongKind(QStringLiteral("utis"));
            return;
        }
        auto out = NSArray::make();
        for (int64_t i = 0; i < list->count(); ++i) {
            const NSDictionaryRef d = dict(CrateloomNSXojoBridge::toXojo(list->objectAtIndex(i)));
            const auto by = d ? boolean(d->lookup(QStringLiteral("createdByAnotherApplication"), {})) : std::nullopt;
            // The flag is required: an entry that lacks it, or isn't a dictionary, is reported and
            // left out as a whole.
            if (!by) {
                wrongKind(QStringLiteral("utis"));
                continue;
            }
            // The flag is renamed with its value kept, so "createdByAnotherApplication" = true
            // becomes "isImportable" = true, and the other keys travel along. Working on a copy
            // leaves the old entry intact.
            auto copy = d->mutableCopy();
            copy->value(QStringLiteral("isImportable"), fw::Variant(*by));
            copy->remove(QStringLiteral("createdByAnotherApplication"));
            out->addObject(copy);
            log(QStringLiteral("Imported: ") + buildscripts::convertNSObjectToString(fw::Variant(copy)));
        }
        doc.setUTI(out);
        log(QStringLiteral("UTIs imported"));
        imported(QStringLiteral("Declared UTIs."));
    }

    void urls() {
        if (!has(QStringLiteral("urls")))
            return;
        log(QStringLiteral("Begin importing URLAliases"));
        const NSArrayRef list = array(get(QStringLiteral("urls")));
        if (!list) {
            wrongKind(QStringLiteral("urls"));
            return;
        }
        auto out = NSArray::make();
        for (int64_t i = 0; i < list->count(); ++i) {
            const NSDictionaryRef d = dict(CrateloomNSXojoBridge::toXojo(list->objectAtIndex(i)));
            // The name and role need only be present, as they are copied unchanged, but the
            // address must be a text because it is split below.
            if (!d || !d->hasKey(QStringLiteral("name")) || !d->hasKey(QStringLiteral("role")) ||
                !d->lookup(QStringLiteral("url"), {}).isText()) {
                wrongKind(QStringLiteral("urls"));
                continue;
            }
            auto entry = NSDictionary::make();
            entry->setValueForKey(d->valueForKey(QStringLiteral("name")), QStringLiteral("CFBundleURLName"));
            entry->setValueForKey(d->valueForKey(QStringLiteral("role")), QStringLiteral("CFBundleTypeRole"));
            // The old settings hold the schemes as one comma-separated text: "abc,def" becomes an
            // array with two schemes. If the split gives no array, the entry is kept without the
            // schemes key.
            if (auto schemes = NSHelpers::NSArrayFromString(text(d->value(QStringLiteral("url"))), QStringLiteral(",")))
                entry->value(QStringLiteral("CFBundleURLSchemes"), fw::Variant(schemes));
            out->addObject(entry);
            log(QStringLiteral("Imported: ") + buildscripts::convertNSObjectToString(fw::Variant(entry)));
        }
        doc.setURlAliases(out);
        log(QStringLiteral("Imported URL Alias settings."));
        imported(QStringLiteral("URL Aliases"));
    }

    void excluded() {
        const NSDictionaryRef resources = dict(get(QStringLiteral("resourcesList")));
        if (!resources || !resources->hasKey(QStringLiteral("excludedItems")))
            return;
        const NSDictionaryRef items = dict(resources->value(QStringLiteral("excludedItems")));
        if (!items) {
            wrongKind(QStringLiteral("resourcesList.excludedItems"));
            return;
        }
        log(QStringLiteral("Importing the excluded items list."));
        // Starts from the options the document already has, so the exclusions are added to them. A
        // new object is made only when there are none, and setOthers below then attaches it.
        auto others = doc.others();
        if (!others)
            others = std::make_shared<otherOptions>();
        for (const QString& name : items->allKeys()) {
            // Only names of items inside the Resources folder.
            if (!ApplicationObject::isSingleName(name)) {
                failed(QStringLiteral("The excluded item \"") + name + QStringLiteral("\" is not a name inside the Resources folder."));
                continue;
            }
            // An item "notes.txt" is recorded under "/Contents/Resources/notes.txt" with action 7.
            // The prefix is needed because the old list holds bare names, whereas the new one is
            // keyed by the path inside the bundle.
            auto entry = NSDictionary::make();
            entry->value(QStringLiteral("action"), fw::Variant(int32_t(7)));
            others->setManualControl(QStringLiteral("/Contents/Resources/") + name, entry);
            log(QStringLiteral("imported ") + name);
        }
        doc.setOthers(others);
        log(QStringLiteral("Completed Import"));
        imported(QStringLiteral("Excluded \"Resources\" files."));
    }

    // The list of files to move and the switch that turns migration on are separate settings. The
    // switch is set at the end whether or not a list was found, and is off when the old settings
    // lack it.
    void migration() {
        const NSDictionaryRef files = dict(get(QStringLiteral("migrateFiles")));
        if (files && files->hasKey(QStringLiteral("Move"))) {
            const NSArrayRef move = array(files->value(QStringLiteral("Move")));
            if (!move) {
                wrongKind(QStringLiteral("migrateFiles.Move"));
            } else {
                if (!doc.setContainerMigration(move))
                    failed(QStringLiteral("Unable to write \"container-migration.plist\"."));
                log(QStringLiteral("Imported Container migration settings: ") + buildscripts::convertNSObjectToString(fw::Variant(move)));
                imported(QStringLiteral("Container migration settings."));
            }
        }
        doc.setUseContainerMigration(optionalBool(QStringLiteral("migration"), false));
    }

    void debugSettings() {
        const NSDictionaryRef debug = dict(get(QStringLiteral("debugSettings")));
        if (!debug)
            return;
        // The meaning is reversed between old and new: the old keys say whether debug runs include
        // something, the new ones whether it is limited to builds. "generateIcons" = false thus
        // gives true here, and an absent key, taken as true, gives false.
        doc.setIconInBuildOnly(!boolean(debug->lookup(QStringLiteral("generateIcons"), {})).value_or(true));
        // helpBook may have found no folders, in which case there may be no help object to carry
        // the flag yet.
        if (!doc.help())
            doc.setHelp(std::make_shared<helpSettings>());
        doc.help()->onlyOnBuild(!boolean(debug->lookup(QStringLiteral("includeHelp"), {})).value_or(true));
        imported(QStringLiteral("Debug settings."));
    }

    crateloomDocument& doc;
    // The steps here treat the old dictionary as read-only and copy a part before altering it, so
    // a later step sees the same values as an earlier one.
    NSDictionaryRef old;
    multiErrorDialog* report;
};

} // namespace

QString settingsFilePath(const QString& identifier) {
    // The identifier becomes one folder name in the path, so a text that is not a single name must
    // not be joined into it. The caller takes the empty result as "no older file".
    if (!ApplicationObject::isSingleName(identifier))
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/com.tallowick.crateloom/appInfo/") +
           identifier + QStringLiteral("/settings.plist");
}

multiErrorDialog* importv2Settings(crateloomDocument& doc) {
    const QString path = settingsFilePath(doc.UUID);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    doc.addLogMessage(QStringLiteral("Old Crateloom settings file was found, begining to import them."));
    auto* report = new multiErrorDialog(QStringLiteral("crateloomDocument.importv2Settings"));
    report->setWindowTitle(QStringLiteral("Import Report"));
    report->declareGroup(kImported, false);
    report->declareGroup(kErrors, true);
    report->declareGroup(kSteps, true);
    // The groups are declared before the file is parsed, because a parsing failure already needs
    // the errors group.
    const NSDictionaryRef old = NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(path));
    if (!old) {
        doc.addLogMessage(QStringLiteral("Unable to open the old settings file: ") + path);
        report->addItemToGroup(kErrors, QStringLiteral("Unable to read settings: ") + path);
    } else {
        // The document is cleared only after the old file has been parsed, so an unreadable file
        // costs it nothing. The clearing has to come before run(), or it would wipe out what the
        // steps had just stored.
        doc.replaceSettings(NSDictionary::make());
        doc.mainEntitlements = NSDictionary::make();
        Importer(doc, old, report).run();
    }
    // Additional steps alone do not make the import count as incomplete; only the errors group is
    // consulted.
    if (report->hasGroup(kErrors)) {
        report->setIcon(0);
        report->setMessage(QStringLiteral("Import Incomplete"));
        report->setSubMessage(QStringLiteral("Some errors occured while importing"));
    } else {
        report->setMessage(QStringLiteral("Import Complete"));
        report->setSubMessage(QStringLiteral("Importing went a-ok"));
        report->setIcon(1);
    }
    report->show();
    return report;
}

} // namespace oldsettings
