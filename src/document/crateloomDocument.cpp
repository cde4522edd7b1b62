// The settings document: its state, its data folder and files, the typed
// top-level settings and the computed properties. Opening, saving, the
// editor binding and runs are in the other files of this folder.
#include "document/crateloomDocument.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "bridge/ApplicationResources.h"
#include "docframework/DialogService.h"
#include "document/DocumentSettings.h"
#include "document/SigningServices.h"
#include "document/UTIItem.h"
#include "document/appleOnlineServiceSettings.h"
#include "document/codeSigningSettings.h"
#include "document/containerMigration.h"
#include "document/documentTypeContainer.h"
#include "document/helpSettings.h"
#include "document/otherOptions.h"
#include "document/packagingSettings.h"
#include "document/versionNumberSettings.h"
#include "document/DocumentServices.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "services/twNotificationCenter.h"

using namespace document;

crateloomDocument::crateloomDocument() = default;
crateloomDocument::~crateloomDocument() {
    // The event loop deletes the window later, not in the middle of a call that may still use it.
    // The QPointer is null when the window was deleted before.
    if (logWindow)
        logWindow->deleteLater();
}

// --- The log -------------------------------------------------------------

namespace {
// A log line's time, to the second: made once a second in the locale of
// the moment rather than for each line (a wrap logs a line for each of
// thousands of files, and the local time and its zone's name are dear).
QString logTime() {
    static QMutex lock;
    static qint64 second = -1;
    static QLocale locale;
    static QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QLocale current;
    // Threads that log share the cached values below. The lock is held until the returned copy has
    // been made.
    QMutexLocker locked(&lock);
    // Compared for difference, not for a later time, so a clock set back renews the text too.
    if (now != second || current != locale) {
        second = now;
        locale = current;
        text = current.toString(QDateTime::fromSecsSinceEpoch(now).time(), QLocale::LongFormat);
    }
    return text;
}
} // namespace

// Appends the line under the lock but sends the notification after releasing it: the mutex is not
// recursive, so an observer that called log() on the same thread would otherwise hang.
void crateloomDocument::addLogMessage(const QString& message) {
    const QString line = logTime() + QLatin1Char('\t') + message.trimmed();
    {
        QMutexLocker lock(&m_logLock);
        m_log += line;
        m_log += QLatin1Char('\n');
    }
    std::shared_ptr<crateloomDocumentSender> sender;
    // This gives nothing while the document is being destroyed or when no shared_ptr owns it; the
    // line is then still kept and sent, with a null sender.
    if (auto self = weak_from_this().lock())
        sender = std::make_shared<crateloomDocumentSender>(std::static_pointer_cast<crateloomDocument>(self));
    twNotificationCenter::send(QString::fromLatin1(kLogNotification), line, fw::Variant(sender));
}

QString crateloomDocument::log() const {
    QMutexLocker lock(&m_logLock);
    return m_log;
}

// --- The data folder and its files ----------------------------------------

bool crateloomDocument::isValidBundleIdentifier(const QString& identifier) {
    // Anchored as a whole: "$" alone would let a final line feed through,
    // and "com.example\n" would become a folder name.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]+")));
    // Both names pass the pattern, since dots are allowed, but as a folder they would mean the
    // program's data folder itself or its parent.
    return identifier != QLatin1String(".") && identifier != QLatin1String("..") &&
           allowed.match(identifier).hasMatch();
}

fw::FileRef crateloomDocument::findDataFolder(const QString& identifier) {
    if (!isValidBundleIdentifier(identifier))
        return nullptr;
    const fw::FileRef appFolder = Halyard2015::applicationSupport(true);
    if (!appFolder)
        return nullptr;
    const fw::FileRef exact = appFolder->child(identifier);
    if (QFileInfo(exact->nativePath()).isDir())
        return exact;
    // A folder made on a case-insensitive disk may differ in letter case;
    // only a single such folder is taken, never a guess between several.
    QStringList near;
    for (const QString& name : QDir(appFolder->nativePath())
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        if (name.compare(identifier, Qt::CaseInsensitive) == 0 && isValidBundleIdentifier(name))
            near << name;
    }
    // Asked for "com.example.app" with just "com.Example.App" on disk, near holds one name and
    // that folder is answered. With "COM.example.app" there too it holds two, and the answer is
    // the exact path, where no folder stands yet.
    return near.size() == 1 ? appFolder->child(near.first()) : exact;
}

QString crateloomDocument::kInvalidBundleIdentifier() {
    return QStringLiteral("The bundle identifier \"<id>\" is not valid.");
}

fw::FileRef crateloomDocument::dataFolderLocation() const {
    if (!isValidBundleIdentifier(UUID))
        return nullptr;
    const fw::FileRef appFolder = Halyard2015::applicationSupport(true);
    if (!appFolder)
        return nullptr;
    // Takes UUID as it is spelled, without the search of findDataFolder, so on a disk that tells
    // letter case apart UUID has to match the folder's real name.
    return appFolder->child(UUID);
}

fw::FileRef crateloomDocument::dataFolder() const {
    const fw::FileRef folder = dataFolderLocation();
    if (!folder)
        return nullptr;
    const QString path = folder->nativePath();
    if (QFileInfo(path).isDir())
        return folder;
    // mkpath makes missing parent folders as well. The path is looked at again afterwards so that
    // callers get a folder that is really there.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        return nullptr;
    return folder;
}

// The shared way to a companion file. It checks the folder and not the entry, so a caller that
// reads has to test the file itself. With create false, a mere look leaves no empty data folder
// for the document behind.
fw::FileRef crateloomDocument::dataFolderEntry(const QString& name, bool create) const {
    const fw::FileRef folder = create ? dataFolder() : dataFolderLocation();
    if (!folder || !QFileInfo(folder->nativePath()).isDir())
        return nullptr;
    return folder->child(name);
}

fw::FileRef crateloomDocument::mainDataFile() const {
    return dataFolderEntry(QStringLiteral("mainDataFile.plist"), true);
}
fw::FileRef crateloomDocument::entitlementsInheritedFile() const {
    return dataFolderEntry(QStringLiteral("inheritedEntitlements.entitlements"), true);
}
fw::FileRef crateloomDocument::entitlementsDebugFile() const {
    return dataFolderEntry(QStringLiteral("debugging.Entitlements"), true);
}
fw::FileRef crateloomDocument::entitlementsMainFile(bool create) const {
    const fw::FileRef sandbox = dataFolderEntry(QStringLiteral("sandbox.entitlements"), create);
    if (!sandbox)
        return nullptr;
    // An existing "sandbox.entitlements" takes precedence; otherwise the other name is answered
    // whether or not that file exists. The choice is made anew on each call, so creating or
    // deleting the first file changes which path callers get.
    if (sandbox->exists())
        return sandbox;
    return sandbox->parent()->child(QStringLiteral("mainApplication.entitlements"));
}
fw::FileRef crateloomDocument::customIconFile(bool create) const {
    return dataFolderEntry(QStringLiteral("applicationIcon.icns"), create);
}
fw::FileRef crateloomDocument::creditsFile(bool create) const {
    return dataFolderEntry(QStringLiteral("Credits.rtf"), create);
}
fw::FileRef crateloomDocument::containerMigrationFile(bool create) const {
    return dataFolderEntry(QStringLiteral("container-migration.plist"), create);
}
fw::FileRef crateloomDocument::xojoScriptFile() const {
    // The name follows the application's present name, so after a renaming this points to a
    // different file.
    return dataFolderEntry(cleanAppName() + QStringLiteral(".xojo_script"), true);
}

bool crateloomDocument::isCrateloomDataFolder(const fw::FileRef& item) {
    if (!item || !QFileInfo(item->nativePath()).isDir())
        return false;
    return QFileInfo::exists(item->child(QStringLiteral("mainDataFile.plist"))->nativePath());
}

// --- Settings ---------------------------------------------------------------

NSDictionaryRef crateloomDocument::settingsDictionary(const QString& key) const {
    return settings::dictionaryAt(scriptSettings, key);
}

// Without loaded settings the value is dropped silently. The document is not marked dirty here;
// setters that want that call markAsDirty themselves.
void crateloomDocument::setSettingsDictionary(const QString& key, const NSDictionaryRef& dictionary) {
    if (!scriptSettings)
        return;
    scriptSettings->setValueForKey(dictionary ? dictionary->Handle : nullptr, key);
}

NSArrayRef crateloomDocument::settingsArray(const QString& key) const {
    return settings::arrayAt(scriptSettings, key);
}

void crateloomDocument::setSettingsArray(const QString& key, const NSArrayRef& array) {
    if (!scriptSettings)
        return;
    scriptSettings->setValueForKey(array ? array->Handle : nullptr, key);
}

bool crateloomDocument::resetPermissions() const {
    return settings::boolAt(scriptSettings, QStringLiteral("resetPermissions"), true);
}
void crateloomDocument::setResetPermissions(bool value) {
    if (!scriptSettings)
        return;
    // True is what a missing key reads as, so it is stored by removing the key and just false is
    // written.
    if (value)
        scriptSettings->remove(QStringLiteral("resetPermissions"));
    else
        scriptSettings->value(QStringLiteral("resetPermissions"), false);
}

bool crateloomDocument::iconInBuildOnly() const {
    return settings::boolAt(scriptSettings, QStringLiteral("useCustomIcon"), false);
}
void crateloomDocument::setIconInBuildOnly(bool value) {
    if (scriptSettings)
        scriptSettings->value(QStringLiteral("useCustomIcon"), value);
}

int crateloomDocument::lastPage() const {
    return int(settings::integerAt(scriptSettings, QStringLiteral("lastPage"), paneGeneral));
}
void crateloomDocument::setLastPage(int pane) {
    if (scriptSettings)
        scriptSettings->value(QStringLiteral("lastPage"), int32_t(pane));
}

bool crateloomDocument::useContainerMigration() const {
    return settings::boolAt(scriptSettings, QStringLiteral("useContainerMigration"), false);
}
void crateloomDocument::setUseContainerMigration(bool value) {
    if (!scriptSettings)
        return;
    scriptSettings->value(QStringLiteral("useContainerMigration"), value);
    markAsDirty();
}

void crateloomDocument::setURlAliases(const NSArrayRef& a) {
    setSettingsArray(QStringLiteral("CFBundleURLTypes"), a);
    markAsDirty();
}
void crateloomDocument::setUTI(const NSArrayRef& a) {
    setSettingsArray(QStringLiteral("UTTypeDeclarations"), a);
    markAsDirty();
}

void crateloomDocument::setOthers(const NSDictionaryRef& others) {
    // An empty dictionary is stored as no key at all, after which others() answers nil and the
    // dictionary passed in is not part of the settings.
    setSettingsDictionary(QStringLiteral("others"), others && others->count() > 0 ? others : nullptr);
    markAsDirty();
}

std::shared_ptr<TWBookmark> crateloomDocument::customWrapToLocation() const {
    const QString stored = settings::textAt(scriptSettings, QStringLiteral("customWrapToLocation"), {});
    if (stored.isEmpty())
        return nullptr;
    // Each call builds a new bookmark from the stored text, so to keep a changed one it has to be
    // passed to setCustomWrapToLocation.
    return std::make_shared<TWBookmark>(stored);
}
void crateloomDocument::setCustomWrapToLocation(const std::shared_ptr<TWBookmark>& bookmark) {
    if (!scriptSettings)
        return;
    if (!bookmark)
        scriptSettings->remove(QStringLiteral("customWrapToLocation"));
    else
        scriptSettings->value(QStringLiteral("customWrapToLocation"), bookmark->saveData(0));
}

int crateloomDocument::UTIAction() const {
    return int(settings::integerAt(scriptSettings, QStringLiteral("UTIAction"), 0));
}
void crateloomDocument::setUTIAction(int value) {
    if (!scriptSettings)
        return;
    const QString key = QStringLiteral("UTIAction");
    // Zero is the default and is kept as a missing key. With 2 stored, setting 2 again changes
    // nothing, setting 0 removes the key and marks the document dirty, and a second 0 finds no key
    // and returns without marking.
    if (value == 0) {
        if (scriptSettings->hasKey(key)) {
            scriptSettings->remove(key);
            markAsDirty();
        }
        return;
    }
    if (scriptSettings->hasKey(key) && UTIAction() == value)
        return;
    scriptSettings->value(key, int32_t(value));
    markAsDirty();
}

NSArrayRef crateloomDocument::debugPaths() const {
    NSArrayRef paths = settingsArray(QStringLiteral("debugPaths"));
    // One element that is no text makes the whole list count as absent, unlike the
    // container-migration list, where such elements are just left out.
    return paths && settings::holdsOnlyTexts(paths) ? paths : nullptr;
}
void crateloomDocument::setDebugPaths(const NSArrayRef& paths) {
    setSettingsArray(QStringLiteral("debugPaths"), paths);
    // The flag also makes entitlementsEditedExternally ask before it reloads the entitlements.
    entitlementsNeedSaving = true;
}

QString crateloomDocument::signingIdentity() const {
    return settings::textAt(settingsDictionary(QStringLiteral("codesigning")), QStringLiteral("signingIdentity"), {});
}

std::shared_ptr<codeSigningSettings> crateloomDocument::codesigning() const {
    // The view works on the dictionary inside the settings, so changes made through it need no
    // setter. The setter is for putting in another dictionary, or with nil for removing it.
    return SettingsView::over<codeSigningSettings>(settingsDictionary(QStringLiteral("codesigning")));
}
void crateloomDocument::setCodesigning(const std::shared_ptr<codeSigningSettings>& view) {
    setSettingsDictionary(QStringLiteral("codesigning"), view);
}
std::shared_ptr<versionNumberSettings> crateloomDocument::versionNumber() const {
    return SettingsView::over<versionNumberSettings>(settingsDictionary(QStringLiteral("versionNumber")));
}
void crateloomDocument::setVersionNumber(const std::shared_ptr<versionNumberSettings>& view) {
    setSettingsDictionary(QStringLiteral("versionNumber"), view);
}

std::shared_ptr<packagingSettings> crateloomDocument::packaging() const {
    return SettingsView::over<packagingSettings>(settingsDictionary(QStringLiteral("packaging")));
}
void crateloomDocument::setPackaging(const std::shared_ptr<packagingSettings>& view) {
    setSettingsDictionary(QStringLiteral("packaging"), view);
}
std::shared_ptr<documentTypeContainer> crateloomDocument::docTypes() const {
    return SettingsView::over<documentTypeContainer>(settingsDictionary(QStringLiteral("docTypes")));
}
void crateloomDocument::setDocTypes(const std::shared_ptr<documentTypeContainer>& view) {
    setSettingsDictionary(QStringLiteral("docTypes"), view);
}
std::shared_ptr<appleOnlineServiceSettings> crateloomDocument::appleOnlineServices() const {
    return SettingsView::over<appleOnlineServiceSettings>(settingsDictionary(QStringLiteral("appleOnlineServices")));
}
void crateloomDocument::setAppleOnlineServices(const std::shared_ptr<appleOnlineServiceSettings>& view) {
    setSettingsDictionary(QStringLiteral("appleOnlineServices"), view);
}
std::shared_ptr<otherOptions> crateloomDocument::others() const {
    return SettingsView::over<otherOptions>(settingsDictionary(QStringLiteral("others")));
}
std::shared_ptr<helpSettings> crateloomDocument::help() {
    // Kept so that readers share one view object. While no "help" dictionary is stored the member
    // stays nil and the next call looks again. Replacing that dictionary other than by setHelp or
    // replaceSettings would leave this view on the old one.
    if (!mHelpSettings)
        mHelpSettings = SettingsView::over<helpSettings>(settingsDictionary(QStringLiteral("help")));
    return mHelpSettings;
}
void crateloomDocument::setHelp(const std::shared_ptr<helpSettings>& view) {
    setSettingsDictionary(QStringLiteral("help"), view);
    mHelpSettings = view;
}

NSArrayRef crateloomDocument::containerMigration() const {
    const fw::FileRef file = containerMigrationFile(false);
    // This member function has the same name as the namespace. Before "::" the compiler considers
    // just namespaces and types, so read is found in the namespace.
    return file ? containerMigration::read(file) : nullptr;
}
bool crateloomDocument::setContainerMigration(const NSArrayRef& list) {
    // Passing true makes a missing data folder even when the list is empty and there is nothing to
    // delete. If the folder can't be made, the path is nil, and write logs that and answers false.
    return containerMigration::write(containerMigrationFile(true), list,
                                     [this](const QString& line) { addLogMessage(line); });
}
fw::FileRef crateloomDocument::applicationContainer() const {
    return containerMigration::applicationContainer(UUID, QDir::homePath());
}
NSArrayRef crateloomDocument::UTExportedTypeDeclarations() const { return UTIDeclarations::exported(UTI()); }
NSArrayRef crateloomDocument::UTImportedTypeDeclarations() const { return UTIDeclarations::imported(UTI()); }
std::vector<fw::FileRef> crateloomDocument::resourceItemsFromExtensions(const QString& extension) const {
    return UTIDeclarations::resourceItemsFromExtensions(file(), extension);
}
std::pair<QString, QString> crateloomDocument::versionNumberProcess() const {
    // Stays empty when there is no bundle or no Info.plist, which tells process that there are no
    // current versions; an Info.plist without the two keys gives a pair of empty texts instead.
    std::optional<versionNumberSettings::VersionPair> current;
    if (applicationBundle && applicationBundle->infoDictionary)
        current = versionNumberSettings::VersionPair{
            settings::textAt(applicationBundle->infoDictionary, QStringLiteral("CFBundleShortVersionString"), {}),
            settings::textAt(applicationBundle->infoDictionary, QStringLiteral("CFBundleVersion"), {})};
    // Without stored version settings a temporary view takes their place, so process can run all
    // the same and nothing is added to the settings.
    const auto view = versionNumber() ? versionNumber() : std::make_shared<versionNumberSettings>();
    return view->process(current, isForTheAppStore());
}
QString crateloomDocument::replaceDynamicPlistVariables(const QString& text) {
    return versionNumberSettings::replaceDynamicPlistVariables(text);
}

bool crateloomDocument::isForTheAppStore() const { return identityMenu::isAppStoreCert(signingIdentity()); }

// Replaces a fixed container under key by a changeable copy. Bindings made before still hold the
// old object, so this has to run before views of that key are handed out.
void crateloomDocument::makeMutable(const QString& key) {
    if (!scriptSettings)
        return;
    macos::id stored = scriptSettings->valueForKey(key);
    if (!stored)
        return;
    // Only containers have a mutable form; a value of another kind (a
    // hand-edited file) stays as it is and reads as the default.
    if (!dynamic_cast<macos::NSDictionary*>(stored) && !dynamic_cast<macos::NSArray*>(stored))
        return;
    // Already changeable (the reader makes containers mutable): nothing to copy.
    if (dynamic_cast<macos::NSMutableDictionary*>(stored) || dynamic_cast<macos::NSMutableArray*>(stored))
        return;
    // mutableCopy hands its caller a reference to give back; adopt takes it over without adding
    // one, and it is released at the end of the scope.
    macos::Strong copy = macos::Strong::adopt(stored->mutableCopy());
    scriptSettings->setValueForKey(copy.get(), key);
}

// --- Computed -------------------------------------------------------------------

QString crateloomDocument::cleanAppName() const {
    if (!file())
        return UUID;
    QString name = file()->name();
    // The longer ending is tested first because it ends in ".app" too: "Foo.debug.app" loses 10
    // characters and gives "Foo", while the second test alone would leave "Foo.debug".
    if (name.endsWith(QLatin1String(".debug.app"), Qt::CaseInsensitive))
        name.chop(10);
    else if (name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

// Not a mere question: on a change it reads the bundle anew and notes the time, so a second call
// answers false until the time differs again, be it later or earlier. For a missing application
// the bundle read before is kept.
bool crateloomDocument::bundleDataHasChanged() {
    if (!file() || !file()->exists())
        return false;
    const double now = settings::modificationTime(file());
    if (now == lastReadOfApplicationBundle)
        return false;
    applicationBundle = std::make_shared<TWBundle>(file());
    lastReadOfApplicationBundle = now;
    return true;
}

// Compares the file's time with the one noted last, asks the user if edits are unsaved, and then
// reloads.
bool crateloomDocument::entitlementsEditedExternally() {
    const fw::FileRef entitlements = entitlementsMainFile(false);
    if (!entitlements || !entitlements->exists())
        return false;
    const double now = settings::modificationTime(entitlements);
    if (now == lastReadOfEntitlementsFile)
        return false;
    if (entitlementsNeedSaving) {
        docframework::MessageDialogRequest ask;
        ask.message = QStringLiteral("The entitlements file of \"%1\" was changed outside %2.")
                          .arg(cleanAppName(), QCoreApplication::applicationName());
        ask.explanation = QStringLiteral("Reload it and lose your unsaved entitlement edits, or keep your edits "
                                         "and save them over the changed file later?");
        ask.actionCaption = QStringLiteral("Reload");
        ask.cancelCaption = QStringLiteral("Keep the Edits");
        ask.cancelShown = true;
        ask.icon = docframework::DialogIcon::Caution;
        ask.sheetParent = window();
        // Anything but the Reload button keeps the edits, so they are given up just by an express
        // choice.
        if (docframework::dialogs().showMessageDialog(ask) != docframework::DialogButton::Action) {
            // This change has been answered; only the next one asks again.
            lastReadOfEntitlementsFile = now;
            return false;
        }
    }
    // The flag is cleared after the load because the edits it stood for are gone, and the
    // debugging entitlements are updated last, once the reloaded ones are in place. This path
    // relies on loadEntitlementsFile to note the new time; otherwise the next call would reload
    // again.
    loadEntitlementsFile();
    entitlementsNeedSaving = false;
    updateDebugEntitlements();
    return true;
}

bool crateloomDocument::hasValidIcon() const {
    const fw::FileRef icon = customIconFile(false);
    return icon && icon->exists();
}

Halyard2014::TWVersionNumber crateloomDocument::minimumOSVersion() const {
    // No bundle, no Info.plist and no stated minimum all give the same default-made version, so
    // callers can't tell them apart.
    if (!applicationBundle || !applicationBundle->infoDictionary)
        return {};
    const QString text = settings::textAt(applicationBundle->infoDictionary, QStringLiteral("LSMinimumSystemVersion"), {});
    if (text.isEmpty())
        return {};
    return Halyard2014::TWVersionNumberMake(text);
}

QString crateloomDocument::saveFormats() const { return QStringLiteral("Xojo Script;Real Basic Script;"); }

void crateloomDocument::replaceSettings(const NSDictionaryRef& settings) {
    scriptSettings = settings;
    // The cached help view is bound to the old dictionary; kept, it would show and change settings
    // that are no longer the document's. Views that callers still hold stay on the old dictionary
    // as well and have to be fetched again.
    mHelpSettings.reset();
}
