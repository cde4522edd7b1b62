/*
 * Builds the App Sandbox pane and keeps its controls in step with three stores: the entitlements
 * dictionary, the Apple online services settings and the document's debugging paths. The controls
 * must exist before the handlers are bound, since the bindings use the widget pointers and the
 * switch table made with them. Loading goes from store to control, with the entitlements detached
 * or the online handlers muted so that showing a value doesn't write it back. A user's change goes
 * the other way, through a handler that updates the store and emits changedValue. The list buttons
 * open a menu or an editor, and what is chosen there becomes a new row.
 */
#include "panes/sandboxSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "bridge/ApplicationResources.h"
#include "bridge/NSHelpers.h"
#include "bridge/WindowHelpers.h"
#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "docframework/Localized.h"
#include "docframework/standardConstants.h"
#include "document/SettingsView.h"
#include "document/SigningServices.h"
#include "document/appleOnlineServiceSettings.h"
#include "document/crateloomDocument.h"
#include "framework/SystemLog.h"
#include "nativeui/NativeControls.h"
#include "panes/CapabilitiesPopovers.h"
#include "panes/plistKeys.h"

using capabilities::lineEnd;

namespace {

// This key is used for filling the list, for storing its rows and for the machServices text, so
// all three must go through this one constant.
const QString kMachServicesKey = QStringLiteral("com.apple.security.temporary-exception.mach-lookup.global-name");
const QString kAppGroupsKey = QStringLiteral("com.apple.security.application-groups");

// The same text is used to build a menu and to recognise the choice afterwards, so both sides must
// take it from here.
QString other() { return plistKeys::kOther(); }

// "&&" in a caption shows as "&"; Qt reads a single "&" as a mnemonic mark.
QString shown(QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); }
// Going through shown first makes both spellings end up the same: "Read & Write" and "Read &&
// Write" both become "Read && Write". Doubling directly would turn the second into four marks.
QString asCaption(const QString& text) { return shown(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace

// --- textArrayList ----------------------------------------------------------------------------

textArrayList::textArrayList(QWidget* parent) : NSArrayEditor(parent) {
    // One editable column without header or branch marks makes the tree widget look and act like a
    // flat list. Extended selection lets several rows be removed at once.
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(false);
    setColumnType(0, TypeEditable);
}

// Returns the rows in screen order with blank ones included; buildArray does the filtering.
QStringList textArrayList::texts() const {
    QStringList out;
    out.reserve(topLevelItemCount());
    for (int i = 0; i < topLevelItemCount(); ++i)
        out << topLevelItem(i)->text(0);
    return out;
}

// The old rows go first, so a null array leaves an empty list rather than the previous content.
void textArrayList::displayArray(const NSArrayRef& value) {
    clear();
    if (!value)
        return;
    // Passing the list as parent appends the item and hands its ownership to the tree, which
    // deletes it in clear().
    for (const QString& text : SettingsView::textsIn(*value))
        new QTreeWidgetItem(this, QStringList{text});
}

// Turns the rows back into an array. Rows "a", "" and "b" give an array of "a" and "b".
NSArrayRef textArrayList::buildArray() {
    // Blank rows are left out: an empty path or identifier is no entitlement.
    const QStringList kept = capabilities::withoutBlanks(texts());
    // Null, not an empty array, stands for no rows. plainList_arrayChanged relies on this to
    // remove the key instead of storing an empty array.
    if (kept.isEmpty())
        return nullptr;
    auto a = NSArray::make();
    for (const QString& t : kept)
        a->addString(t);
    return a;
}

// --- Texts ------------------------------------------------------------------------------------

DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kopenSaveDialogs, QStringLiteral("Open && Save Dialogs"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kNoAccess, QStringLiteral("None"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kReadOnly, QStringLiteral("Read Only"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kReadWrite, QStringLiteral("Read && Write"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kdownloadsFolder, QStringLiteral("User's Downloads folder"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kMusicFolder, QStringLiteral("User's Music folder"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kMoviesFolder, QStringLiteral("User's Movies folder"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kPicturesFolder, QStringLiteral("User's Pictures folder"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kbookmarks, QStringLiteral("Security-Scoped Bookmarks"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kappBasedOnly, QStringLiteral("Application Specific"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kdocBasedOnly, QStringLiteral("Document Specific"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kNetworking, QStringLiteral("Network Access"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kServer, QStringLiteral("Server (allow incoming connections)"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", KClient, QStringLiteral("Client (allow outgoing connections)"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", khardware, QStringLiteral("Hardware Access"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", khardwareCamer, QStringLiteral("Camera"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", khardwareMicrophone, QStringLiteral("Microphone"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", khardwarePrint, QStringLiteral("Printer"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kPersonalData, QStringLiteral("User's Personal data Access"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kcontacts, QStringLiteral("Contacts"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kCalendar, QStringLiteral("Calendar"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kLocation, QStringLiteral("Location"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kfolderAccess, QStringLiteral("File && Folder Access"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kincomingHelpTag, QStringLiteral("Allows the application to open ports listening for a connection, typically used as a server. Required for debugging."))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", koutGoingHelpTag, QStringLiteral("Allows the application to connect to online services and send and receive information, typically in a client situation."))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kfilesCreateExecutables, QStringLiteral("Create executable files"))
DOCFRAMEWORK_CONSTANT(sandboxSettings::, "sandboxSettings", kSelectApplication, QStringLiteral("Select Application..."))

// --- Building ------------------------------------------------------------------------------------

namespace {

// Positions are pane coordinates; a control inside a group holder is placed
// relative to the holder.
void place(QWidget* w, int x, int y, int width, int height) {
    // A holder must have its own geometry before its children are placed, because its y is
    // subtracted here. A check at pane position 425 in a holder at 379 lands at 46 inside it. Only
    // y is shifted, as the holders start at x 0.
    const QWidget* holder = w->parentWidget();
    const int top = holder && holder->property("groupHolder").toBool() ? holder->y() : 0;
    w->setGeometry(x, y - top, width, height);
}

// The property marks the widget for place(), which would otherwise treat pane coordinates as local
// ones and push the children too far down. The width matches the pane's 599, so x needs no
// conversion.
QWidget* makeHolder(QWidget* pane, int top, int height) {
    auto* holder = new QWidget(pane);
    holder->setProperty("groupHolder", true);
    holder->setAttribute(Qt::WA_TranslucentBackground);
    holder->setGeometry(0, top, 599, height);
    return holder;
}

// Item texts take the single "&" form, since a combo box shows its items literally. The handlers
// work with row numbers, so the order of the items is part of their meaning.
QComboBox* makePopup(QWidget* parent, const QStringList& items, int x, int y, int width, int height = 18) {
    auto* popup = new QComboBox(parent);
    for (const QString& item : items)
        popup->addItem(shown(item));
    place(popup, x, y, width, height);
    popup->setCurrentIndex(0);
    return popup;
}

// A check box reads "&" as a mnemonic mark, so its caption needs the doubled form that asCaption
// gives.
QCheckBox* makeCheck(QWidget* parent, const QString& caption, int x, int y, int width) {
    auto* box = new QCheckBox(asCaption(caption), parent);
    place(box, x, y, width, 18);
    return box;
}

} // namespace

sandboxSettings::sandboxSettings(QWidget* parent) : editor::CapabilitiesPane(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(599, 1504);
    // This must run before bindHandlers, which connects the widgets and walks the m_switches table
    // filled here. It also means that setting the first popup rows reaches no handler.
    buildControls();
    bindHandlers();
    // Open: the small control size throughout.
    tillerset::setControlSizes(this, 1);
}

sandboxSettings::~sandboxSettings() = default;

// Creates the widgets from top to bottom, with positions given in pane coordinates throughout. The
// indexes passed to the label helpers are lookup keys and not a screen order.
void sandboxSettings::buildControls() {
    // Each label is stored in m_textLabel under its index, which must stay unique. updateDisplay
    // later fetches 14, 15, 24 and 25, so those numbers can't be reassigned without changing it
    // too.
    auto addLabel = [this](int index, QWidget* parent, const QString& text, int x, int y, int width,
                           Qt::Alignment align) {
        auto* l = new QLabel(shown(text), parent);
        place(l, x, y, width, 18);
        l->setAlignment(align | Qt::AlignVCenter);
        tillerset::setControlSize(l, 1);
        m_textLabel.insert(index, l);
        return l;
    };
    // Captions end at x 220, right-aligned, which leaves a gap of 15 before the controls that
    // start at 235.
    auto caption = [&](int index, QWidget* parent, const QString& text, int y) {
        return addLabel(index, parent, text, 20, y, 200, Qt::AlignRight);
    };
    auto heading = [&](int index, QWidget* parent, const QString& text, int y, int width = 203) {
        QLabel* l = addLabel(index, parent, text, 20, y, width, Qt::AlignLeft);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    // The button bar goes directly under its list, so its y is the list's y plus its height: 452 +
    // 63 = 515 for the iCloud containers. Resizing a list means moving its bar as well.
    auto bar = [](QWidget* parent, int y) {
        auto* b = new iconOnlyListController(parent);
        place(b, 235, y, 41, 20);
        return b;
    };
    // Row 1 is read only and row 2 is read and write; folderPopup_Change and fillFolderPopup
    // depend on this order.
    const QStringList threeRows = {kNoAccess(), kReadOnly(), kReadWrite()};

    // Top area.
    addLabel(26, this, QStringLiteral("App Sandbox"), 20, 16, 85, Qt::AlignRight);
    // The rows stand for modes 0, 1 and 2 in this order. bindHandlers attaches the numbers, and
    // setSandboxMode uses a mode directly as a row.
    appSandboxEnabled = makePopup(this, {QStringLiteral("App Store Only"), QStringLiteral("Always"), QStringLiteral("Never")},
                                  117, 18, 115);
    helpButton = new QPushButton(QStringLiteral("?"), this);
    place(helpButton, 565, 18, 20, 20);
    helpButton->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 10px; }"));
    caption(9, this, kfolderAccess(), 46);
    addLabel(0, this, kopenSaveDialogs(), 235, 46, 153, Qt::AlignLeft);
    openSaveDialogs = makePopup(this, threeRows, 475, 48, 100);
    addLabel(1, this, kdownloadsFolder(), 235, 68, 153, Qt::AlignLeft);
    // Only two rows here, since this folder has no read-only key. Read and write is therefore row
    // 1 and not row 2, which both folder methods allow for.
    downloadsFolder = makePopup(this, {kNoAccess(), kReadWrite()}, 475, 70, 100);
    addLabel(2, this, kMusicFolder(), 235, 90, 153, Qt::AlignLeft);
    musicFolder = makePopup(this, threeRows, 475, 91, 100);
    addLabel(4, this, kMoviesFolder(), 235, 112, 153, Qt::AlignLeft);
    moviesFolder = makePopup(this, threeRows, 475, 113, 100);
    addLabel(3, this, kPicturesFolder(), 235, 133, 153, Qt::AlignLeft);
    picturesFolder = makePopup(this, threeRows, 475, 135, 100);
    filesCreateExecutables = makeCheck(this, kfilesCreateExecutables(), 235, 155, 265);
    caption(5, this, kbookmarks(), 185);
    bookmarkApplication = makeCheck(this, kappBasedOnly(), 235, 185, 255);
    bookmarkDocument = makeCheck(this, kdocBasedOnly(), 400, 185, 153);
    caption(6, this, kNetworking(), 215);
    networkingServer = makeCheck(this, kServer(), 235, 215, 255);
    networkingServer->setToolTip(kincomingHelpTag());
    networkingClient = makeCheck(this, KClient(), 235, 234, 255);
    networkingClient->setToolTip(koutGoingHelpTag());
    caption(8, this, kPersonalData(), 264);
    contacts = makeCheck(this, kcontacts(), 235, 264, 86);
    calendar = makeCheck(this, kCalendar(), 336, 264, 86);
    location = makeCheck(this, kLocation(), 440, 264, 86);
    caption(7, this, khardware(), 294);
    hardwareCamera = makeCheck(this, khardwareCamer(), 235, 294, 86);
    hardwareMicrophone = makeCheck(this, khardwareMicrophone(), 336, 294, 86);
    hardwarePrint = makeCheck(this, khardwarePrint(), 440, 294, 86);
    hardwareUSB = makeCheck(this, QStringLiteral("USB"), 235, 316, 86);
    hardwareBluetooth = makeCheck(this, QStringLiteral("Bluetooth"), 336, 316, 86);
    caption(23, this, QStringLiteral("Contained Executables"), 349);
    useInheritance = makeCheck(this, QStringLiteral("Use \"Inheritance\" for entitlements"), 235, 349, 265);
    useInheritance->setToolTip(QStringLiteral(
        "If your app employs a child process created with either the posix_spawn function or the NSTask class, you "
        "can configure the child process to inherit the sandbox of its parent."));

    // iCloud and online services.
    iCloudOptions = makeHolder(this, 379, 215);
    // Sits inside the holder that updateDisplay disables, and is shown just when that holder is
    // disabled.
    iCloudMessage = new QLabel(QStringLiteral("Only available for Mac App Store"), iCloudOptions);
    place(iCloudMessage, 235, 394, 302, 18);
    {
        QPalette p = iCloudMessage->palette();
        p.setColor(QPalette::WindowText, QColor(0, 128, 0));
        // The disabled colour is the one that matters, because the message is visible while its
        // holder is disabled; without it the text would be drawn in the usual grey.
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0, 128, 0));
        iCloudMessage->setPalette(p);
    }
    tillerset::setControlSize(iCloudMessage, 1);
    // Hidden until updateDisplay(false) shows it.
    iCloudMessage->hide();
    iCloudMaster = makeCheck(iCloudOptions, QStringLiteral("Apple iCloud && Online services"), 20, 395, 200);
    {
        QFont f = iCloudMaster->font();
        f.setBold(true);
        iCloudMaster->setFont(f);
    }
    caption(25, iCloudOptions, QStringLiteral("Key-Value storage"), 425);
    iCloudKeyValueStorage = makeCheck(iCloudOptions, QStringLiteral("Enable Key-Value store"), 235, 425, 281);
    caption(14, iCloudOptions, QStringLiteral("iCloud Containers"), 452);
    iCloudContainers = new textArrayList(iCloudOptions);
    place(iCloudContainers, 235, 452, 340, 63);
    iCloudContainerController = bar(iCloudOptions, 515);
    caption(15, iCloudOptions, QStringLiteral("Push Notifications"), 547);
    // The row number is the stored push value, 0 to 2, so the order of these texts must not
    // change.
    pushNotifications = makePopup(iCloudOptions,
                                  {QStringLiteral("Not used"), QStringLiteral("Development"), QStringLiteral("Production")},
                                  235, 547, 126, 20);
    caption(24, iCloudOptions, QStringLiteral("Game Center"), 577);
    enableGameCenter = makeCheck(iCloudOptions, QStringLiteral("Enable Game Center"), 235, 577, 265);
    enableGameCenter->setToolTip(QStringLiteral("Check to use Apple Game Center in the application"));

    // Scripting.
    AppleScriptSettings = makeHolder(this, 606, 147);
    heading(20, AppleScriptSettings, QStringLiteral("Apple Script && Apple Event Access"), 622);
    caption(21, AppleScriptSettings, QStringLiteral("Apps that can be scripted"), 652);
    scriptableApps = new scriptTargetsListBox(AppleScriptSettings);
    place(scriptableApps, 235, 652, 340, 80);
    scriptableController = bar(AppleScriptSettings, 733);

    // Application groups.
    applicationGroupHolder = makeHolder(this, 765, 114);
    heading(27, applicationGroupHolder, QStringLiteral("Application Groups"), 765);
    caption(28, applicationGroupHolder, QStringLiteral("Group container IDs"), 795);
    appGroupContainers = new textArrayList(applicationGroupHolder);
    place(appGroupContainers, 235, 795, 340, 63);
    appGroupControl = bar(applicationGroupHolder, 858);

    // Temporary exceptions.
    temporaryEntitlementsHolder = makeHolder(this, 891, 359);
    heading(17, temporaryEntitlementsHolder, QStringLiteral("Temporary Entitlements"), 891, 200);
    caption(10, temporaryEntitlementsHolder, QStringLiteral("Audio"), 921);
    unsafeAudioPlugins = makeCheck(temporaryEntitlementsHolder, QStringLiteral("Allow usage of unsafe audio plugins"), 235,
                                   922, 281);
    caption(11, temporaryEntitlementsHolder, QStringLiteral("Global Mach Services"), 943);
    globalMachServices = new textArrayList(temporaryEntitlementsHolder);
    place(globalMachServices, 235, 943, 340, 63);
    machServicesControl = bar(temporaryEntitlementsHolder, 1006);
    caption(19, temporaryEntitlementsHolder, QStringLiteral("Specific File && Folder Access"), 1038);
    specificPath = new TEPathEditor(temporaryEntitlementsHolder);
    place(specificPath, 235, 1038, 340, 80);
    specificPathController = bar(temporaryEntitlementsHolder, 1118);
    caption(22, temporaryEntitlementsHolder, QStringLiteral("Shared Preferences Access"), 1150);
    sharedPrefs = new TEsharedPrefsEditor(temporaryEntitlementsHolder);
    place(sharedPrefs, 235, 1150, 340, 80);
    sharedPrefsController = bar(temporaryEntitlementsHolder, 1230);

    // Debugging paths.
    debuggingHolder = makeHolder(this, 1262, 149);
    heading(29, debuggingHolder, QStringLiteral("Debugging Paths"), 1262);
    debuggingPaths = new textArrayList(debuggingHolder);
    place(debuggingPaths, 235, 1282, 340, 80);
    debuggingPathControl = bar(debuggingHolder, 1362);

    // Pairs each plain on/off entitlement with its check box. bindHandlers uses the table to write
    // and setEntitlements to read, so a new switch needs its widget and one row here. It is filled
    // last because it copies the widget pointers, which must be set by then.
    m_switches = {
        {bookmarkApplication, QStringLiteral("com.apple.security.files.bookmarks.app-scope")},
        {bookmarkDocument, QStringLiteral("com.apple.security.files.bookmarks.document-scope")},
        {networkingClient, QStringLiteral("com.apple.security.network.client")},
        {networkingServer, QStringLiteral("com.apple.security.network.server")},
        {hardwareCamera, QStringLiteral("com.apple.security.device.camera")},
        {hardwareMicrophone, QStringLiteral("com.apple.security.device.microphone")},
        {hardwareBluetooth, QStringLiteral("com.apple.security.device.bluetooth")},
        {hardwarePrint, QStringLiteral("com.apple.security.print")},
        {hardwareUSB, QStringLiteral("com.apple.security.device.usb")},
        {contacts, QStringLiteral("com.apple.security.personal-information.addressbook")},
        {calendar, QStringLiteral("com.apple.security.personal-information.calendars")},
        {location, QStringLiteral("com.apple.security.personal-information.location")},
        {filesCreateExecutables, QStringLiteral("com.apple.security.files.user-selected.executable")},
        {unsafeAudioPlugins, QStringLiteral("com.apple.security.temporary-exception.audio-unit-host")},
    };
}

namespace {
// The two keys behind one folder popup. A null readOnly marks a folder that can't be granted for
// reading alone.
struct FolderKeys {
    const char* readOnly;
    const char* readWrite;
};
const FolderKeys kOpenSave{"com.apple.security.files.user-selected.read-only",
                           "com.apple.security.files.user-selected.read-write"};
const FolderKeys kDownloads{nullptr, "com.apple.security.files.downloads.read-write"};
const FolderKeys kMusic{"com.apple.security.assets.music.read-only", "com.apple.security.assets.music.read-write"};
const FolderKeys kPictures{"com.apple.security.assets.pictures.read-only",
                           "com.apple.security.assets.pictures.read-write"};
const FolderKeys kMovies{"com.apple.security.assets.movies.read-only", "com.apple.security.assets.movies.read-write"};
// A null key becomes an empty text, which the folder methods test to recognise a popup with two
// rows.
QString keyText(const char* k) { return k ? QString::fromLatin1(k) : QString(); }
} // namespace

// Called once, after the widgets exist. Most of these signals also fire when code sets a control,
// not just on a click, which is why the loading methods detach their store or mute the handlers.
void sandboxSettings::bindHandlers() {
    for (const auto& [box, key] : m_switches) {
        // The init capture key = key copies the text into the lambda, so it doesn't depend on the
        // loop's binding. The write goes through setValue, which is silent when nothing changes.
        connect(box, &QCheckBox::toggled, this, [this, key = key](bool on) { setValue(key, on); });
    }
    const std::pair<QComboBox*, FolderKeys> folders[] = {
        {openSaveDialogs, kOpenSave}, {downloadsFolder, kDownloads}, {musicFolder, kMusic},
        {moviesFolder, kMovies},      {picturesFolder, kPictures},
    };
    for (const auto& [popup, keys] : folders) {
        // The key pair is copied into the lambda because the folders array is gone once this
        // method returns. Its const char pointers refer to string literals and stay valid.
        connect(popup, &QComboBox::currentIndexChanged, this,
                [this, popup = popup, keys = keys] { folderPopup_Change(popup, keyText(keys.readOnly), keyText(keys.readWrite)); });
    }
    // One handler serves the three boxes; the captured pointer tells it which setting to write.
    for (QCheckBox* box : {iCloudMaster, iCloudKeyValueStorage, enableGameCenter})
        connect(box, &QCheckBox::toggled, this, [this, box] { onlineService_Action(box); });
    connect(pushNotifications, &QComboBox::currentIndexChanged, this, [this] { pushNotifications_Change(); });
    for (int i = 0; i < 3; ++i)
        appSandboxEnabled->setItemData(i, i);
    // Sends out the mode stored as item data, not the caption. The pane keeps no mode of its own,
    // so whoever listens has to store it.
    connect(appSandboxEnabled, &QComboBox::currentIndexChanged, this, [this] {
        emit sandboxApplication(appSandboxEnabled->currentData().toInt());
    });
    // This choice is only announced; it isn't written to the entitlements here.
    connect(useInheritance, &QCheckBox::toggled, this, [this](bool on) { emit inheritanceChanged(on); });
    connect(helpButton, &QPushButton::clicked, this, [this] { helpButton_Action(); });

    // These four lists share their handling, and plainList_arrayChanged works out from the list
    // pointer where the rows belong.
    const std::pair<textArrayList*, iconOnlyListController*> plain[] = {
        {globalMachServices, machServicesControl}, {appGroupContainers, appGroupControl},
        {iCloudContainers, iCloudContainerController}, {debuggingPaths, debuggingPathControl}};
    for (const auto& [list, bar] : plain) {
        // The init captures are needed because, before C++20, a lambda can't capture a structured
        // binding by name.
        connect(list, &NSArrayEditor::arrayChanged, this, [this, list = list] { plainList_arrayChanged(list); });
        connect(list, &scrollViewSafeListbox::itemSelectionChanged, this,
                [this, list = list, bar = bar] { listSelection_Change(list, bar); });
        connect(bar, &iconOnlyListController::removeSelected, list, [list = list] { list->removeSelected(); });
    }
    // These three editors work on the dictionary they get in setEntitlements, so the pane wires
    // only their selection, their removal and their change signal, with no write of its own.
    connect(sharedPrefs, &QTreeWidget::itemSelectionChanged, this, [this] { listSelection_Change(sharedPrefs, sharedPrefsController); });
    connect(specificPath, &QTreeWidget::itemSelectionChanged, this, [this] { listSelection_Change(specificPath, specificPathController); });
    connect(scriptableApps, &QTreeWidget::itemSelectionChanged, this, [this] { listSelection_Change(scriptableApps, scriptableController); });
    connect(sharedPrefsController, &iconOnlyListController::removeSelected, sharedPrefs, [this] { sharedPrefs->removeSelected(); });
    connect(specificPathController, &iconOnlyListController::removeSelected, specificPath, [this] { specificPath->removeSelected(); });
    connect(scriptableController, &iconOnlyListController::removeSelected, scriptableApps, [this] { scriptableApps->removeSelected(); });
    // Passing on the editors' signals gives listeners one signal, changedValue, for every kind of
    // edit in the pane.
    connect(sharedPrefs, &TEListEditor::changed, this, &sandboxSettings::changedValue);
    connect(specificPath, &TEListEditor::changed, this, &sandboxSettings::changedValue);
    connect(scriptableApps, &scriptTargetsListBox::dataChanged, this, &sandboxSettings::changedValue);

    connect(sharedPrefsController, &iconOnlyListController::addRow, this, [this] { sharedPrefsController_addRow(); });
    connect(specificPathController, &iconOnlyListController::addRow, this, [this] { specificPathController_addRow(); });
    connect(machServicesControl, &iconOnlyListController::addRow, this, [this] { machServicesControl_addRow(); });
    connect(iCloudContainerController, &iconOnlyListController::addRow, this, [this] { iCloudContainerController_addRow(); });
    connect(appGroupControl, &iconOnlyListController::addRow, this, [this] { appGroupControl_addRow(); });
    connect(scriptableController, &iconOnlyListController::addRow, this, [this] { scriptableController_addRow(); });
    connect(debuggingPathControl, &iconOnlyListController::addRow, this, [this] { debuggingPathControl_addRow(); });
}

// --- The model -----------------------------------------------------------------------------------

void sandboxSettings::setValue(const QString& key, bool value) {
    // Null while setEntitlements fills the controls, and whenever the pane has no dictionary. In
    // both cases a toggled switch must change nothing and report nothing.
    if (!mEntitlements)
        return;
    if (value) {
        // A key stored as false, or as anything but true, is off: switching
        // it on stores true, so the file says what the switch shows.
        if (capabilities::isOn(*mEntitlements, key))
            return;
        mEntitlements->value(key, fw::Variant(true));
        emit changedValue();
        return;
    }
    // Off is stored as a missing key, never as false. A key that is already missing makes no
    // change and no signal, so switching off twice reports once.
    if (!mEntitlements->hasKey(key))
        return;
    mEntitlements->remove(key);
    emit changedValue();
}

// Maps the stored keys to a row. If both keys are on, the wider right wins and the popup shows
// read and write.
void sandboxSettings::fillFolderPopup(const NSDictionary& d, QComboBox* popup, const QString& readOnlyKey,
                                      const QString& readWriteKey) {
    int row = 0;
    // The last row is read and write in both layouts: 3 - 1 = 2 for most folders and 2 - 1 = 1 for
    // Downloads.
    if (capabilities::isOn(d, readWriteKey))
        row = popup->count() - 1;
    else if (!readOnlyKey.isEmpty() && capabilities::isOn(d, readOnlyKey))
        row = 1;
    popup->setCurrentIndex(row);
}

void sandboxSettings::fillList(textArrayList* list, const NSDictionary& d, const QString& key) {
    // A value of the wrong kind is logged and its usable texts are still shown. The dictionary
    // isn't corrected here, so the stored value stays until the list is edited.
    const capabilities::TextList read = capabilities::readTextList(d, key);
    if (!read.clean)
        fw::systemLog(QStringLiteral("sandboxSettings.Entitlements %1 is no array of texts; its text elements are shown").arg(key));
    // Stays null when there are no texts, which makes the list clear itself.
    NSArrayRef rows;
    if (!read.texts.isEmpty()) {
        rows = NSArray::make();
        for (const QString& t : read.texts)
            rows->addString(t);
    }
    list->setArrayValue(rows);
}

void sandboxSettings::setEntitlements(const NSDictionaryRef& entitlements) {
    // Detached while the switches are set: their handlers change nothing.
    mEntitlements.reset();
    // An empty dictionary stands in for a missing one, so the same calls set every popup to its
    // first row and every switch to off. It is used for reading only.
    const NSDictionaryRef d = entitlements ? entitlements : NSDictionary::make();
    fillFolderPopup(*d, openSaveDialogs, keyText(kOpenSave.readOnly), keyText(kOpenSave.readWrite));
    // The empty text takes the place of a read-only key, so only read and write is looked up.
    fillFolderPopup(*d, downloadsFolder, QString(), keyText(kDownloads.readWrite));
    fillFolderPopup(*d, musicFolder, keyText(kMusic.readOnly), keyText(kMusic.readWrite));
    fillFolderPopup(*d, moviesFolder, keyText(kMovies.readOnly), keyText(kMovies.readWrite));
    fillFolderPopup(*d, picturesFolder, keyText(kPictures.readOnly), keyText(kPictures.readWrite));
    for (const auto& [box, key] : m_switches)
        box->setChecked(capabilities::isOn(*d, key));
    // No dictionary: the pane shows everything off and edits nothing.
    mEntitlements = entitlements;
    // The two lists are filled from the dictionary's arrays rather than through the switch table,
    // as their values are texts and not flags.
    fillList(appGroupContainers, *d, kAppGroupsKey);
    fillList(globalMachServices, *d, kMachServicesKey);
    specificPath->setEntitlements(entitlements);
    scriptableApps->setEntitlements(entitlements);
    sharedPrefs->setEntitlements(entitlements);
    // The debugging paths belong to the document and not to the entitlements, so they are fetched
    // separately. Without a document the list is empty.
    const auto doc = document();
    debuggingPaths->setArrayValue(doc ? doc->debugPaths() : nullptr);
}

// Wraps the raw dictionary in its typed view and leaves the rest to the other overload.
void sandboxSettings::setAppleServices(const NSDictionaryRef& settings) {
    setAppleServices(SettingsView::over<appleOnlineServiceSettings>(settings));
}

void sandboxSettings::setAppleServices(const std::shared_ptr<appleOnlineServiceSettings>& settings) {
    mAppleServices = settings;
    // Filled quietly: a stored value the controls can't show (a push mode
    // outside 0 to 2) is shown as row 0 and left as it is.
    m_fillingOnline = true;
    // The flag makes the two online handlers return early, and the blockers keep the signals from
    // going out at all. Blocked signals are dropped and not queued, so nothing is replayed when
    // the blockers end.
    const QSignalBlocker b1(iCloudKeyValueStorage), b2(enableGameCenter), b3(pushNotifications), b4(iCloudMaster);
    // The containers are stored as one text with one identifier per line; plainList_arrayChanged
    // joins the rows with the same separator.
    iCloudContainers->setArrayValue(settings ? NSHelpers::NSArrayFromString(settings->iCloudDocuments(), lineEnd()) : nullptr);
    iCloudKeyValueStorage->setChecked(settings && settings->keyValueStorage());
    enableGameCenter->setChecked(settings && settings->gameCenter());
    int push = 0;
    if (settings) {
        // Reads the raw value so that a missing or unusual one can be told apart. A stored 1
        // selects Development, while a stored 5 leaves push at 0 and the setting untouched.
        const auto stored = SettingsView::integerOf(settings->lookup(QStringLiteral("pushNotifications"), fw::Variant()));
        if (stored && *stored >= 0 && *stored <= 2)
            push = int(*stored);
    }
    pushNotifications->setCurrentIndex(push);
    iCloudMaster->setChecked(settings && settings->master());
    m_fillingOnline = false;
}

// Writes the one setting that belongs to the box. Comparing with the stored state first avoids
// reporting a change when the box merely catches up with the settings.
void sandboxSettings::onlineService_Action(QCheckBox* box) {
    if (m_fillingOnline || !mAppleServices)
        return;
    const bool state = box->isChecked();
    if (box == iCloudMaster) {
        if (mAppleServices->master() == state)
            return;
        mAppleServices->master(state);
    } else if (box == iCloudKeyValueStorage) {
        if (mAppleServices->keyValueStorage() == state)
            return;
        mAppleServices->keyValueStorage(state);
    } else if (box == enableGameCenter) {
        if (mAppleServices->gameCenter() == state)
            return;
        mAppleServices->gameCenter(state);
    }
    emit changedValue();
}

void sandboxSettings::pushNotifications_Change() {
    if (m_fillingOnline || !mAppleServices)
        return;
    const int index = pushNotifications->currentIndex();
    // Compares with the raw stored value, not with the row shown earlier. With 5 stored the popup
    // shows row 0, and choosing Development then stores 1. If nothing is stored, any chosen row
    // counts as a change.
    const auto stored = SettingsView::integerOf(mAppleServices->lookup(QStringLiteral("pushNotifications"), fw::Variant()));
    if (stored && *stored == index)
        return;
    mAppleServices->pushNotifications(index);
    emit changedValue();
}

// Turns the row into keys through setValue, so at most one of the two keys is left on afterwards.
void sandboxSettings::folderPopup_Change(QComboBox* popup, const QString& readOnlyKey, const QString& readWriteKey) {
    const int index = popup->currentIndex();
    // Two-row popup: row 1 switches the single key on and row 0 removes it.
    if (readOnlyKey.isEmpty()) {
        setValue(readWriteKey, index == 1);
        return;
    }
    // Both keys are set on each change. Going from Read Only to Read & Write removes the first key
    // and stores the second, which emits changedValue twice; going from None to Read Only emits it
    // once.
    setValue(readOnlyKey, index == 1);
    setValue(readWriteKey, index == 2);
}

// Gives the stored service names as one text, one per line, read from the dictionary and not from
// the list on screen.
QString sandboxSettings::machServices() const {
    if (!mEntitlements)
        return {};
    return capabilities::readTextList(*mEntitlements, kMachServicesKey).texts.join(lineEnd());
}

void sandboxSettings::setMachServices(const QString& text) {
    if (!mEntitlements)
        return;
    // Service names are case-sensitive: any change is a change.
    if (text == machServices())
        return;
    // Splitting an empty text gives one blank entry rather than none, so writeTextList can receive
    // a list that holds just a blank.
    capabilities::writeTextList(*mEntitlements, kMachServicesKey, text.split(lineEnd()));
    emit changedValue();
}

// Switches the online services group on or off as a whole, with the message showing in the
// opposite state.
void sandboxSettings::updateDisplay(bool enabled) {
    iCloudOptions->setEnabled(enabled);
    iCloudMessage->setVisible(!enabled);
    // The new palette is built from one caption and then shared with the other three, so the four
    // look alike. Their text colour is set outright, taken from the pane's active or disabled
    // group.
    QLabel* reference = textLabel(25);
    QPalette p = reference->palette();
    p.setColor(QPalette::WindowText, palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    reference->setPalette(p);
    // Captions of the containers, push notifications and Game Center rows, by the indexes given in
    // buildControls.
    for (int index : {14, 15, 24})
        textLabel(index)->setPalette(p);
}

// An unknown mode shows row 0 with signals blocked, so merely displaying it doesn't send out mode
// 0 in place of the stored one. A valid mode goes through the normal signal and emits
// sandboxApplication if the row changes.
void sandboxSettings::setSandboxMode(int mode) {
    if (mode < 0 || mode > 2) {
        const QSignalBlocker quiet(appSandboxEnabled);
        appSandboxEnabled->setCurrentIndex(0);
        return;
    }
    appSandboxEnabled->setCurrentIndex(mode);
}

// Emits inheritanceChanged when this flips the box, just as a click would.
void sandboxSettings::setUseInheritance(bool on) { useInheritance->setChecked(on); }

// --- Lists ---------------------------------------------------------------------------------------

void sandboxSettings::plainList_arrayChanged(textArrayList* list) {
    // Null when all rows are blank or gone, and each branch below turns that into its own form of
    // "nothing".
    const NSArrayRef a = list->arrayValue();
    // Both lists live in the entitlements and differ only in their key. No rows means that the key
    // is removed.
    if (list == globalMachServices || list == appGroupContainers) {
        if (!mEntitlements)
            return;
        const QString key = list == globalMachServices ? kMachServicesKey : kAppGroupsKey;
        if (a)
            mEntitlements->value(key, fw::Variant(a));
        else if (mEntitlements->hasKey(key))
            mEntitlements->remove(key);
    } else if (list == iCloudContainers) {
        if (!mAppleServices)
            return;
        // Null becomes an empty text, since this store holds lines and not an array.
        mAppleServices->iCloudDocuments(a ? NSHelpers::arrayAsString(a, lineEnd()) : QString());
    } else if (list == debuggingPaths) {
        // Debugging paths go to the document; without one there is nowhere to store them, so no
        // change is reported.
        const auto doc = document();
        if (!doc)
            return;
        doc->setDebugPaths(a);
    }
    // Reached only after a store was found. There is no comparison with the old rows here, unlike
    // in setValue.
    emit changedValue();
}

// Keeps the remove button usable only while a row is selected. It takes the base view class, so
// the plain lists and the three special editors can share it.
void sandboxSettings::listSelection_Change(QAbstractItemView* list, iconOnlyListController* bar) {
    bar->setRemoveEnabled(!list->selectionModel()->selectedRows().isEmpty());
}

// Returns a reference to the function that shows the menus, so assigning to it replaces the
// behaviour for every popUp call in the program. The default blocks until the menu closes and
// returns null if nothing was chosen.
std::function<QAction*(QMenu&, const QPoint&)>& sandboxSettings::menuPopper() {
    static std::function<QAction*(QMenu&, const QPoint&)> popper = [](QMenu& menu, const QPoint& at) {
        return menu.exec(at);
    };
    return popper;
}

QAction* sandboxSettings::popUp(QMenu& menu, QWidget* bar, bool atTop) {
    const QRect frame = Halyard2014::frameOnScreen(bar, true);
    // Uses top plus height because QRect::bottom() is one less: for top 100 and height 20 the menu
    // opens at 120, not at 119.
    const QPoint at(frame.left(), atTop ? frame.top() : frame.top() + frame.height());
    return menuPopper()(menu, at);
}

namespace {
// A disabled entry serves as a title that can't be picked.
QAction* heading(QMenu& menu, const QString& text) {
    QAction* a = menu.addAction(text);
    a->setEnabled(false);
    return a;
}
// Recognises a choice by its caption, so the text compared must be the one the menu was built
// with. A dismissed menu gives null, which matches nothing and makes the callers do nothing.
bool is(const QAction* chosen, const QString& caption) {
    return chosen && chosen->text().compare(caption, Qt::CaseInsensitive) == 0;
}
} // namespace

// Returns the path of the chosen application bundle, or an empty text if the dialog was cancelled
// or the choice is no bundle. Callers treat empty as "do nothing".
QString sandboxSettings::chooseApplication() {
    docframework::OpenDialogRequest request;
    if (const auto type = Otherformats::ApplicationBundles())
        request.fileTypes = type->name;
    request.multipleSelection = false;
    // Lets the dialog offer an application folder as something to choose instead of a folder to
    // enter.
    request.folderIsDocument = [](const QString& folder) { return capabilities::isApplicationFolder(folder); };
    request.sheetParent = window();
    const QList<fw::FileRef> chosen = docframework::dialogs().showOpenDialog(request);
    if (chosen.isEmpty() || !chosen.first())
        return {};
    const QString path = chosen.first()->nativePath();
    // On Linux an application is a folder: only a real bundle is taken.
    return capabilities::isApplicationFolder(path) ? path : QString();
}

// Adds a preferences domain, either read from a chosen application or typed by the user. A
// cancelled application dialog adds no row.
void sandboxSettings::sharedPrefsController_addRow() {
    QMenu menu;
    menu.addAction(kSelectApplication());
    menu.addAction(other());
    QAction* chosen = popUp(menu, sharedPrefsController, false);
    if (is(chosen, kSelectApplication())) {
        const QString app = chooseApplication();
        if (app.isEmpty())
            return;
        const QString identifier = capabilities::applicationIdentifier(app);
        // Without an identifier there is nothing to store: the row waits for one.
        sharedPrefs->addEntry(identifier, identifier.isEmpty());
    } else if (is(chosen, other())) {
        sharedPrefs->addEntry(QString(), true);
    }
}

// Shared by the specific paths and the debugging paths. The target decides both where the row goes
// and which bar the menu hangs under.
void sandboxSettings::addPathRow(NSArrayEditor* target) {
    QMenu menu;
    menu.addAction(standardConstants::selectFile());
    menu.addAction(QStringLiteral("Select Folder..."));
    menu.addAction(other());
    QAction* chosen = popUp(menu, target == debuggingPaths ? static_cast<QWidget*>(debuggingPathControl)
                                                           : static_cast<QWidget*>(specificPathController),
                            false);
    if (is(chosen, standardConstants::selectFile())) {
        docframework::OpenDialogRequest request;
        request.multipleSelection = false;
        request.sheetParent = window();
        const QList<fw::FileRef> files = docframework::dialogs().showOpenDialog(request);
        if (!files.isEmpty() && files.first())
            target->addEntry(files.first()->nativePath(), false);
    } else if (is(chosen, QStringLiteral("Select Folder..."))) {
        docframework::FolderDialogRequest request;
        request.sheetParent = window();
        const fw::FileRef folder = docframework::dialogs().showFolderDialog(request);
        if (folder) {
            // A folder path gets a closing slash, which tells it from a file path: "/tmp" becomes
            // "/tmp/", while "/" stays as it is.
            QString path = folder->nativePath();
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            target->addEntry(path, false);
        }
    } else if (is(chosen, other())) {
        target->addEntry(QString(), true);
    }
}

void sandboxSettings::specificPathController_addRow() { addPathRow(specificPath); }
void sandboxSettings::debuggingPathControl_addRow() { addPathRow(debuggingPaths); }

// The service captions double as the values: a picked caption is added as it stands, so it must be
// the exact service name. Only "other" adds an empty row to be typed.
void sandboxSettings::machServicesControl_addRow() {
    QMenu menu;
    menu.addAction(other());
    menu.addSeparator();
    heading(menu, QStringLiteral("Audio"));
    menu.addAction(QStringLiteral("com.apple.midiserver"));
    menu.addAction(QStringLiteral("com.apple.midiserver.io"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("com.apple.coreservices.launchservicesd"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("com.apple.unmountassistant.useragent"));
    QAction* chosen = popUp(menu, machServicesControl, false);
    // A dismissed menu must be caught here, because the last branch reads the chosen entry's text.
    if (!chosen)
        return;
    if (is(chosen, other()))
        globalMachServices->addEntry(QString(), true);
    else
        globalMachServices->addEntry(chosen->text(), false);
}

void sandboxSettings::iCloudContainerController_addRow() { iCloudContainers->addEntry(QString(), true); }

void sandboxSettings::appGroupControl_addRow() {
    QMenu menu;
    heading(menu, QStringLiteral("Team IDs"));
    for (const QString& entry : identityMenu::teamIDs())
        menu.addAction(entry);
    QAction* chosen = popUp(menu, appGroupControl, true);
    // The title is disabled, and the check keeps it from becoming a row even if a replaced
    // menuPopper returns it.
    if (!chosen || !chosen->isEnabled())
        return;
    const QString text = chosen->text();
    // Keeps what stands before the first " - " and adds a dot: "TEAM1 - Example" gives "TEAM1.".
    // An entry without the separator is used whole. The row is opened for editing because the user
    // still has to type the group's own name.
    const qsizetype dash = text.indexOf(QStringLiteral(" - "));
    appGroupContainers->addEntry((dash < 0 ? text : text.left(dash)) + QLatin1Char('.'), true);
}

void sandboxSettings::scriptableController_addRow() {
    // Asked before the menu opens, so the user isn't led through a choice that the list couldn't
    // store.
    if (!scriptableApps->mayRewrite())
        return;
    QMenu menu;
    menu.addAction(kSelectApplication());
    menu.addAction(other());
    QAction* chosen = popUp(menu, scriptableController, false);
    // Stays empty for "other", which opens a blank editor. A dismissed menu or a cancelled dialog
    // returns before any editor is created.
    QString app;
    if (is(chosen, kSelectApplication())) {
        app = chooseApplication();
        if (app.isEmpty())
            return;
    } else if (!is(chosen, other())) {
        return;
    }
    // The list is told of the editor before editing starts. The new item is handed over first and
    // the application's details are filled in afterwards, as they go into the item being edited.
    auto* editor = new scriptableAppsEditor(window());
    scriptableApps->trackEditor(editor);
    editor->editScriptableApplication(std::make_shared<appleScriptItem>(), scriptableApps, true);
    if (!app.isEmpty())
        editor->updateInfoFromApplication(app);
    editor->showPopover(scriptableController->addButton(), Halyard2015::NSPopoverEdge::MinY);
}

// Shows the help page for the sandbox, or a message when the program has no help book to open.
void sandboxSettings::helpButton_Action() {
    const QString book = Halyard2014::helpBookName();
    if (book.isEmpty()) {
        docframework::dialogs().showMessageBox(
            QStringLiteral("The help on the App Sandbox can't be shown: this copy of the program has no help book."),
            window());
        return;
    }
    Halyard2014::displayAnchor(QStringLiteral("appSandbox"), book);
}
