#pragma once
// The Capabilities pane: the App Sandbox entitlements of the processed
// application as switches, folder pop-ups and lists, written straight into
// the document's one entitlements dictionary, with the online-service
// settings, the debugging paths, the sandbox mode and the inheritance choice
// beside them.
//
// Showing a document is never an edit: while the switches are filled the
// pane holds no dictionary, the lists fill without writing, and the online
// controls are filled quietly. Only what the user sets reaches the
// dictionary.
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "bridge/NSDictionary.h"
#include "controls/NSArrayEditor.h"
#include "editor/EditorParts.h"
#include "panes/CapabilitiesLists.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class appleOnlineServiceSettings;
class crateloomDocument;

// A one-column list of texts bound to an array: one row an element.
class textArrayList : public NSArrayEditor {
    Q_OBJECT
public:
    explicit textArrayList(QWidget* parent = nullptr);
    QStringList texts() const;

protected:
    void displayArray(const NSArrayRef& value) override;
    NSArrayRef buildArray() override;
};

class sandboxSettings : public editor::CapabilitiesPane {
    Q_OBJECT
public:
    explicit sandboxSettings(QWidget* parent = nullptr);
    ~sandboxSettings() override;

    // --- The model -------------------------------------------------------------------------
    NSDictionaryRef Entitlements() const { return mEntitlements; }
    void setEntitlements(const NSDictionaryRef& entitlements) override;
    std::shared_ptr<appleOnlineServiceSettings> appleServices() const { return mAppleServices; }
    void setAppleServices(const std::shared_ptr<appleOnlineServiceSettings>& settings);
    void setAppleServices(const NSDictionaryRef& settings) override;
    void setValue(const QString& key, bool value);
    void updateDisplay(bool enabled) override;
    // The host's two direct settings. A mode outside 0 to 2 shows row 0 and
    // stores nothing until the user chooses.
    void setSandboxMode(int mode) override;
    void setUseInheritance(bool on) override;

    // How an add menu is popped up: by default QMenu::exec at the point.
    // Tests answer the menu instead.
    static std::function<QAction*(QMenu& menu, const QPoint& at)>& menuPopper();

    // --- The controls, by their names ----------------------------------------------------------
    QLabel* textLabel(int index) const { return m_textLabel.value(index); }
    QComboBox* appSandboxEnabled;
    QPushButton* helpButton;
    QComboBox* openSaveDialogs;
    QComboBox* downloadsFolder;
    QComboBox* musicFolder;
    QComboBox* moviesFolder;
    QComboBox* picturesFolder;
    QCheckBox* filesCreateExecutables;
    QCheckBox* bookmarkApplication;
    QCheckBox* bookmarkDocument;
    QCheckBox* networkingServer;
    QCheckBox* networkingClient;
    QCheckBox* contacts;
    QCheckBox* calendar;
    QCheckBox* location;
    QCheckBox* hardwareCamera;
    QCheckBox* hardwareMicrophone;
    QCheckBox* hardwarePrint;
    QCheckBox* hardwareUSB;
    QCheckBox* hardwareBluetooth;
    QCheckBox* useInheritance;
    QWidget* iCloudOptions;
    QLabel* iCloudMessage;
    QCheckBox* iCloudMaster;
    QCheckBox* iCloudKeyValueStorage;
    textArrayList* iCloudContainers;
    iconOnlyListController* iCloudContainerController;
    QComboBox* pushNotifications;
    QCheckBox* enableGameCenter;
    QWidget* AppleScriptSettings;
    scriptTargetsListBox* scriptableApps;
    iconOnlyListController* scriptableController;
    QWidget* applicationGroupHolder;
    textArrayList* appGroupContainers;
    iconOnlyListController* appGroupControl;
    QWidget* temporaryEntitlementsHolder;
    QCheckBox* unsafeAudioPlugins;
    textArrayList* globalMachServices;
    iconOnlyListController* machServicesControl;
    TEPathEditor* specificPath;
    iconOnlyListController* specificPathController;
    TEsharedPrefsEditor* sharedPrefs;
    iconOnlyListController* sharedPrefsController;
    QWidget* debuggingHolder;
    textArrayList* debuggingPaths;
    iconOnlyListController* debuggingPathControl;

    // --- Texts ------------------------------------------------------------------------------
    static QString kopenSaveDialogs(const QString& language = {});
    static QString kNoAccess(const QString& language = {});
    static QString kReadOnly(const QString& language = {});
    static QString kReadWrite(const QString& language = {});
    static QString kdownloadsFolder(const QString& language = {});
    static QString kMusicFolder(const QString& language = {});
    static QString kMoviesFolder(const QString& language = {});
    static QString kPicturesFolder(const QString& language = {});
    static QString kbookmarks(const QString& language = {});
    static QString kappBasedOnly(const QString& language = {});
    static QString kdocBasedOnly(const QString& language = {});
    static QString kNetworking(const QString& language = {});
    static QString kServer(const QString& language = {});
    static QString KClient(const QString& language = {});
    static QString khardware(const QString& language = {});
    static QString khardwareCamer(const QString& language = {});
    static QString khardwareMicrophone(const QString& language = {});
    static QString khardwarePrint(const QString& language = {});
    static QString kPersonalData(const QString& language = {});
    static QString kcontacts(const QString& language = {});
    static QString kCalendar(const QString& language = {});
    static QString kLocation(const QString& language = {});
    static QString kfolderAccess(const QString& language = {});
    static QString kincomingHelpTag(const QString& language = {});
    static QString koutGoingHelpTag(const QString& language = {});
    static QString kfilesCreateExecutables(const QString& language = {});
    static QString kSelectApplication(const QString& language = {});

    // --- Handlers (public so the host's tests and menus can drive them) -------------------------
    void sharedPrefsController_addRow();
    void specificPathController_addRow();
    void machServicesControl_addRow();
    void iCloudContainerController_addRow();
    void appGroupControl_addRow();
    void scriptableController_addRow();
    void debuggingPathControl_addRow();
    void helpButton_Action();

protected:
    QString machServices() const;
    void setMachServices(const QString& text);

private:
    void buildControls();
    void bindHandlers();
    QCheckBox* switchFor(const QString& key) const;
    void folderPopup_Change(QComboBox* popup, const QString& readOnlyKey, const QString& readWriteKey);
    void fillFolderPopup(const NSDictionary& d, QComboBox* popup, const QString& readOnlyKey, const QString& readWriteKey);
    void onlineService_Action(QCheckBox* box);
    void pushNotifications_Change();
    void plainList_arrayChanged(textArrayList* list);
    void listSelection_Change(QAbstractItemView* list, iconOnlyListController* bar);
    void fillList(textArrayList* list, const NSDictionary& d, const QString& key);
    void addPathRow(NSArrayEditor* target);
    QAction* popUp(QMenu& menu, QWidget* bar, bool atTop);
    QString chooseApplication();

    NSDictionaryRef mEntitlements;
    std::shared_ptr<appleOnlineServiceSettings> mAppleServices;
    QHash<int, QLabel*> m_textLabel;
    // Each switch and its key, in the order they are filled.
    std::vector<std::pair<QCheckBox*, QString>> m_switches;
    bool m_fillingOnline = false;
};

