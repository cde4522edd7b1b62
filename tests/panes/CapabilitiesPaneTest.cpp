// The Capabilities pane, its lists and popovers, driven offscreen over documents.
#include <QCheckBox>
#include <QElapsedTimer>
#include "macos/PlatformRoot.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <sys/stat.h>

#include "bridge/WindowHelpers.h"
#include "document/DocumentFixture.h"
#include "document/SigningServices.h"
#include "document/appleOnlineServiceSettings.h"
#include "framework/SystemLog.h"
#include "panes/CapabilitiesLists.h"
#include "panes/CapabilitiesPopovers.h"
#include "panes/sandboxSettings.h"
#include "support/ScriptableApp.h"
#include "support/Screenshots.h"

namespace {

// Screenshots go out under two names, and this builds the second: "capabilities-empty" becomes
// "caps-capabilities-empty" before testsupport::screenshotPath turns it into a path.
QString shotPath(const QString& name) {
    return testsupport::screenshotPath(QStringLiteral("caps-") + name);
}

// Pending events run first so that layout and enabled-state changes still in the queue are in the
// picture. grab() renders the widget without needing it on screen, which is why panes that were
// never shown can be photographed. The results of save() are not looked at, so a picture that
// can't be written doesn't fail a test.
void shoot(QWidget* w, const QString& name) {
    QCoreApplication::processEvents();
    const QPixmap picture = w->grab();
    picture.save(testsupport::screenshotPath(name));
    picture.save(shotPath(name));
}

// Answers the pane's add menus: records the items and picks one by text.
struct MenuAnswer {
    QString choose; // empty: dismiss
    QStringList items;
    QStringList disabled;
    QPoint at;
    int shown = 0;
    QString shotName;
    // The popper found at construction, put back by the destructor, so a replaced menu hook
    // doesn't outlive the test that needed it.
    std::function<QAction*(QMenu&, const QPoint&)> previous;

    // Replaces the pane's menu hook for the lifetime of this object. The function captures this,
    // so the object has to stay where it was built and must outlive the menus it answers; the
    // tests keep it as a local variable. Fields such as choose and shotName may be changed between
    // menus, because they are read when a menu pops up.
    MenuAnswer() {
        previous = sandboxSettings::menuPopper();
        sandboxSettings::menuPopper() = [this](QMenu& menu, const QPoint& point) -> QAction* {
            // Counts over all menus, whereas the item lists and the position are replaced each
            // time and describe the latest menu. A test can therefore check for "no menu was
            // shown" with shown == 0.
            ++shown;
            at = point;
            items.clear();
            disabled.clear();
            QAction* chosen = nullptr;
            for (QAction* a : menu.actions()) {
                // Separators are recorded as "-" so that a test can compare the grouping of a menu
                // as well as its texts, and they are skipped before the match, so none can be
                // picked.
                if (a->isSeparator()) {
                    items << QStringLiteral("-");
                    continue;
                }
                items << a->text();
                if (!a->isEnabled())
                    disabled << a->text();
                if (!choose.isEmpty() && a->text() == choose)
                    chosen = a;
            }
            // The picture is taken inside the hook because the menu is reachable for the test only
            // during this call. The menu hasn't been popped up, so it needs adjustSize() to get
            // its proper size before it is grabbed.
            if (!shotName.isEmpty()) {
                menu.adjustSize();
                const QPixmap p = menu.grab();
                p.save(testsupport::screenshotPath(shotName));
                p.save(shotPath(shotName));
            }
            // Null stands for a dismissed menu, as with QMenu::exec(). It is returned when choose
            // is empty and also when no item has that text.
            return chosen;
        };
    }
    // Restoring the saved popper means that nested instances must end in the reverse order of
    // their creation, which local variables do by themselves.
    ~MenuAnswer() { sandboxSettings::menuPopper() = previous; }
};

// Gives each test a new pane on top of the document fixture. The helpers below act on list rows
// through the same call that ends a cell edit, so that a test exercises the write-back to the
// dictionary and not just the item's text.
class CapabilitiesPaneTest : public DocumentFixture {
protected:
    // The base fixture is set up before the pane is built and, in TearDown, taken down after the
    // pane is gone, so the pane lives entirely within the fixture's environment. The fixed size
    // keeps the screenshots alike from run to run.
    void SetUp() override {
        DocumentFixture::SetUp();
        pane = std::make_unique<sandboxSettings>();
        pane->resize(600, 1413);
    }
    // The order matters: the pane goes first, then the objects waiting in deleteLater() are
    // destroyed, and the base fixture ends last. Tests run without an event loop of their own, so
    // deferred deletions wait until someone delivers them.
    void TearDown() override {
        pane.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DocumentFixture::TearDown();
    }
    // Ends the edit of a list cell as the user would.
    static void editCell(altRowListBox* list, int row, const QString& text) {
        // The row must exist, since topLevelItem() gives null for an index out of range. The text
        // goes into the item before the edit is reported, because cellActionFromEditor is told
        // just the item and the column and has to find the new text there.
        QTreeWidgetItem* item = list->topLevelItem(row);
        item->setText(0, text);
        list->cellActionFromEditor(item, 0);
    }
    // The check box version of editCell: the state is set first, then the end of the edit is
    // reported for that column. In the path list, column 1 is Write.
    static void tick(altRowListBox* list, int row, int column, bool on) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->setCellCheck(item, column, on);
        list->cellActionFromEditor(item, column);
    }
    // Reads through the same function family that the program uses for its lists, so a comparison
    // is made on the texts of the rows and not on how the value is stored.
    static QStringList texts(const NSDictionaryRef& d, const QString& key) {
        return capabilities::readTextList(*d, key).texts;
    }

    std::unique_ptr<sandboxSettings> pane;
};

const QString kMach = QStringLiteral("com.apple.security.temporary-exception.mach-lookup.global-name");
const QString kGroups = QStringLiteral("com.apple.security.application-groups");

} // namespace

// For each switch, a click on must store true and a click off must remove the key, with one
// changedValue per click. Removing the key instead of storing false is the rule here, so a
// dictionary whose switches are all off ends up empty.
TEST_F(CapabilitiesPaneTest, FourteenSwitchesStoreTrueOrNothing) {
    // Pairs a pointer to the pane's check box member with its entitlement key, so one loop can
    // test them all. A new switch of this kind needs one more row here.
    const std::pair<QCheckBox* sandboxSettings::*, const char*> switches[] = {
        {&sandboxSettings::filesCreateExecutables, "com.apple.security.files.user-selected.executable"},
        {&sandboxSettings::bookmarkApplication, "com.apple.security.files.bookmarks.app-scope"},
        {&sandboxSettings::bookmarkDocument, "com.apple.security.files.bookmarks.document-scope"},
        {&sandboxSettings::networkingServer, "com.apple.security.network.server"},
        {&sandboxSettings::networkingClient, "com.apple.security.network.client"},
        {&sandboxSettings::contacts, "com.apple.security.personal-information.addressbook"},
        {&sandboxSettings::calendar, "com.apple.security.personal-information.calendars"},
        {&sandboxSettings::location, "com.apple.security.personal-information.location"},
        {&sandboxSettings::hardwareCamera, "com.apple.security.device.camera"},
        {&sandboxSettings::hardwareMicrophone, "com.apple.security.device.microphone"},
        {&sandboxSettings::hardwarePrint, "com.apple.security.print"},
        {&sandboxSettings::hardwareUSB, "com.apple.security.device.usb"},
        {&sandboxSettings::hardwareBluetooth, "com.apple.security.device.bluetooth"},
        {&sandboxSettings::unsafeAudioPlugins, "com.apple.security.temporary-exception.audio-unit-host"},
    };
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    // The spy is set up after setEntitlements, and the counts below start at zero: 1 after the
    // first click, 2 after the second, then cleared for the next round.
    QSignalSpy changed(pane.get(), &editor::CapabilitiesPane::changedValue);
    for (const auto& [member, keyText] : switches) {
        const QString key = QString::fromLatin1(keyText);
        QCheckBox* box = pane.get()->*member;
        box->click();
        EXPECT_TRUE(capabilities::isOn(*d, key)) << keyText;
        EXPECT_EQ(changed.count(), 1) << keyText;
        box->click();
        EXPECT_FALSE(d->hasKey(key)) << keyText;
        EXPECT_EQ(changed.count(), 2) << keyText;
        changed.clear();
        // A key stored as false, or as a number, shows off; switching it on stores true.
        for (const fw::Variant& stored : {fw::Variant(false), fw::Variant(int64_t(1))}) {
            d->value(key, stored);
            // Shown again because the dictionary was changed behind the pane's back. This refill
            // must not emit changedValue: the count of 1 after the next click includes anything
            // the refill would have sent.
            pane->setEntitlements(d);
            EXPECT_FALSE(box->isChecked()) << keyText;
            box->click();
            EXPECT_TRUE(capabilities::isOn(*d, key)) << keyText;
            EXPECT_EQ(changed.count(), 1) << keyText;
            // Switched off again so that the key is gone before the next stored value or the next
            // switch; the final count of 0 depends on it.
            box->click();
            changed.clear();
        }
    }
    // Also catches a switch that wrote to a key other than its own, since such a key would be left
    // behind here.
    EXPECT_EQ(d->count(), 0);
}

// Each popup stands for two keys, of which at most one may be present after a choice: row 0
// removes both, row 1 keeps the read-only key, row 2 the read-write key. changedValue is sent per
// key changed, not per choice, and the counts below follow from that.
TEST_F(CapabilitiesPaneTest, FolderPopupsSetTheirPairOfKeys) {
    struct Popup {
        QComboBox* sandboxSettings::*member;
        const char* readOnly;
        const char* readWrite;
    };
    const Popup popups[] = {
        {&sandboxSettings::openSaveDialogs, "com.apple.security.files.user-selected.read-only",
         "com.apple.security.files.user-selected.read-write"},
        {&sandboxSettings::musicFolder, "com.apple.security.assets.music.read-only", "com.apple.security.assets.music.read-write"},
        {&sandboxSettings::picturesFolder, "com.apple.security.assets.pictures.read-only",
         "com.apple.security.assets.pictures.read-write"},
        {&sandboxSettings::moviesFolder, "com.apple.security.assets.movies.read-only", "com.apple.security.assets.movies.read-write"},
    };
    QSignalSpy changed(pane.get(), &editor::CapabilitiesPane::changedValue);
    for (const Popup& p : popups) {
        const QString ro = QString::fromLatin1(p.readOnly), rw = QString::fromLatin1(p.readWrite);
        QComboBox* popup = pane.get()->*p.member;
        EXPECT_EQ(popup->count(), 3);
        EXPECT_EQ(popup->itemText(2), "Read & Write");
        auto d = NSDictionary::make();
        d->value(ro, fw::Variant(true));
        // Both keys at once is a state the popup doesn't produce itself but may meet in a file, so
        // it is built by hand to check which one is shown.
        d->value(rw, fw::Variant(true));
        pane->setEntitlements(d);
        EXPECT_EQ(popup->currentIndex(), 2) << p.readOnly; // read-write wins
        // Filling the pane is covered by another test; here the counter is reset so that the
        // numbers below belong to the user's choices alone.
        changed.clear();
        popup->setCurrentIndex(0); // None with both present: two changes
        EXPECT_FALSE(d->hasKey(ro));
        EXPECT_FALSE(d->hasKey(rw));
        EXPECT_EQ(changed.count(), 2) << p.readOnly;
        // From None there is nothing to remove, so one key is added and the running count goes
        // from 2 to 3. The next step removes one key and adds another, which takes it to 5.
        popup->setCurrentIndex(1);
        EXPECT_TRUE(capabilities::isOn(*d, ro));
        EXPECT_EQ(changed.count(), 3);
        popup->setCurrentIndex(2); // read-only out, read-write in: two more
        EXPECT_FALSE(d->hasKey(ro));
        EXPECT_TRUE(capabilities::isOn(*d, rw));
        EXPECT_EQ(changed.count(), 5);
        changed.clear();
    }
    // Downloads: two rows, the read-write key only.
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    EXPECT_EQ(pane->downloadsFolder->count(), 2);
    pane->downloadsFolder->setCurrentIndex(1);
    // Comparing the whole key list shows that no read-only key was written beside the read-write
    // one.
    EXPECT_EQ(d->allKeys(), QStringList{"com.apple.security.files.downloads.read-write"});
}

// Filling the pane sets check boxes, popups and lists, which could set off the same signals as a
// user's action. This test fills it with ordinary, odd and unknown values and checks that nothing
// is signalled, stored or marked as edited, and then that real choices still get through.
TEST_F(CapabilitiesPaneTest, ShowingADocumentIsNoEdit) {
    const QString app = makeApp(QStringLiteral("Shown.app"), QStringLiteral("com.example.shown"));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    auto d = doc->mainEntitlements;
    ASSERT_TRUE(d);
    d->value(QStringLiteral("com.apple.security.network.client"), fw::Variant(true));
    d->value(QStringLiteral("com.apple.security.assets.music.read-only"), fw::Variant(true));
    // A text where a boolean belongs: the switch must show off, and the value must still be there
    // afterwards, which the count of keys confirms.
    d->value(QStringLiteral("com.apple.security.print"), fw::Variant(QStringLiteral("yes")));
    auto mach = NSArray::make();
    mach->addString(QStringLiteral("com.apple.midiserver"));
    d->value(kMach, fw::Variant(mach));
    d->value(kGroups, fw::Variant(QStringLiteral("TEAM.one"))); // a text reads as one row
    // Taken after the last value has been put in, so that a key added or dropped by the pane shows
    // as a difference.
    const int before = d->count();
    auto services = NSDictionary::make();
    // 7 is not a mode the popup knows. It shows row 0, yet the stored number must stay 7 until the
    // user picks something.
    services->value(QStringLiteral("pushNotifications"), fw::Variant(int64_t(7)));
    // One text holds the containers, one to a line. Spaces around a line are cut and blank lines
    // dropped, so these four lines give two rows, "iCloud.a" and "iCloud.b".
    services->value(QStringLiteral("iCloudDocuments"), fw::Variant(QStringLiteral("  iCloud.a \n\n iCloud.b\n")));
    pane->setDocumentRequest([doc] { return doc; });
    // Both spies must exist before the setters are called, since it is the silence of those
    // setters that is being checked.
    QSignalSpy changed(pane.get(), &editor::CapabilitiesPane::changedValue);
    QSignalSpy mode(pane.get(), &editor::CapabilitiesPane::sandboxApplication);
    pane->setSandboxMode(9);
    pane->setAppleServices(services);
    pane->setUseInheritance(true);
    pane->setEntitlements(d);
    // False disables the iCloud options and shows the message in their place; true does the
    // opposite. Neither direction counts as a change by the user.
    pane->updateDisplay(false);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(mode.count(), 0); // an unknown mode shows row 0 and stores nothing
    EXPECT_EQ(pane->appSandboxEnabled->currentIndex(), 0);
    EXPECT_EQ(pane->pushNotifications->currentIndex(), 0);
    EXPECT_EQ(services->lookup(QStringLiteral("pushNotifications"), {}).toInt64(), 7);
    EXPECT_EQ(d->count(), before);
    EXPECT_TRUE(pane->networkingClient->isChecked());
    EXPECT_FALSE(pane->hardwarePrint->isChecked());
    EXPECT_EQ(pane->musicFolder->currentIndex(), 1);
    EXPECT_EQ(pane->globalMachServices->topLevelItemCount(), 1);
    EXPECT_EQ(pane->appGroupContainers->topLevelItemCount(), 1);
    EXPECT_EQ(pane->iCloudContainers->texts(), (QStringList{"iCloud.a", "iCloud.b"}));
    EXPECT_NE(doc->status(), TWDocument::statusEdited);
    EXPECT_FALSE(pane->iCloudOptions->isEnabled());
    // isVisibleTo asks whether the label would be visible if the pane were. isVisible() would be
    // false for it in any case, as the pane is not shown in this test.
    EXPECT_TRUE(pane->iCloudMessage->isVisibleTo(pane.get()));
    shoot(pane.get(), QStringLiteral("capabilities-filled-display-false"));
    pane->updateDisplay(true);
    EXPECT_TRUE(pane->iCloudOptions->isEnabled());
    EXPECT_FALSE(pane->iCloudMessage->isVisibleTo(pane.get()));
    shoot(pane.get(), QStringLiteral("capabilities-filled-display-true"));
    // The user's choice of a push mode is stored.
    pane->pushNotifications->setCurrentIndex(1);
    EXPECT_EQ(services->lookup(QStringLiteral("pushNotifications"), {}).toInt64(), 1);
    EXPECT_EQ(changed.count(), 1);
    // The sandbox mode travels in the signal's argument, as the row number, separately from
    // changedValue.
    pane->appSandboxEnabled->setCurrentIndex(2);
    ASSERT_EQ(mode.count(), 1);
    EXPECT_EQ(mode.first().first().toInt(), 2);
}

// With no key present each popup must rest on row 0, and not on no row at all (-1), so that an
// empty dictionary reads as None or its equivalent.
TEST_F(CapabilitiesPaneTest, EmptyPaneScreenshot) {
    pane->setEntitlements(NSDictionary::make());
    for (QComboBox* popup : {pane->openSaveDialogs, pane->downloadsFolder, pane->musicFolder, pane->picturesFolder,
                             pane->moviesFolder})
        EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(pane->textLabel(0)->text(), "Open & Save Dialogs");
    EXPECT_EQ(pane->useInheritance->text(), "Use \"Inheritance\" for entitlements");
    shoot(pane.get(), QStringLiteral("capabilities-empty"));
}

// Follows a service from the add menu to the stored array: a ready-made name is written at once,
// "Other" waits for the user's text, blank rows are held back, and removing the last row removes
// the key.
TEST_F(CapabilitiesPaneTest, MachServicesMenuAndBlankRows) {
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    QSignalSpy changed(pane.get(), &editor::CapabilitiesPane::changedValue);
    MenuAnswer menu;
    menu.choose = QStringLiteral("com.apple.midiserver");
    menu.shotName = QStringLiteral("capabilities-menu-mach");
    pane->machServicesControl_addRow();
    // Added a second time on purpose: the list allows duplicates, so the array holds the same name
    // twice and each addition counts as one change.
    pane->machServicesControl_addRow();
    EXPECT_EQ(menu.items, (QStringList{"Other", "-", "Audio", "com.apple.midiserver", "com.apple.midiserver.io", "-",
                                       "com.apple.coreservices.launchservicesd", "-",
                                       "com.apple.unmountassistant.useragent"}));
    // "Audio" is a heading for the names below it, disabled so that it can't be chosen.
    EXPECT_EQ(menu.disabled, QStringList{"Audio"});
    const QRect bar = Halyard2014::frameOnScreen(pane->machServicesControl, true);
    // The menu hangs from the lower left corner of the button bar. The sum is written out because
    // QRect::bottom() is one less: with top 100 and height 20 the menu belongs at 120, while
    // bottom() gives 119.
    EXPECT_EQ(menu.at, QPoint(bar.left(), bar.top() + bar.height()));
    EXPECT_EQ(texts(d, kMach), (QStringList{"com.apple.midiserver", "com.apple.midiserver"}));
    EXPECT_EQ(changed.count(), 2);
    // "Other" waits for the edit; a row left blank is never written.
    menu.choose = QStringLiteral("Other");
    menu.shotName.clear();
    pane->machServicesControl_addRow();
    EXPECT_EQ(changed.count(), 2);
    // Row 2 is the new third row. After a blank edit the array still has its two earlier names, so
    // list rows and stored entries may differ in number.
    editCell(pane->globalMachServices, 2, QString());
    EXPECT_EQ(texts(d, kMach).size(), 2);
    editCell(pane->globalMachServices, 2, QStringLiteral("com.example.Service"));
    editCell(pane->globalMachServices, 2, QStringLiteral("com.example.service")); // letter case counts
    EXPECT_EQ(texts(d, kMach).last(), "com.example.service");
    pane->globalMachServices->selectAll();
    pane->globalMachServices->removeSelected();
    // An emptied list takes its key away instead of leaving an empty array in the entitlements.
    EXPECT_FALSE(d->hasKey(kMach));
    // Dismissed: nothing.
    menu.choose.clear();
    pane->machServicesControl_addRow();
    EXPECT_EQ(pane->globalMachServices->topLevelItemCount(), 0);
}

// The add menu is built from the names of signing identities. The team is the part in parentheses
// at the end of a name, and the menu puts it in front: "Name (TEAM123456)" becomes "TEAM123456 -
// Name". Choosing it only prepares a row, which the user has to complete.
TEST_F(CapabilitiesPaneTest, ApplicationGroupsFromTeamIdentifiers) {
    identityMenu::registerIdentities([] {
        return QStringList{QStringLiteral("3rd Party Mac Developer Application: Example Ltd (TEAM123456)"),
                           QStringLiteral("Developer ID Application: No Team")};
    });
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    MenuAnswer menu;
    menu.choose = QStringLiteral("TEAM123456 - 3rd Party Mac Developer Application: Example Ltd");
    menu.shotName = QStringLiteral("capabilities-menu-teams");
    pane->appGroupControl_addRow();
    EXPECT_EQ(menu.items.first(), "Team IDs");
    EXPECT_EQ(menu.disabled, QStringList{"Team IDs"});
    const QRect bar = Halyard2014::frameOnScreen(pane->appGroupControl, true);
    // This menu is placed from the top left corner of the bar, unlike the one for Mach services,
    // which starts at the lower edge.
    EXPECT_EQ(menu.at, bar.topLeft()); // above the bar
    ASSERT_EQ(pane->appGroupContainers->topLevelItemCount(), 1);
    // The row starts with the team and a dot, the prefix that the group's name is to follow.
    EXPECT_EQ(pane->appGroupContainers->topLevelItem(0)->text(0), "TEAM123456.");
    EXPECT_FALSE(d->hasKey(kGroups)); // not before the edit ends
    editCell(pane->appGroupContainers, 0, QStringLiteral("TEAM123456.shared"));
    EXPECT_EQ(texts(d, kGroups), QStringList{"TEAM123456.shared"});
    // The identities are registered outside the pane and the fixture's members, so they are
    // cleared by hand to keep them from the tests that follow.
    identityMenu::registerIdentities({});
}

// Covers the ways a path gets into a list: a chosen folder, a chosen file, a drop. It also
// separates the destinations: sandbox paths go to the entitlements dictionary shown in the pane,
// debugging paths to the document.
TEST_F(CapabilitiesPaneTest, PathsFromDialogsAndDrops) {
    const QString app = makeApp(QStringLiteral("Paths.app"), QStringLiteral("com.example.paths"));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    pane->setDocumentRequest([doc] { return doc; });
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    MenuAnswer menu;
    menu.choose = QStringLiteral("Select Folder...");
    const QString folder = temp.filePath(QStringLiteral("apps"));
    // The answer has to be in place before addRow is called, because the dialog is asked for and
    // answered within that call.
    dialogs.answerFolder(fw::FileHandle::make(folder));
    pane->specificPathController_addRow();
    EXPECT_EQ(menu.items, (QStringList{"Select File...", "Select Folder...", "Other"}));
    ASSERT_EQ(pane->specificPath->topLevelItemCount(), 1);
    // A folder is stored with a slash at its end, which marks it as a folder in the entitlement.
    const QString stored = folder + QLatin1Char('/');
    EXPECT_EQ(texts(d, QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only")),
              QStringList{stored});
    // The Write box decides which of two keys holds the path. Ticking it moves the path to the
    // read-write key, and since it was the only read-only path, that key disappears.
    tick(pane->specificPath, 0, 1, true); // Write
    EXPECT_EQ(texts(d, QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write")),
              QStringList{stored});
    EXPECT_FALSE(d->hasKey(QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only")));
    // A debugging path goes to the document only.
    menu.choose = QStringLiteral("Select File...");
    dialogs.answerOpen({fw::FileHandle::make(app + QStringLiteral("/Contents/Info.plist"))});
    pane->debuggingPathControl_addRow();
    ASSERT_TRUE(doc->debugPaths());
    EXPECT_EQ(SettingsView::textsIn(*doc->debugPaths()), QStringList{app + QStringLiteral("/Contents/Info.plist")});
    EXPECT_TRUE(doc->entitlementsNeedSaving);
    // Dropped: two files and a text give two rows, one write-back.
    QSignalSpy changed(pane->specificPath, &TEListEditor::changed);
    pane->specificPath->dropPaths({app, folder});
    // The drop adds two rows to the one already there, giving 3, but the list reports the drop as
    // a whole, so a large drop doesn't write the dictionary once per file.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(pane->specificPath->topLevelItemCount(), 3);
    // Shared preferences: a dropped application gives its identifier; a
    // folder that is no application gives nothing.
    QSignalSpy prefsChanged(pane->sharedPrefs, &TEListEditor::changed);
    pane->sharedPrefs->dropPaths({app, folder});
    EXPECT_EQ(prefsChanged.count(), 1);
    EXPECT_EQ(texts(d, QStringLiteral("com.apple.security.temporary-exception.shared-preference.read-only")),
              QStringList{"com.example.paths"});
    // A pipe named like an application is refused at once.
    const QString fifo = temp.filePath(QStringLiteral("apps/Pipe.app"));
    // Opening a pipe for reading blocks until someone writes to it. If the pane tried to read this
    // as an application, the test would hang here instead of failing.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    pane->sharedPrefs->dropPaths({fifo});
    EXPECT_EQ(pane->sharedPrefs->topLevelItemCount(), 1);
    // Rows added by the menu carry both check boxes.
    for (int row = 0; row < pane->specificPath->topLevelItemCount(); ++row)
        for (int column : {1, 2})
            EXPECT_EQ(pane->specificPath->cellType(pane->specificPath->topLevelItem(row), column), altRowListBox::TypeCheckBox);
    // Still one entry: neither the folder nor the pipe left anything behind in the stored list.
    EXPECT_EQ(texts(d, QStringLiteral("com.apple.security.temporary-exception.shared-preference.read-only")).size(), 1);
    shoot(pane.get(), QStringLiteral("capabilities-lists"));
}

// Takes one scripting target through its whole life: chosen from a file, added, edited into a
// legacy entry as well, and finally abandoned when the pane gets other entitlements.
TEST_F(CapabilitiesPaneTest, ScriptingTargetFromAChosenApplication) {
    // The four groups test the filter on what the application declares. "*" is dropped, and the
    // upper-case spelling counts as a duplicate of the first one, so the editor offers two lines:
    // compose and read.
    const QString target = fixtures::writeScriptableApplication(
        temp.filePath(QStringLiteral("apps/Mailer.app")), QStringLiteral("com.example.mailer"),
        {QStringLiteral("com.example.mailer.compose"), QStringLiteral("*"), QStringLiteral("COM.EXAMPLE.MAILER.COMPOSE"),
         QStringLiteral("com.example.mailer.read")});
    ASSERT_FALSE(target.isEmpty());
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    pane->show();
    MenuAnswer menu;
    menu.choose = QStringLiteral("Select Application...");
    dialogs.answerOpen({fw::FileHandle::make(target)});
    pane->scriptableController_addRow();
    scriptableAppsEditor* editor = pane->scriptableApps->openEditor();
    ASSERT_TRUE(editor);
    // The list is disabled as long as its editor is open, so no other row can be changed under it.
    // Each way of closing the editor must enable it again.
    EXPECT_FALSE(pane->scriptableApps->isEnabled());
    EXPECT_EQ(editor->identifier()->text(), "com.example.mailer");
    EXPECT_EQ(editor->targetField()->toPlainText(), "com.example.mailer.compose\ncom.example.mailer.read");
    EXPECT_TRUE(editor->legacy()->isEnabled());
    EXPECT_EQ(editor->addButton()->text(), "Add");
    shoot(editor, QStringLiteral("scriptable-editor-adding"));
    editor->targetField()->setPlainText(editor->targetField()->toPlainText() + QStringLiteral("\n"));
    // Return in the identifier's field presses Add, the popover's default button.
    QTest::keyClick(editor->identifier(), Qt::Key_Return);
    // The closed editor is disposed of with deleteLater(), so the deferred deletions are delivered
    // here before the state after closing is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pane->scriptableApps->isEnabled());
    // The targets are a dictionary inside the entitlements: the application's identifier is the
    // key, and its value is the list of access groups.
    const auto targets = d->lookup(QStringLiteral("com.apple.security.scripting-targets"), {}).object<NSDictionary>();
    ASSERT_TRUE(targets);
    // The trailing line end adds no empty group.
    EXPECT_EQ(texts(targets, QStringLiteral("com.example.mailer")),
              (QStringList{"com.example.mailer.compose", "com.example.mailer.read"}));
    // Edit it: legacy on with the extension, Done writes "Both".
    pane->scriptableApps->topLevelItem(0)->setSelected(true);
    pane->scriptableApps->editSelected();
    editor = pane->scriptableApps->openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->addButton()->text(), "Done");
    editor->legacy()->setChecked(true);
    // The spaces are cut and the rest is joined to the legacy key with a colon, so "  before:10.8
    // " gives the name ending in "apple-events:before:10.8". The identifier becomes the value.
    editor->extension()->setEditText(QStringLiteral("  before:10.8 "));
    EXPECT_TRUE(editor->extension()->isEnabled());
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(d->lookup(QStringLiteral("com.apple.security.temporary-exception.apple-events:before:10.8"), {}).toText(),
              "com.example.mailer");
    EXPECT_EQ(scriptTargetsListBox::itemOf(pane->scriptableApps->topLevelItem(0))->legacyCaption(), "Both");
    pane->scriptableApps->editSelected();
    shoot(pane->scriptableApps->openEditor(), QStringLiteral("scriptable-editor-editing"));
    shoot(pane->AppleScriptSettings, QStringLiteral("capabilities-scripting-both"));
    // New entitlements close the open editor without writing.
    auto replaced = NSDictionary::make();
    // A QPointer turns null when its object is deleted, which lets the test see that the editor is
    // really gone.
    QPointer<scriptableAppsEditor> open = pane->scriptableApps->openEditor();
    // A change that was never confirmed. It must reach neither the old entitlements' successor nor
    // the list when the pane is given the new dictionary.
    open->identifier()->setText(QStringLiteral("com.example.other"));
    pane->setEntitlements(replaced);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(open);
    EXPECT_EQ(replaced->count(), 0);
    EXPECT_TRUE(pane->scriptableApps->isEnabled());
}

TEST_F(CapabilitiesPaneTest, ScriptableEditorWithoutGroupsAndTheInvalidMessage) {
    // An application without a scripting definition: "No Groups Found".
    const QString plain = makeApp(QStringLiteral("Plain.app"), QStringLiteral("com.example.plain"));
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    pane->show();
    // Opens the editor for a path directly, the way a drop on the list does, without the menu and
    // the file dialog.
    pane->scriptableApps->editDropped(plain);
    scriptableAppsEditor* editor = pane->scriptableApps->openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->identifier()->text(), "com.example.plain");
    EXPECT_TRUE(editor->textlabel(2)->isVisibleTo(editor));
    EXPECT_FALSE(editor->legacy()->isEnabled());
    shoot(editor, QStringLiteral("scriptable-editor-no-groups"));
    // Cancel must leave the dictionary empty even though the editor already held an identifier.
    editor->cancelButton_Action();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(d->count(), 0);
    // An application named by "../x" gets no definition read.
    const QString sneaky = fixtures::writeScriptableApplication(temp.filePath(QStringLiteral("apps/Sneaky.app")),
                                                                QStringLiteral("com.example.sneaky"), {"a.b"},
                                                                QStringLiteral("../Terms.sdef"));
    EXPECT_TRUE(capabilities::scriptingDefinition(plain).isEmpty());
    // The helper can return an empty path, and then there is no application to ask about; the
    // check is made only when one was written.
    if (!sneaky.isEmpty())
        EXPECT_TRUE(capabilities::scriptingDefinition(sneaky).isEmpty());
    // The invalid-data message.
    auto bad = NSDictionary::make();
    // A text where the targets' dictionary belongs. It can't be turned into rows, so filling the
    // pane reports the key by name.
    bad->value(QStringLiteral("com.apple.security.scripting-targets"), fw::Variant(QStringLiteral("oops")));
    pane->setEntitlements(bad);
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes().first(), "There is at least one issue with the entitlements\n\n"
                                       "com.apple.security.scripting-targets contains invalid data.");
    // The fixture records messages instead of putting up boxes, so a box is built here from the
    // recorded text, just for the picture.
    QMessageBox box(QMessageBox::Information, QString(), dialogs.boxes().first());
    box.show();
    shoot(&box, QStringLiteral("capabilities-invalid-data"));
}

// The extension typed in the scripting-target editor becomes part of an
// entitlement's name: only a plain suffix is taken. Typed and clicked.
TEST_F(CapabilitiesPaneTest, TypedEntitlementExtensionsArePlainSuffixes) {
    auto d = NSDictionary::make();
    pane->setEntitlements(d);
    pane->show();
    MenuAnswer menu;
    menu.choose = QStringLiteral("Other");
    QToolButton* add = pane->scriptableController->addButton();
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    QPointer<scriptableAppsEditor> editor = pane->scriptableApps->openEditor();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->identifier(), QStringLiteral("com.example.mailer"));
    QTest::keyClicks(editor->targetField(), QStringLiteral("com.example.mailer.compose"));
    // A check box reacts to clicks on its indicator and text, not on its whole area. The click
    // goes 8 pixels from the left edge, at half height, because the centre of a wide box might
    // miss.
    QTest::mouseClick(editor->legacy(), Qt::LeftButton, {}, QPoint(8, editor->legacy()->height() / 2));
    ASSERT_TRUE(editor->legacy()->isChecked());
    ASSERT_TRUE(editor->extension()->isEnabled());
    QLineEdit* extension = editor->extension()->lineEdit();
    // Selects and deletes what is there before typing, because a refused extension stays in the
    // field and would otherwise be joined to the next one.
    const auto typeExtension = [&](const QString& text) {
        extension->setFocus();
        QTest::keyClick(extension, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(extension, Qt::Key_Backspace);
        QTest::keyClicks(extension, text);
    };
    // Each text has a character that is not allowed in a suffix: a space, a slash, a quotation
    // mark, a semicolon, angle brackets or an equals sign. "before:10.8;z" differs from a valid
    // extension just by its end, so the whole text has to be checked.
    for (const char* typed : {"before 10.8", "a/../b", "x\"y", "before:10.8;z", "<key>", "a=b"}) {
        dialogs.clear();
        typeExtension(QString::fromUtf8(typed));
        QTest::mouseClick(editor->addButton(), Qt::LeftButton, {}, editor->addButton()->rect().center());
        // Delivered before the editor is checked: had the refusal closed it with deleteLater(),
        // the pointer would still look valid without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(dialogs.boxes().size(), 1) << typed;
        EXPECT_TRUE(dialogs.boxes().first().startsWith(QStringLiteral("\"") + QString::fromUtf8(typed).trimmed() +
                                                       QStringLiteral("\" can't extend the entitlement's name")))
            << dialogs.boxes().first().toStdString();
        ASSERT_TRUE(editor) << typed; // open, with what was typed
        EXPECT_EQ(pane->scriptableApps->topLevelItemCount(), 0);
        EXPECT_EQ(d->count(), 0) << typed;
    }
    shoot(editor, QStringLiteral("scriptable-editor-refused-extension"));
    dialogs.clear();
    // The counterpart to the refusals: letters, digits, colon, dot, underscore and hyphen pass
    // together, and the outer spaces are cut before the check instead of being refused.
    typeExtension(QStringLiteral("  before:10.8_a-B.2 "));
    QTest::mouseClick(editor->addButton(), Qt::LeftButton, {}, editor->addButton()->rect().center());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    EXPECT_FALSE(editor);
    EXPECT_EQ(d->lookup(QStringLiteral("com.apple.security.temporary-exception.apple-events:before:10.8_a-B.2"), {}).toText(),
              "com.example.mailer");

    // One read from the entitlements is kept as it was when the row is edited.
    auto read = NSDictionary::make();
    // "odd suffix" contains a space, which would be refused if it were typed. As it came from the
    // entitlements and isn't changed, confirming the row must neither complain nor rename the key.
    read->value(QStringLiteral("com.apple.security.temporary-exception.apple-events:odd suffix"),
                fw::Variant(QStringLiteral("com.example.old")));
    pane->setEntitlements(read);
    pane->scriptableApps->topLevelItem(0)->setSelected(true);
    QTest::mouseDClick(pane->scriptableApps->viewport(), Qt::LeftButton, {},
                       pane->scriptableApps->visualItemRect(pane->scriptableApps->topLevelItem(0)).center());
    editor = pane->scriptableApps->openEditor();
    ASSERT_TRUE(editor);
    dialogs.clear();
    QTest::mouseClick(editor->addButton(), Qt::LeftButton, {}, editor->addButton()->rect().center());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    EXPECT_EQ(read->lookup(QStringLiteral("com.apple.security.temporary-exception.apple-events:odd suffix"), {}).toText(),
              "com.example.old");
}

// Scripting entitlements the list can't show survive every edit until the
// user agrees to lose them; each way of changing the list asks first.
TEST_F(CapabilitiesPaneTest, DataTheScriptingListCantShowIsKeptUntilTheUserLetsItGo) {
    const QString dropped = makeApp(QStringLiteral("Dropped.app"), QStringLiteral("com.example.dropped"));
    auto d = NSDictionary::make();
    d->value(QStringLiteral("com.apple.security.scripting-targets"), fw::Variant(QStringLiteral("oops")));
    d->value(QStringLiteral("com.apple.security.temporary-exception.apple-events"), fw::Variant(QStringLiteral("com.example.legacy")));
    // An array of which the list can show one part: the text becomes a row, the dictionary beside
    // it can't. The key is therefore both listed and reported as invalid.
    auto odd = NSArray::make(nullptr, true);
    odd->addString(QStringLiteral("com.example.kept"));
    odd->addObject(NSDictionary::make());
    d->value(QStringLiteral("com.apple.security.temporary-exception.apple-events:before:10.8"), fw::Variant(odd));
    // The description of the whole dictionary serves as a snapshot, so a change at any depth shows
    // up in one comparison later.
    const QString before = d->description();
    pane->setEntitlements(d);
    pane->show();
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_EQ(dialogs.boxes().first(), "There is at least one issue with the entitlements\n\n"
                                       "com.apple.security.scripting-targets contains invalid data.\n"
                                       "com.apple.security.temporary-exception.apple-events:before:10.8 contains invalid data.");
    scriptTargetsListBox* list = pane->scriptableApps;
    // One row for the plain legacy entry and one for the readable text in the odd array. The text
    // "oops" gives none.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QSignalSpy changed(list, &scriptTargetsListBox::dataChanged);
    MenuAnswer menu;
    const auto click = [](QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Counts the questions put to the user so far. It grows by one with each attempt below, and
    // must stop growing once the user has agreed.
    const auto asked = [&] { return dialogs.shownOf(DialogResponder::Shown::Message).size(); };

    // Refused four ways: add, remove, double-click, drop.
    dialogs.clear();
    dialogs.answer(docframework::DialogButton::Cancel);
    click(pane->scriptableController->addButton());
    EXPECT_EQ(asked(), 1);
    // The question comes before the menu: after Cancel the user isn't offered a choice that would
    // lead nowhere.
    EXPECT_EQ(menu.shown, 0);
    list->topLevelItem(0)->setSelected(true);
    dialogs.answer(docframework::DialogButton::Cancel);
    click(pane->scriptableController->removeButton());
    EXPECT_EQ(asked(), 2);
    EXPECT_EQ(list->topLevelItemCount(), 2);
    dialogs.answer(docframework::DialogButton::Cancel);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_EQ(asked(), 3);
    EXPECT_FALSE(list->openEditor());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dropped)});
    const QPoint at = list->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the viewport, where Qt's item views receive them. The drag is accepted
    // without a question; the user is asked when something is really dropped.
    QCoreApplication::sendEvent(list->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    dialogs.answer(docframework::DialogButton::Cancel);
    QCoreApplication::sendEvent(list->viewport(), &drop);
    EXPECT_EQ(asked(), 4);
    EXPECT_FALSE(list->openEditor());
    // After four refusals both the data and the signal count must be untouched.
    EXPECT_EQ(d->description(), before);
    EXPECT_EQ(changed.count(), 0);
    const auto question = dialogs.shownOf(DialogResponder::Shown::Message).first().message;
    EXPECT_EQ(question.message, "The scripting entitlements hold data that this list can't show.");
    EXPECT_EQ(question.actionCaption, "Remove It");
    {
        QMessageBox box(QMessageBox::Warning, QString(), question.message);
        box.setInformativeText(question.explanation);
        box.addButton(question.actionCaption, QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.show();
        shoot(&box, QStringLiteral("capabilities-invalid-data-ask"));
    }

    // Agreed: the rows are written without it, and the edit goes on.
    dialogs.answer(docframework::DialogButton::Action);
    menu.choose = QStringLiteral("Other");
    click(pane->scriptableController->addButton());
    EXPECT_EQ(asked(), 5);
    EXPECT_FALSE(d->hasKey(QStringLiteral("com.apple.security.scripting-targets")));
    EXPECT_EQ(texts(d, QStringLiteral("com.apple.security.temporary-exception.apple-events:before:10.8")),
              QStringList{"com.example.kept"});
    EXPECT_EQ(changed.count(), 1);
    scriptableAppsEditor* editor = list->openEditor();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->identifier(), QStringLiteral("com.example.new"));
    click(editor->addButton());
    EXPECT_EQ(asked(), 5); // asked once
    // The new entry has no access groups, so it is stored under the legacy key, after the
    // identifier that was already there.
    EXPECT_EQ(texts(d, QStringLiteral("com.apple.security.temporary-exception.apple-events")),
              (QStringList{"com.example.legacy", "com.example.new"}));
    EXPECT_EQ(dialogs.unexpected(), 0);
}

// The migration list belongs to the document's manifest file and not to its entitlements. Each
// change is written to disk immediately, and so the document must not become edited by it. The
// list is tested on its own, without the pane.
TEST_F(CapabilitiesPaneTest, MigrationPathsWriteTheManifestAtOnce) {
    const QString app = makeApp(QStringLiteral("Migrate.app"), QStringLiteral("com.example.migrate"));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    migrationPathList list;
    list.resize(340, 80);
    list.show();
    list.setDocument(doc);
    EXPECT_EQ(list.topLevelItemCount(), 0);
    migrationEditor* editor = list.openAddEditor(&list);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->width(), 600);
    EXPECT_TRUE(editor->addButton()->isVisibleTo(editor));
    EXPECT_EQ(editor->getCurrentPath(), "/${BundleId}");
    // The stored path keeps the variable, while the preview shows it filled in from the document,
    // here with com.example.migrate.
    EXPECT_EQ(editor->pathPreview()->text(), "/com.example.migrate");
    // A folder that exists turns the preview green.
    editor->home = temp.path();
    // The folder has to exist before the path is typed, since the preview is worked out when the
    // editor's fields change.
    QDir().mkpath(temp.filePath(QStringLiteral("Documents")));
    editor->directory()->setCurrentIndex(editor->directory()->findText(QStringLiteral("${Home}")));
    // Typed without a slash, yet stored as "${Home}/Documents": the editor puts in the separator.
    // When the entry is opened again the field shows "/Documents", and the slash isn't doubled on
    // saving.
    editor->path()->setText(QStringLiteral("Documents"));
    EXPECT_TRUE(editor->pathPreview()->text().endsWith(QStringLiteral("  (Exists)")));
    EXPECT_EQ(editor->pathPreview()->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    shoot(editor, QStringLiteral("migration-editor-adding"));
    editor->addButton_Action();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(doc->containerMigration());
    EXPECT_EQ(SettingsView::textsIn(*doc->containerMigration()), QStringList{"${Home}/Documents"});
    EXPECT_NE(doc->status(), TWDocument::statusEdited);
    EXPECT_TRUE(list.isEnabled());
    // Edit: 529 wide, the folder selected, written back on close.
    list.topLevelItem(0)->setSelected(true);
    list.editSelected();
    editor = list.openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->width(), 529);
    EXPECT_EQ(editor->directory()->currentText(), "${Home}");
    EXPECT_EQ(editor->path()->text(), "/Documents");
    shoot(editor, QStringLiteral("migration-editor-editing"));
    editor->path()->setText(QStringLiteral("/Documents/Sub"));
    // An existing entry is written when the popover closes; no button has to be pressed, in
    // contrast to adding.
    editor->closePopover();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(SettingsView::textsIn(*doc->containerMigration()), QStringList{"${Home}/Documents/Sub"});
    // Removing the last path deletes the manifest.
    const QString manifest = doc->containerMigrationFile(false)->nativePath();
    EXPECT_TRUE(QFileInfo::exists(manifest));
    list.selectAll();
    list.removeSelected();
    // An empty list means no manifest at all, not a manifest with an empty array.
    EXPECT_FALSE(QFileInfo::exists(manifest));
    EXPECT_NE(doc->status(), TWDocument::statusEdited);
}

namespace {
// The property list as Python's plistlib reads it, as sorted JSON.
QJsonObject plistlibRead(const QString& path) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import plistlib, json, sys\n"
                                                       "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), sort_keys=True))"),
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}
} // namespace

// Sets values in the different parts of the pane, saves, and compares the files on disk as a whole
// with what was set. Then it opens the application again and checks that the pane shows the same
// state from those files.
TEST_F(CapabilitiesPaneTest, EndToEndTheSavedFilesHoldExactlyWhatWasSet) {
    const QString app = fixtures::writeScriptableApplication(temp.filePath(QStringLiteral("apps/Whole.app")),
                                                             QStringLiteral("com.example.whole"), {"com.example.whole.g1"});
    const QString target = fixtures::writeScriptableApplication(temp.filePath(QStringLiteral("apps/Target.app")),
                                                                QStringLiteral("com.example.target"),
                                                                {"com.example.target.read"});
    const QString prefsApp = makeApp(QStringLiteral("Prefs.app"), QStringLiteral("com.example.prefs"));
    identityMenu::registerIdentities([] { return QStringList{QStringLiteral("Mac Developer: Some One (TEAMABCDEF)")}; });
    auto doc = open(app);
    ASSERT_TRUE(doc);
    // The host: every change marks the entitlements for saving.
    pane->setDocumentRequest([doc] { return doc; });
    // The pane only announces changes; marking the document is the host's job. This connection
    // stands in for the host, and without it Save would have no sign that the entitlements
    // changed.
    QObject::connect(pane.get(), &editor::CapabilitiesPane::changedValue, [doc] {
        doc->entitlementsNeedSaving = true;
        doc->markAsDirty();
    });
    pane->setAppleServices(NSDictionary::make());
    pane->setEntitlements(doc->mainEntitlements);
    // Connected before this check, so it also shows that filling the pane sent no change.
    EXPECT_NE(doc->status(), TWDocument::statusEdited);

    pane->networkingClient->click();
    pane->musicFolder->setCurrentIndex(1);
    MenuAnswer menu;
    menu.choose = QStringLiteral("Select Folder...");
    const QString folder = temp.filePath(QStringLiteral("apps"));
    dialogs.answerFolder(fw::FileHandle::make(folder));
    pane->specificPathController_addRow();
    tick(pane->specificPath, 0, 1, true);
    pane->sharedPrefs->dropPaths({prefsApp});
    menu.choose = QStringLiteral("Select Application...");
    dialogs.answerOpen({fw::FileHandle::make(target)});
    pane->scriptableController_addRow();
    ASSERT_TRUE(pane->scriptableApps->openEditor());
    // Added exactly as the application's definition proposes it, which is where
    // com.example.target.read in the expected file comes from.
    pane->scriptableApps->openEditor()->addButton_Action();
    menu.choose = QStringLiteral("TEAMABCDEF - Mac Developer: Some One");
    pane->appGroupControl_addRow();
    editCell(pane->appGroupContainers, 0, QStringLiteral("TEAMABCDEF.group"));
    menu.choose = QStringLiteral("Other");
    pane->debuggingPathControl_addRow();
    editCell(pane->debuggingPaths, 0, QStringLiteral("/debug/path"));
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    ASSERT_TRUE(doc->Save());

    const QString dataFolder = doc->dataFolder()->nativePath();
    const QJsonObject main = plistlibRead(dataFolder + QStringLiteral("/mainApplication.entitlements"));
    const QString rw = QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-write");
    // Compared as a complete object, so an extra key fails the test as surely as a missing one.
    // The app-sandbox entry is not set in the pane by this test; it comes with the document's
    // entitlements.
    const QJsonObject expected{
        {QStringLiteral("com.apple.security.app-sandbox"), true},
        {QStringLiteral("com.apple.security.network.client"), true},
        {QStringLiteral("com.apple.security.assets.music.read-only"), true},
        {rw, QJsonArray{folder + QLatin1Char('/')}},
        {QStringLiteral("com.apple.security.temporary-exception.shared-preference.read-only"), QJsonArray{"com.example.prefs"}},
        {QStringLiteral("com.apple.security.scripting-targets"),
         QJsonObject{{QStringLiteral("com.example.target"), QJsonArray{"com.example.target.read"}}}},
        {kGroups, QJsonArray{"TEAMABCDEF.group"}},
    };
    EXPECT_EQ(main, expected) << QJsonDocument(main).toJson().toStdString();
    // The debugging file repeats the main entitlements and adds the debugging paths to the
    // read-write list: the folder first, then "/debug/path". The main file must not contain the
    // latter, which the comparison above has shown.
    const QJsonObject debug = plistlibRead(dataFolder + QStringLiteral("/debugging.Entitlements"));
    EXPECT_EQ(debug.value(QStringLiteral("com.apple.security.network.client")).toBool(), true);
    EXPECT_EQ(debug.value(rw).toArray(), (QJsonArray{folder + QLatin1Char('/'), "/debug/path"}));

    // Reopened, the pane shows the same.
    TWDocumentController::removeDocument(doc.get());
    pane->setEntitlements(NSDictionary::make());
    doc.reset();
    auto again = open(app);
    ASSERT_TRUE(again);
    sandboxSettings shown;
    shown.setDocumentRequest([again] { return again; });
    shown.setEntitlements(again->mainEntitlements);
    EXPECT_TRUE(shown.networkingClient->isChecked());
    EXPECT_EQ(shown.musicFolder->currentIndex(), 1);
    EXPECT_EQ(shown.specificPath->topLevelItemCount(), 1);
    // The Write box isn't stored as such. It is ticked because the path was found under the
    // read-write key.
    EXPECT_TRUE(shown.specificPath->cellCheck(shown.specificPath->topLevelItem(0), 1));
    EXPECT_EQ(shown.sharedPrefs->topLevelItemCount(), 1);
    EXPECT_EQ(shown.scriptableApps->topLevelItemCount(), 1);
    EXPECT_EQ(shown.appGroupContainers->texts(), QStringList{"TEAMABCDEF.group"});
    EXPECT_EQ(shown.debuggingPaths->texts(), QStringList{"/debug/path"});
    identityMenu::registerIdentities({});
}

// Which branch runs depends on the bundle the test program was started from. With a help book
// there is no message to check, so that case simply passes.
TEST_F(CapabilitiesPaneTest, HelpWithoutAHelpBookSaysSo) {
    if (!Halyard2014::helpBookName().isEmpty())
        GTEST_SUCCEED() << "the program's bundle names a help book";
    else {
        pane->helpButton->click();
        ASSERT_EQ(dialogs.boxes().size(), 1);
        EXPECT_TRUE(dialogs.boxes().first().contains(QStringLiteral("no help book")));
    }
}

// When the manifest can't be written, the user is told and the list goes back to what is on disk,
// so it never shows an entry that was not saved. The second half checks the same loyalty to the
// disk when the document is set again.
TEST_F(CapabilitiesPaneTest, AFailedManifestWriteIsToldAndTheListShowsTheDisk) {
    const QString app = makeApp(QStringLiteral("Fails.app"), QStringLiteral("com.example.fails"));
    auto doc = open(app);
    ASSERT_TRUE(doc);
    // A folder where the manifest should be: no write can replace it.
    const QString manifest = doc->containerMigrationFile(true)->nativePath();
    // mkpath creates the parent folders too, and leaves a folder under the manifest's own name.
    // That makes the write fail reliably, independent of the rights of the account running the
    // test.
    ASSERT_TRUE(QDir().mkpath(manifest));
    migrationPathList list;
    list.setDocument(doc);
    list.addEntry(QStringLiteral("/${BundleId}"), false);
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes().first().contains(QStringLiteral("container-migration.plist")));
    EXPECT_EQ(list.topLevelItemCount(), 0);
    // A reload closes an open editor without writing.
    QDir(manifest).removeRecursively();
    list.addEntry(QStringLiteral("/kept"), false);
    list.topLevelItem(0)->setSelected(true);
    list.editSelected();
    QPointer<migrationEditor> editor = list.openEditor();
    ASSERT_TRUE(editor);
    editor->path()->setText(QStringLiteral("/changed"));
    // Setting the same document again counts as a reload: the open editor is dropped without the
    // write that closing it would normally bring, so the manifest still says "/kept".
    list.setDocument(doc);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);
    EXPECT_EQ(SettingsView::textsIn(*doc->containerMigration()), QStringList{"/kept"});
    EXPECT_TRUE(list.isEnabled());
}

// Large and malformed values are shown as far as they fit and otherwise left alone. The number of
// keys and the values themselves must be the same after the pane was filled.
TEST_F(CapabilitiesPaneTest, HugeAndOddValuesFillBoundedAndChangeNothing) {
    auto d = NSDictionary::make();
    auto many = NSArray::make();
    for (int i = 0; i < 100000; ++i)
        many->addString(QStringLiteral("/p/%1").arg(i));
    d->value(QStringLiteral("com.apple.security.temporary-exception.files.absolute-path.read-only"), fw::Variant(many));
    // Deep nesting and wrong kinds under list and switch keys.
    auto deep = NSArray::make();
    auto inner = deep;
    // Builds 200 arrays, each inside the one before, with no text at any level. The list must come
    // out empty without following the nesting into trouble.
    for (int i = 0; i < 200; ++i) {
        auto next = NSArray::make();
        inner->addObject(next);
        inner = next;
    }
    d->value(kMach, fw::Variant(deep));
    d->value(kGroups, fw::Variant(int64_t(12)));
    // The text "true" is not the boolean true, so the switch stays off.
    d->value(QStringLiteral("com.apple.security.network.server"), fw::Variant(QStringLiteral("true")));
    d->value(QStringLiteral("com.apple.security.temporary-exception.apple-events"), fw::Variant(int64_t(3)));
    const QStringList before = d->allKeys();
    // The capture must be in place before the pane is filled, because the messages about values of
    // the wrong kind are logged during that call.
    fw::SystemLogCapture log;
    QSignalSpy changed(pane.get(), &editor::CapabilitiesPane::changedValue);
    pane->setEntitlements(d);
    EXPECT_EQ(changed.count(), 0);
    // All 100000 paths become rows; a list cut short here would lose the rest at the next
    // write-back.
    EXPECT_EQ(pane->specificPath->topLevelItemCount(), 100000);
    EXPECT_EQ(pane->globalMachServices->topLevelItemCount(), 0);
    EXPECT_EQ(pane->appGroupContainers->topLevelItemCount(), 0);
    EXPECT_FALSE(pane->networkingServer->isChecked());
    EXPECT_EQ(pane->scriptableApps->topLevelItemCount(), 0);
    EXPECT_EQ(d->allKeys().size(), before.size());
    // The odd values are kept until the user changes their list.
    EXPECT_EQ(d->lookup(kGroups, {}).toInt64(), 12);
    EXPECT_TRUE(log.contains(QStringLiteral("is no array of texts")));
}

// The scripting definition comes from an external tool, sdef, looked up below the platform root.
// Two replacement tools check that the program gives up in time: one that never answers and one
// whose output never ends.
TEST_F(CapabilitiesPaneTest, AnSdefThatNeverEndsIsStopped) {
    // A root of its own whose sdef never ends, and one whose sdef floods.
    const QString saved = macos::platformRoot();
    struct Tool {
        const char* name;
        QByteArray script;
    };
    // exec replaces the shell with sleep or cat, so stopping the started process stops the command
    // itself and leaves no child running. The second tool first prints a valid group, so an empty
    // result shows that output cut off by force is discarded, not used in part.
    const Tool tools[] = {{"hang", "#!/bin/sh\nexec sleep 120\n"},
                          {"flood", "#!/bin/sh\nprintf '<access-group identifier=\"a.b\"/>'\nexec cat /dev/zero\n"}};
    const QString target = fixtures::writeScriptableApplication(temp.filePath(QStringLiteral("apps/T.app")),
                                                                QStringLiteral("com.example.t"), {"a.b"});
    for (const Tool& tool : tools) {
        const QString root = temp.filePath(QString::fromLatin1(tool.name));
        const QString sdef = root + QStringLiteral("/usr/bin/sdef");
        ASSERT_TRUE(writeFile(sdef, tool.script));
        // The script is written as an ordinary file and can be started only once it has the
        // owner's execute permission.
        QFile::setPermissions(sdef, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        macos::setPlatformRoot(root);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(capabilities::scriptingDefinition(target).isEmpty()) << tool.name;
        // The 5000 ms on top of the time limit allow for starting and stopping the process on a
        // slow machine. They stay far below the 120 seconds the hanging tool would take.
        EXPECT_LT(clock.elapsed(), capabilities::kSdefTimeoutMs + 5000) << tool.name;
    }
    // The platform root is a setting outside the fixture, so it is put back for the tests that run
    // afterwards.
    macos::setPlatformRoot(saved);
}
