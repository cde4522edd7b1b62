#pragma once
// The settings document of one processed ("target") application. Its
// document file is the application bundle (or a data folder opened
// directly); everything kept about the application lives in a data folder
// of its own, named by the bundle identifier, inside the program's data
// folder: "mainDataFile.plist" (the settings dictionary) and its companion
// files (entitlements, custom icon, credits, container-migration list,
// build scripts).
//
// Threads: the document lives on the main thread. A run works on a
// snapshot (documentSnapshot.h) and sends its changes back by a queued
// call; addLogMessage and log() may be used from any thread.
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "bridge/VersionNumbers.h"
#include "docframework/TWDocBasedWindow.h"
#include "docframework/TWDocument.h"
#include "framework/Object.h"
#include "framework/Dictionary.h"
#include "services/TWBookmark.h"
#include "services/TWBundle.h"

class MachO;
class appleOnlineServiceSettings;
class codeSigningSettings;
class documentTypeContainer;
class helpSettings;
class otherOptions;
class packagingSettings;
class versionNumberSettings;
class QWidget;
class scriptEditor;
struct documentSnapshot;

class crateloomDocument : public TWDocument {
public:
    enum developmentTool : int {
        toolNone = 0,
        toolXojo = 1,
        toolMono = 2,
        toolFileMaker = 3,
        toolLiveCode = 4,
        toolPython = 5,
        toolQt = 7,
        toolObjectiveC = 8,
        toolSwift = 9,
        toolAppleScript = 10,
    };
    enum documentAction : int { actionWrap = 0, actionWrapUnattended = 1, actionVerify = 3 };
    enum scriptEditorviewPane : int { paneGeneral = 0, paneInfo = 1, paneCapabilities = 2, paneOther = 3, paneReport = 4 };

    crateloomDocument();
    ~crateloomDocument() override;

    // --- Stored state -------------------------------------------------------
    QString UUID;                             // the data folder's name
    std::shared_ptr<TWBundle> applicationBundle; // nil for a data folder or a missing application
    NSDictionaryRef mainEntitlements;         // mutable; the Capabilities pane edits it in place
    bool entitlementsNeedSaving = false;
    bool creditsChanged = false;
    int developedWith = toolNone;
    // 32 lower-case hex digits (128 random bits); the URL scheme and the
    // build scripts name the document by it. Taken from the settings'
    // "wrapToken" when the window is made, or made then and put there (and
    // into "mainDataFile.plist" when the settings were saved before).
    QString wrapToken;

    // --- The log (any thread) -------------------------------------------------
    // Appends "<time>\t<message trimmed>" and a line ending, then posts
    // "crateloomDocumentLogDataHasBeenUpdated" with the line and the document.
    void addLogMessage(const QString& message);
    QString log() const; // a copy
    void showLogWindow();

    // --- The data folder and its files ------------------------------------------
    // Made when missing; nil when it cannot be had.
    fw::FileRef dataFolder() const;
    // Entries of the data folder (made when missing); nil without one.
    fw::FileRef mainDataFile() const;
    fw::FileRef entitlementsInheritedFile() const;
    fw::FileRef entitlementsDebugFile() const;
    // Entries of the data folder; when it is missing, true makes it and false
    // answers nil without making anything.
    fw::FileRef entitlementsMainFile(bool create) const;
    fw::FileRef customIconFile(bool create) const;
    fw::FileRef creditsFile(bool create) const;
    fw::FileRef containerMigrationFile(bool create) const;
    fw::FileRef xojoScriptFile() const;
    // The data folder of this document inside the program's data folder,
    // whether or not it exists; nil when the name is not a valid identifier.
    fw::FileRef dataFolderLocation() const;
    static bool isCrateloomDataFolder(const fw::FileRef& item);
    // A bundle identifier can name a data folder: not empty, only
    // [A-Za-z0-9._-], and not "." or "..".
    static bool isValidBundleIdentifier(const QString& identifier);
    // The data folder of an identifier inside the program's data folder: the
    // folder of that name, else the only one whose name differs from it in
    // letter case alone, else where the folder of that name would be; nil
    // for an identifier that can't name a folder. Every road that goes from
    // an identifier to its settings (opening, links, reset, import) asks here.
    static fw::FileRef findDataFolder(const QString& identifier);
    static QString kInvalidBundleIdentifier(); // "The bundle identifier "<id>" is not valid."

    // --- Settings -----------------------------------------------------------------
    // The sub-dictionary stored under key, as a binding on the very object
    // inside the settings (changes through it are changes of the settings);
    // nil when absent or not a dictionary.
    NSDictionaryRef settingsDictionary(const QString& key) const;
    // Stores the binding's dictionary under key; nil removes the key.
    void setSettingsDictionary(const QString& key, const NSDictionaryRef& dictionary);
    // The array stored under key; nil when absent or not an array.
    NSArrayRef settingsArray(const QString& key) const;
    void setSettingsArray(const QString& key, const NSArrayRef& array);
    bool hasSettings() const { return bool(scriptSettings); }
    // Puts a whole new settings dictionary in place (an import); the views made so far are dropped.
    void replaceSettings(const NSDictionaryRef& settings);

    bool resetPermissions() const;
    void setResetPermissions(bool value);
    NSDictionaryRef plistValues() const { return settingsDictionary(QStringLiteral("plistValues")); }
    void setPlistValues(const NSDictionaryRef& d) { setSettingsDictionary(QStringLiteral("plistValues"), d); }
    bool iconInBuildOnly() const;
    void setIconInBuildOnly(bool value);
    int lastPage() const;
    void setLastPage(int pane);
    bool useContainerMigration() const;
    void setUseContainerMigration(bool value); // marks dirty
    NSArrayRef URlAliases() const { return settingsArray(QStringLiteral("CFBundleURLTypes")); }
    void setURlAliases(const NSArrayRef& a); // marks dirty
    NSArrayRef UTI() const { return settingsArray(QStringLiteral("UTTypeDeclarations")); }
    void setUTI(const NSArrayRef& a); // marks dirty
    // Stored only while it holds an entry; marks dirty.
    void setOthers(const NSDictionaryRef& others);
    std::shared_ptr<TWBookmark> customWrapToLocation() const;
    void setCustomWrapToLocation(const std::shared_ptr<TWBookmark>& bookmark);
    int UTIAction() const;
    void setUTIAction(int value);
    NSArrayRef debugPaths() const; // nil unless an array of texts
    void setDebugPaths(const NSArrayRef& paths); // sets entitlementsNeedSaving
    QString signingIdentity() const; // "signingIdentity" of "codesigning"; empty when absent

    // Settings views over the sub-dictionaries; nil when absent (the editor
    // window creates them). A setter stores the view's own dictionary.
    std::shared_ptr<codeSigningSettings> codesigning() const;
    void setCodesigning(const std::shared_ptr<codeSigningSettings>& view);
    std::shared_ptr<versionNumberSettings> versionNumber() const;
    void setVersionNumber(const std::shared_ptr<versionNumberSettings>& view);
    std::shared_ptr<packagingSettings> packaging() const;
    void setPackaging(const std::shared_ptr<packagingSettings>& view);
    std::shared_ptr<documentTypeContainer> docTypes() const;
    void setDocTypes(const std::shared_ptr<documentTypeContainer>& view);
    std::shared_ptr<appleOnlineServiceSettings> appleOnlineServices() const;
    void setAppleOnlineServices(const std::shared_ptr<appleOnlineServiceSettings>& view);
    std::shared_ptr<otherOptions> others() const;
    // The same view object on every read, until the setter replaces it.
    std::shared_ptr<helpSettings> help();
    void setHelp(const std::shared_ptr<helpSettings>& view);

    // --- Operations over the settings (see the views' headers) --------------------
    // The container-migration list of the data folder; nil when there is none.
    NSArrayRef containerMigration() const;
    // Writes (or, for an empty list, removes) the list; false, logged, on failure.
    bool setContainerMigration(const NSArrayRef& list);
    // <home>/Library/Containers/<UUID>; nil when UUID names no folder.
    fw::FileRef applicationContainer() const;
    NSArrayRef UTExportedTypeDeclarations() const;
    NSArrayRef UTImportedTypeDeclarations() const;
    std::vector<fw::FileRef> resourceItemsFromExtensions(const QString& extension) const;
    // The short version and the bundle version a run writes.
    std::pair<QString, QString> versionNumberProcess() const;
    static QString replaceDynamicPlistVariables(const QString& text);

    // --- Computed -------------------------------------------------------------------
    QString cleanAppName() const;
    bool bundleDataHasChanged();
    // True when the entitlements file changed outside the program since it
    // was read or written; with unsaved edits the user is asked first.
    bool entitlementsEditedExternally();
    bool hasValidIcon() const;
    bool isForTheAppStore() const;
    Halyard2014::TWVersionNumber minimumOSVersion() const;

    // --- Opening, saving, exporting ----------------------------------------------
    void loadEntitlementsFile();
    bool updateDebugEntitlements(); // false when the file could not be written
    QString xojoGetVersion(const MachO& executable) const;
    void exportData(const fw::FileRef& destination);
    void displaySettings(scriptEditor* editor);

    // --- Runs -------------------------------------------------------------------------
    fw::FileRef wrappedFolder() const;
    void performAction(documentAction action, const std::shared_ptr<fw::Dictionary>& options);
    // Removes the signing tests' private folders that a killed program left
    // in the temporary folder; called once at start-up.
    static void removeAbandonedSigningTests();
    // Forgets which identities passed their signing test, as a new launch
    // does (test fixtures: the list is the process's).
    static void forgetTestedIdentities();
    // A deep copy of what a run reads; made on the main thread.
    std::shared_ptr<documentSnapshot> makeSnapshot();

    // The class name by which the application makes documents of this class.
    static constexpr const char* kClassName = "xojoScriptDocument";
    static constexpr const char* kLogNotification = "crateloomDocumentLogDataHasBeenUpdated";
    // Posted when a document's per-file actions changed outside the
    // cleaning options pane; the payload is the document's sender.
    static constexpr const char* kCleaningOptionsNotification = "CrateloomNotificationCleaningOptionsHaveChanged";

protected:
    bool writeToFolderitem(const fw::FileRef& file, const FileTypeRef& type, writeAction action,
                           QString& error) override;
    bool readFromFolderitem(const fw::FileRef& file, const FileTypeRef& type, QString& error) override;
    TWDocBasedWindow* createWindow() override;
    QString className() const override { return QString::fromLatin1(kClassName); }
    QString saveFormats() const override;
    // Opened from its application, the document is the application's settings.
    QString kindName() const override { return QStringLiteral("settings"); }
    bool duplicate(std::shared_ptr<TWDocument>& newDocument) override;
    void createdBlankDocument() override;
    void removeTemporaryFiles() override {}
    bool fileNotFound(const QString& nativePath) override;
    bool ignoreFileLocked(const fw::FileRef&) override { return true; }
    // A save writes the data folder, never the application bundle, which
    // may well sit on a read-only volume.
    fw::FileRef savedLocation(const fw::FileRef&) const override;

    void makeMutable(const QString& key);

    NSDictionaryRef scriptSettings; // the content of "mainDataFile.plist"

private:
    friend struct documentSnapshot;
    bool readApplication(const fw::FileRef& file, QString& error);
    QString restoreMissingApplication(const fw::FileRef& file, QString& error);
    void detectDevelopmentTool(const MachO& executable);
    void loadSettingsFile();
    // The settings, the Info.plist values and the entitlements, made empty when absent.
    void ensureSettings();
    void saveCredits(QStringList& errors);
    void saveBuildScripts(QStringList& errors);
    fw::FileRef dataFolderEntry(const QString& name, bool create) const;
    scriptEditor* editor() const;

    double lastReadOfEntitlementsFile = 0;
    double lastReadOfApplicationBundle = 0;
    QPointer<QWidget> logWindow;
    std::shared_ptr<helpSettings> mHelpSettings;

    mutable QMutex m_logLock;
    QString m_log;
};

using crateloomDocumentRef = std::shared_ptr<crateloomDocument>;

// The sender of a document's notifications, as the notification centre
// carries it: the document, held weakly.
class crateloomDocumentSender : public fw::Object {
public:
    explicit crateloomDocumentSender(std::weak_ptr<crateloomDocument> d) : document(std::move(d)) {}
    std::weak_ptr<crateloomDocument> document;
};
