// The reading side of the settings document: an application bundle, a data
// folder opened directly, or an application that has gone missing and is
// found again through the bundle-identifier cache; the development tool
// that built it; the settings file and the entitlements.
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "bridge/FilesAndWorkspace.h"
#include "docframework/DialogService.h"
#include "document/DocumentServices.h"
#include "document/DocumentSettings.h"
#include "document/XojoVersionDatabase.h"
#include "document/otherOptions.h"
#include "document/crateloomDocument.h"
#include "document/scriptEditor.h"
#include "executables/MachO.h"
#include "framework/SafeFiles.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "services/bundleIDCache.h"

using namespace document;

namespace {

// Settings and entitlements files are ours, but hand-edited or damaged
// copies must not exhaust memory: far above any real settings file.
constexpr qint64 kMaxSettingsBytes = qint64(256) * 1024 * 1024;

// The file's root dictionary, with mutable containers; nil when it is not a
// regular file, cannot be read or holds no property list with a dictionary
// root. Pipes and devices never block the reader.
NSDictionaryRef readDictionaryFile(const fw::FileRef& file) {
    const fw::CheckedRead read = fw::readRegularFile(file->nativePath(), kMaxSettingsBytes);
    if (read.error)
        return nullptr;
    // Opened before the parse, so that objects autoreleased by it go when the function returns;
    // the dictionary answered is made while the pool is still open.
    macos::AutoreleasePool pool;
    // Every container read is mutable, so the panes and the migration can
    // edit what lies deeper without copying it first.
    macos::id root = macos::NSPropertyListSerialization::propertyListWithBytes(
        read.data, macos::NSPropertyListSerialization::MutableContainers);
    // The cast gives null for a null root as well as for an array or text root, so the one test
    // below covers a failed parse and a wrong kind of root.
    auto* dictionary = dynamic_cast<macos::NSMutableDictionary*>(root);
    if (!dictionary)
        return nullptr;
    return NSDictionary::make(dictionary, true);
}

} // namespace

// Looks at the last four characters only, in any letter case: "/Applications/Foo.APP" is answered
// with True, "/Applications/Foo.app/" is not. A missing application still has a way to be opened,
// since readFromFolderitem passes it to restoreMissingApplication.
bool crateloomDocument::fileNotFound(const QString& nativePath) {
    return nativePath.right(4).compare(QLatin1String(".app"), Qt::CaseInsensitive) == 0;
}

// Settles the identifier (UUID) in one of three ways, then loads the settings and entitlements
// kept under it. The helpers report through error, and their return values are not used here: any
// text in error makes the read fail, so a helper that can't go on must set one.
bool crateloomDocument::readFromFolderitem(const fw::FileRef& file, const FileTypeRef&, QString& error) {
    const QString rule(49, QLatin1Char('/'));
    addLogMessage(rule);
    addLogMessage(QStringLiteral("//  Opening the application file..."));
    addLogMessage(rule);
    addLogMessage(QString());
    addLogMessage(QStringLiteral("Path: ") + Halyard2015::shortpath(file->nativePath()));

    // Text left over from the caller would count as a failure below, even after a good read.
    error.clear();
    // Tested before exists(), which is true of a data folder too; readApplication would then look
    // for an Info.plist in it. The folder's own name is the identifier, and no application is
    // read.
    if (isCrateloomDataFolder(file)) {
        UUID = file->name();
        if (!isValidBundleIdentifier(UUID))
            error = kInvalidBundleIdentifier().replace(QLatin1String("<id>"), UUID);
    } else if (file->exists()) {
        readApplication(file, error);
    } else {
        restoreMissingApplication(file, error);
    }

    bool answer = false;
    if (!error.isEmpty()) {
        addLogMessage(error);
    } else {
        // The data folder is named exactly as the identifier; a single one
        // that differs only in letter case (made on a case-insensitive disk)
        // is taken instead of starting afresh.
        if (const fw::FileRef found = findDataFolder(UUID); found && found->name() != UUID) {
            addLogMessage(QStringLiteral("Using the data folder \"%1\", whose name differs from the bundle "
                                         "identifier \"%2\" only in letter case.")
                              .arg(found->name(), UUID));
            // The folder's spelling replaces the application's before anything is loaded. With
            // "com.Example.App" in the Info.plist and a folder "com.example.app", the document
            // goes on as "com.example.app".
            UUID = found->name();
        }
        addLogMessage(QStringLiteral("Loading Settings"));
        // Has to come after the application was read: the development tool stored in the settings
        // is taken only when detectDevelopmentTool recognised nothing.
        loadSettingsFile();
        addLogMessage(QStringLiteral("Loading Entitlements"));
        loadEntitlementsFile();
        answer = true;
    }
    // Depends on there being settings, not on answer; a document for which none were loaded has
    // nothing to migrate.
    if (scriptSettings) {
        if (auto cleaning = others())
            cleaning->updateToManualControl([this](const QString& line) { addLogMessage(line); });
    }
    return answer;
}

// Checks the Info.plist, the identifier, the executable and its architectures in that order, and
// the first fault sets error and ends the read. UUID and the bundle's modification time are set
// before the later checks, so they keep the new values even when one of those fails.
bool crateloomDocument::readApplication(const fw::FileRef& file, QString& error) {
    applicationBundle = std::make_shared<TWBundle>(file);
    // Without an Info.plist there is no identifier to miss: the bundle
    // reader says what is wrong (missing, unreadable and why).
    if (!applicationBundle->infoDictionary) {
        error = applicationBundle->error.isEmpty() ? TWBundle::kerrorplistfailed() : applicationBundle->error;
        return false;
    }
    // The Info.plist's own text: TWBundle answers empty for an identifier
    // that cannot name a folder, and the user is told which one it was.
    const QString identifier =
        settings::textAt(applicationBundle->infoDictionary, QStringLiteral("CFBundleIdentifier"), {});
    UUID = identifier;
    lastReadOfApplicationBundle = settings::modificationTime(file);

    // Done before the executable is checked, so an application that fails there can still be found
    // by name once it is gone. An identifier that is neither empty nor valid is not recorded at
    // all, and a sighting, which also holds the path, needs a valid one.
    bundleIDCache cache;
    if (identifier.isEmpty() || isValidBundleIdentifier(identifier))
        cache.addBundleID(identifier, file->name());
    if (isValidBundleIdentifier(identifier))
        cache.addSighting(identifier, file->name(), file->nativePath());

    if (identifier.isEmpty()) {
        error = QStringLiteral("This application does not have a Bundle Identifier specified.");
        return false;
    }
    if (!isValidBundleIdentifier(identifier)) {
        error = kInvalidBundleIdentifier().replace(QLatin1String("<id>"), identifier);
        return false;
    }
    // The bundle reader finds only an executable that is there; one that the
    // Info.plist names but that is gone is told apart.
    fw::FileRef executable = applicationBundle->executableFile;
    if (!executable && !applicationBundle->executableName().isEmpty())
        executable = file->child(QStringLiteral("Contents"))->child(QStringLiteral("MacOS"))->child(
            applicationBundle->executableName());
    // Null here when no executable was found and the Info.plist names none. One that is named but
    // gone has got its expected path under Contents/MacOS above and fails the next test instead,
    // with its own message.
    if (!executable) {
        error = QStringLiteral("Cannot find an executable file.");
        return false;
    }
    if (!executable->exists()) {
        error = QStringLiteral("The application is missing it's main executable file.");
        return false;
    }
    const MachO machO = MachO::readfile(executable);
    // Refuses only what is known to be PowerPC only: an executable without an architecture list
    // passes, which is why the log line below tests the pointer again.
    if (machO.Architectures && machO.Architectures->isPowerPCOnly()) {
        error = QStringLiteral("This application is PowerPC only and cannot be code signed.");
        return false;
    }
    const NSDictionaryRef& info = applicationBundle->infoDictionary;
    addLogMessage(QStringLiteral("Executable: ") + applicationBundle->executableName() + QStringLiteral(" (") +
                  identifier + QStringLiteral(")"));
    addLogMessage(QStringLiteral("UUID: ") + machO.UUID + QStringLiteral("  size: ") +
                  Halyard2015::AsFileSize(double(QFileInfo(executable->nativePath()).size())) +
                  QStringLiteral("  architectures: ") +
                  (machO.Architectures ? machO.Architectures->stringValue() : QString()));
    const QString unknown = QStringLiteral("<unknown>");
    addLogMessage(QStringLiteral("Version: ") +
                  settings::textAt(info, QStringLiteral("CFBundleShortVersionString"), unknown) +
                  QStringLiteral(" (") + settings::textAt(info, QStringLiteral("CFBundleVersion"), unknown) +
                  QStringLiteral(")"));
    addLogMessage(machO.Libraries.join(QLatin1Char('\n')));
    detectDevelopmentTool(machO);
    return true;
}

// Finds the identifier of an application that is gone, trying in turn the sighting at this very
// path, the only sighting of that name, the user's choice among several, and the identifier cached
// for the name. The result goes into UUID; when none is found, error says so.
QString crateloomDocument::restoreMissingApplication(const fw::FileRef& file, QString& error) {
    bundleIDCache cache;
    const QString name = file->name();
    QString identifier;
    const QList<bundleIDCache::Sighting> seen = cache.sightings(name);
    // The loop doesn't stop at a match, so of several sightings at this path the last in the list
    // counts.
    for (const auto& s : seen)
        if (s.path == file->nativePath())
            identifier = s.identifier; // last seen at this very path
    // A single sighting is taken even though its path differs, so an application last seen in
    // another folder is still found.
    if (identifier.isEmpty() && seen.size() == 1) {
        identifier = seen.first().identifier;
    } else if (identifier.isEmpty() && seen.size() > 1) {
        docframework::ChoiceDialogRequest ask;
        ask.message = QStringLiteral("Several applications named \"%1\" have been opened before.").arg(name);
        ask.explanation = QStringLiteral("Choose the bundle identifier of the application whose settings you want.");
        for (const auto& s : seen)
            ask.choices << s.identifier + QStringLiteral(" (") + Halyard2015::shortpath(s.path) + QStringLiteral(")");
        const int chosen = docframework::dialogs().showChoiceDialog(ask);
        // The range test also covers a cancelled dialog: any index outside the list leaves the
        // identifier empty, which ends in the error below.
        if (chosen >= 0 && chosen < seen.size())
            identifier = seen.at(chosen).identifier;
        else
            identifier = QStringLiteral(""); // cancelled: nothing is opened
    }
    // Asked only when there are no sightings at all. After a cancelled choice the identifier must
    // stay empty, or the name's cached identifier would open settings the user did not pick.
    if (identifier.isEmpty() && seen.isEmpty())
        identifier = cache.bundleID(name);
    // Returns before UUID is assigned, so an identifier that can't name a folder never gets there
    // from here.
    if (!identifier.isEmpty() && !isValidBundleIdentifier(identifier)) {
        addLogMessage(QStringLiteral("Application is missing, attempting to restore from the bundle ID: ") + identifier);
        error = kInvalidBundleIdentifier().replace(QLatin1String("<id>"), identifier);
        return {};
    }
    UUID = identifier;
    addLogMessage(QStringLiteral("Application is missing, attempting to restore from the bundle ID: ") + identifier);
    // UUID is empty by now; the error keeps readFromFolderitem from searching for a data folder
    // with it.
    if (identifier.isEmpty())
        error = QStringLiteral("Unknown Bundle ID registered to the appName: ") + name;
    return identifier;
}

// Sets developedWith from traces in the executable's library list, the bundle's folders and the
// Info.plist. It needs applicationBundle, so readApplication calls it last, when every check has
// passed.
void crateloomDocument::detectDevelopmentTool(const MachO& executable) {
    const QString xojo = executable.hasLibraryViaName(QStringLiteral("XojoFramework"));
    const QString rb = executable.hasLibraryViaName(QStringLiteral("rbframework.dylib"));
    const fw::FileRef macOSFolder =
        applicationBundle->executableFile ? applicationBundle->executableFile->parent() : nullptr;
    // Answers False when the bundle reader gave no executable file, as there is then no folder to
    // look in.
    auto inMacOS = [&](const QString& name) { return macOSFolder && macOSFolder->child(name)->exists(); };
    const fw::FileRef qtMenu = applicationBundle->bundleFile->child(QStringLiteral("Contents"))
                                   ->child(QStringLiteral("Resources"))
                                   ->child(QStringLiteral("qt_menu.nib"));

    struct Test {
        std::function<bool()> matches;
        developmentTool tool;
        QString line;
    };
    // The order decides, as the first match wins: an application with "python" in its MacOS folder
    // and an "NSMainNibFile" entry counts as Python, not Objective-C. Each test runs only when
    // those before it failed, so put a new one ahead of any broader test that would also match.
    // The lambdas refer to local variables and must not outlive this call.
    const std::vector<Test> tests = {
        {[&] { return !xojo.isEmpty() || !rb.isEmpty(); }, toolXojo, {}},
        {[&] { return executable.hasLibrary(QStringLiteral("@executable_path/../Frameworks/MonoEmbedRuntime/osx/libmono.0.dylib")); },
         toolMono, QStringLiteral("Found libMomo framework, assuming this is a .NET application.")},
        {[&] { return !executable.hasLibraryViaName(QStringLiteral("FMEngine")).isEmpty(); }, toolFileMaker,
         QStringLiteral("Found FMEngine framework, suggesting it's a FileMaker application.")},
        {[&] { return executable.hasLibrary(QStringLiteral("@executable_path/../Frameworks/QtCore.framework/Versions/4/QtCore")); },
         toolQt, QStringLiteral("Found Nokia's QT Framework.")},
        {[&] { return executable.hasLibrary(QStringLiteral("@rpath/libswift_stdlib_core.dylib")); }, toolSwift,
         QStringLiteral("Found Apple's Swift framework in the Executable file.")},
        {[&] { return qtMenu->exists(); }, toolQt, QStringLiteral("Found Nokia's QT Framework.")},
        {[&] { return inMacOS(QStringLiteral("python")); }, toolPython,
         QStringLiteral("Found python executable in the MacOS folder")},
        {[&] { return inMacOS(QStringLiteral("Externals")); }, toolLiveCode,
         QStringLiteral("Found \"Externals\" in the MacOS folder, which is typical of a LiveCode application.")},
        {[&] {
             return !settings::textAt(applicationBundle->infoDictionary, QStringLiteral("NSMainNibFile"), {}).isEmpty();
         },
         toolObjectiveC, QStringLiteral("Found \"NSMainNibFile\" in the \"Info.plist\" file, assuming that it's Objective-C")},
        {[&] { return applicationBundle->executableName().compare(QLatin1String("applet"), Qt::CaseInsensitive) == 0; },
         toolAppleScript, QStringLiteral("Found \"applet\", which is typical of a Apple Script application.")},
    };
    for (const Test& test : tests) {
        if (!test.matches())
            continue;
        developedWith = test.tool;
        // The Xojo entry has no line of its own, because its text needs the version, which is read
        // from the framework file only once that test has matched.
        addLogMessage(test.tool == toolXojo ? QStringLiteral("Found the Xojo Framework version ") + xojoGetVersion(executable)
                                            : test.line);
        return;
    }
    // toolNone is also what lets loadSettingsFile take the tool stored in the settings.
    developedWith = toolNone;
    addLogMessage(QStringLiteral("There's nothing I recognize in here...."));
}

// Identifies the framework by the UUID in its own Mach-O file, looked up in the version database.
// Failures come back as text as well, ready for the log, so the result can't be tested for
// success.
QString crateloomDocument::xojoGetVersion(const MachO& executable) const {
    QString installName = executable.hasLibraryViaName(QStringLiteral("XojoFramework"));
    QString prefix = QStringLiteral("Xojo");
    if (installName.isEmpty()) {
        installName = executable.hasLibraryViaName(QStringLiteral("rbframework.dylib"));
        prefix = QStringLiteral("Real Studio");
    }
    const fw::FileRef library = executable.libraryFile(installName);
    if (!library || !library->exists())
        return QStringLiteral("Unable to get the Xojo Framework file.");
    const MachO framework = MachO::readfile(library);
    if (!framework.Error.isEmpty())
        return QStringLiteral("Unable to read the Xojo Framework, error: ") + framework.Error;
    const auto db = XojoVersionDatabase::shared();
    // A missing database counts as a UUID not found; the prefix chosen above then tells the two
    // frameworks apart, as in "Real Studio unknown (...)".
    if (const auto found = db ? db->lookup(framework.UUID) : std::nullopt)
        return found->first;
    return prefix + QStringLiteral(" unknown (") + framework.UUID + QStringLiteral(")");
}

void crateloomDocument::loadSettingsFile() {
    const fw::FileRef settingsFile = mainDataFile();
    const bool present = settingsFile && settingsFile->exists();
    if (present) {
        scriptSettings = readDictionaryFile(settingsFile);
        if (scriptSettings) {
            for (const char* key : {"appleOnlineServices", "docTypes", "packaging", "plistValues", "codesigning", "help",
                                    "versionNumber"})
                makeMutable(QString::fromLatin1(key));
            // The reader made every container mutable, the document types'
            // and the UTI declarations' own dictionaries included, which their
            // panes and the cleaning migration below edit in place.
            makeMutable(QStringLiteral("others"));
            makeMutable(QStringLiteral("UTTypeDeclarations"));
            // What was detected in the executable wins over the stored value. A missing key gives
            // toolNone again, so nothing changes then.
            if (developedWith == toolNone)
                developedWith = int(settings::integerAt(scriptSettings, QStringLiteral("developedWith"), toolNone));
        }
    } else if (!docframework::dialogs().optionKeyDown()) {
        // Reached only when there is no settings file, so the import never competes with settings
        // already stored. Holding the Option key skips it, and so does a program that has set no
        // importer.
        if (services().importv2Settings)
            services().importv2Settings(*this);
    }
}

// Without a file it returns at once, and both mainEntitlements and the time of the last read stay
// as they were.
void crateloomDocument::loadEntitlementsFile() {
    const fw::FileRef entitlements = entitlementsMainFile(false);
    if (!entitlements || !entitlements->exists())
        return;
    // A file that can't be read (no regular file, damaged, too large) keeps
    // the entitlements shown: the pane goes on editing the same dictionary.
    if (NSDictionaryRef read = readDictionaryFile(entitlements))
        mainEntitlements = read;
    else
        addLogMessage(QStringLiteral("The entitlements file \"%1\" could not be read; the entitlements shown are kept.")
                          .arg(entitlements->name()));
    // Noted after a failed read too, so this time doesn't prove that the entitlements shown came
    // from the file.
    lastReadOfEntitlementsFile = settings::modificationTime(entitlements);
}

// Fills gaps only and leaves existing dictionaries alone, so it may be called repeatedly;
// createWindow and createdBlankDocument both do. scriptSettings comes first because the plist
// values are kept among the settings.
void crateloomDocument::ensureSettings() {
    if (!scriptSettings)
        scriptSettings = NSDictionary::make();
    if (!plistValues())
        setPlistValues(NSDictionary::make());
    if (!mainEntitlements)
        mainEntitlements = NSDictionary::make();
}

void crateloomDocument::createdBlankDocument() {
    QString name;
    // Nine random bytes, each written as two hex digits with a leading zero (7 becomes "07"), make
    // a name of 18 characters. It stands in for the bundle identifier that a blank document
    // doesn't have.
    for (int i = 0; i < 9; ++i)
        name += QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(256), 2, 16, QLatin1Char('0'));
    UUID = name;
    markAsHavingData();
    // editor() is null while there is no window, and the preview is then left out.
    if (scriptEditor* w = editor())
        w->updateIconPreview();
    ensureSettings();
}
