/*
 * Runs the editor window's commands by name through handleMenuItem and checks what the enabling
 * step leaves visible, enabled and checked in the menu bar. What a command does outside the window
 * is caught by replacements: queued dialog answers, a notification recorder, desktop callbacks and
 * fake panes. Dialog answers have to be queued before the command that asks for them, and parts
 * registered before the document is opened. Notifications are delivered by firing the center's
 * timer by hand.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "docframework/MenuHandlers.h"
#include "document/SigningServices.h"
#include "macos/Workspace.h"
#include "services/twNotificationCenter.h"

#include "editor/EditorFixture.h"

namespace {

class EditorMenus : public EditorFixture {};

// Keeps the notifications in the order they arrive, so a test can check the payload and also that
// nothing was sent twice.
struct Recorder final : twNotificationListener {
    QList<std::pair<QString, fw::Variant>> received;
    void notificationReceived(const QString& name, const fw::Variant& payload, const fw::Variant&) override {
        received.append({name, payload});
    }
};

TEST_F(EditorMenus, CommandsAreFoundByTheirNameInAnyLetterCase) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    // Each row leads to a different pane, so a command that did nothing would leave the pane of
    // the row before and fail.
    const std::pair<const char*, int> panes[] = {{"viewinfo", globalENums::Info},
                                                 {"VIEWCAPABILITIES", globalENums::Capabilities},
                                                 {"ViewCleaning", globalENums::Other},
                                                 {"viewBinaryInfo", globalENums::Report},
                                                 {"viewsummary", globalENums::General}};
    for (const auto& [name, pane] : panes) {
        EXPECT_TRUE(w->handleMenuItem(QString::fromLatin1(name))) << name;
        EXPECT_EQ(w->currentPane(), pane) << name;
    }
    // The bindings spelled differently from their items.
    QList<int> runs;
    // Replacing the service records the requested action and keeps a real run window from opening.
    document::services().showWrappingWindow = [&](const std::shared_ptr<crateloomDocument>&, QWidget*, int action,
                                                  const std::shared_ptr<fw::Dictionary>&) { runs << action; };
    EXPECT_TRUE(w->handleMenuItem(QStringLiteral("FileVerifyApplication")));
    EXPECT_TRUE(w->handleMenuItem(QStringLiteral("filewrapapplication")));
    EXPECT_EQ(runs, (QList<int>{crateloomDocument::actionVerify, crateloomDocument::actionWrap}));
    // The result tells that the name is bound, not that there was anything to show: the next test
    // finds this item disabled for the same application. ViewLogdata isn't even in the fixture's
    // menu bar, so a command needs no menu item to be handled.
    EXPECT_TRUE(w->handleMenuItem(QStringLiteral("ViewApplicationContainer")));
    EXPECT_TRUE(w->handleMenuItem(QStringLiteral("ViewLogdata")));
    EXPECT_FALSE(w->handleMenuItem(QStringLiteral("NoSuchCommand")));
}

TEST_F(EditorMenus, TheEnablingStepFollowsTheDocument) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    // A pre-build script of an application not made with Xojo stays hidden.
    ASSERT_TRUE(writeFile(dataPath(QStringLiteral("com.example.tool/preBuildScript.xojo_script")), "x"));
    // The enabling step is called directly here, so these checks don't depend on which window is
    // in front.
    scriptEditorWindowTest::enableMenuItems(w);
    EXPECT_FALSE(menuItem("ViewPreBuildScript")->isVisible());
    EXPECT_TRUE(menuItem("ViewWrappedApplication")->isVisible());
    EXPECT_TRUE(menuItem("ViewWrappedApplication")->isEnabled());
    EXPECT_FALSE(menuItem("ViewApplicationContainer")->isEnabled());
    EXPECT_FALSE(menuItem("ViewPreviewIcononDock")->isEnabled()) << "no custom icon";
    EXPECT_TRUE(menuItem("EditEntitlementsinXcode")->isEnabled());
    // The script file has been there since before the first call and only the tool changes now,
    // which shows that the item needs both.
    doc->developedWith = crateloomDocument::toolXojo;
    scriptEditorWindowTest::enableMenuItems(w);
    EXPECT_TRUE(menuItem("ViewPreBuildScript")->isVisible());
    EXPECT_TRUE(menuItem("ViewPreBuildScript")->isEnabled());

    // Report follows the toolbar's Report item.
    w->myToolbar()->binaryInfo->setEnabled(false);
    scriptEditorWindowTest::enableMenuItems(w);
    EXPECT_FALSE(menuItem("ViewBinaryInfo")->isEnabled());
    // The enabling step only reads the toolbar item, so it stayed disabled until Activate set it
    // again. The menu follows at the next enabling step, hence the call after this one.
    scriptEditorWindowTest::activate(w);
    EXPECT_TRUE(w->myToolbar()->binaryInfo->isEnabled());
    scriptEditorWindowTest::enableMenuItems(w);
    EXPECT_TRUE(menuItem("ViewBinaryInfo")->isEnabled());

    // A custom icon enables the Dock preview; the mark follows the flag.
    ASSERT_TRUE(writeFile(doc->customIconFile(true)->nativePath(), "icon"));
    scriptEditorWindowTest::enableMenuItems(w);
    EXPECT_TRUE(menuItem("ViewPreviewIcononDock")->isEnabled());
    EXPECT_FALSE(menuItem("ViewPreviewIcononDock")->isChecked());
    // The icon file alone enables the item without a mark. Setting the flag by hand tests the mark
    // without touching a real Dock.
    w->hasSetDockIcon = true;
    scriptEditorWindowTest::enableMenuItems(w);
    EXPECT_TRUE(menuItem("ViewPreviewIcononDock")->isChecked());

    // Coming to the front, the window starts from the automatic states:
    // what another window enabled goes back to disabled first.
    menuItem("ViewApplicationContainer")->setEnabled(true);
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // Unlike the direct calls above, this goes through the window in front, so the window had to
    // become active first. The fixture gives ViewApplicationContainer an automatic state of off
    // and ViewSummary one of on, which is what the two checks expect.
    docframework::refreshMenuItems();
    EXPECT_FALSE(menuItem("ViewApplicationContainer")->isEnabled());
    EXPECT_TRUE(menuItem("ViewSummary")->isEnabled());
}

// Wrap and Verify need the application, as the toolbar's Wrap does: for
// settings whose application is gone they are off when the window comes
// to the front, and on again once it is back.
TEST_F(EditorMenus, WrapAndVerifyAreOffWhileTheApplicationIsGone) {
    auto doc = openTool();
    // The rounds run on the same open document and build on each other; the third shows that the
    // commands come back after having been off.
    for (const bool there : {true, false, true}) {
        SCOPED_TRACE(there ? "application there" : "application gone");
        if (!there)
            ASSERT_TRUE(QDir(appPath).removeRecursively());
        else if (!QFileInfo::exists(appPath))
            makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool"));
        scriptEditorWindow* w = windowOf(doc);
        ASSERT_TRUE(w);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // From the second round on the window may already be active, so activateWindow might bring
        // no new event. Raising it by hand makes the window look for the application again, before
        // the menu is refreshed.
        scriptEditorWindowTest::activate(w);
        docframework::refreshMenuItems();
        // The menu states follow the front window, so with another one in front the checks below
        // would say nothing about this document.
        ASSERT_EQ(docframework::frontWindow(), w);
        EXPECT_EQ(w->myToolbar()->wrap->isEnabled(), there);
        EXPECT_EQ(menuItem("FileWrapApplication")->isEnabled(), there);
        EXPECT_EQ(menuItem("FileVerifyApplication")->isEnabled(), there);
    }
}

TEST_F(EditorMenus, ExportSuggestsANameWhoseOnlyFullStopIsTheExtensions) {
    // Line breaks become spaces, while full stops and slashes become underscores. In the third row
    // the line feed and the carriage return each give a space and the stop before app gives an
    // underscore, hence "Two Lines _app". Quotes are kept, and an empty name turns into Untitled.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Tool.app"), QStringLiteral("Tool_app.crateloomData")},
        {QStringLiteral("My.Big.Tool.app"), QStringLiteral("My_Big_Tool_app.crateloomData")},
        {QStringLiteral("Two\nLines\r.app"), QStringLiteral("Two Lines _app.crateloomData")},
        {QStringLiteral("\"Quoted\"/x.app"), QStringLiteral("\"Quoted\"_x_app.crateloomData")},
        {QString(), QStringLiteral("Untitled.crateloomData")},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(scriptEditorWindow::exportFileName(name), expected) << qPrintable(name);
    // The 1004 characters have to be cut to 255, a common limit for file names, and the cut must
    // spare the extension: the one full stop that is left belongs to it.
    const QString longName = scriptEditorWindow::exportFileName(QString(1000, QLatin1Char('a')) + QStringLiteral(".app"));
    EXPECT_EQ(longName.count(QLatin1Char('.')), 1);
    EXPECT_LE(longName.size(), 255);

    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    // A null file answers the dialog as if it was cancelled, so nothing is written. The command
    // still counts as handled, and the recorded dialog shows the suggested name.
    dialogs.answerSave(nullptr);
    EXPECT_TRUE(w->handleMenuItem(QStringLiteral("FileExport")));
    const auto saves = dialogs.shownOf(DialogResponder::Shown::Save);
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves.first().save.suggestedFileName, QStringLiteral("Tool_app.crateloomData"));
    EXPECT_EQ(saves.first().save.sheetParent, w);
}

TEST_F(EditorMenus, ResetSendsOneNotificationWithTheIdentifierAndNoneOnCancel) {
    auto doc = openTool(QStringLiteral("com.example.reset"));
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    auto recorder = std::make_shared<Recorder>();
    twNotificationCenter::listen(recorder, QStringLiteral("crateloomNotificationResetDocument"));

    dialogs.answer(docframework::DialogButton::Cancel);
    EXPECT_TRUE(w->handleMenuItem(QStringLiteral("FileResetSettings")));
    // Delivery waits for this timer. Firing it makes the empty list below mean that nothing was
    // sent, not that something is still on its way.
    twNotificationCenter::timerFired();
    EXPECT_TRUE(recorder->received.isEmpty());

    dialogs.answer(docframework::DialogButton::Action);
    w->handleMenuItem(QStringLiteral("fileresetsettings"));
    twNotificationCenter::timerFired();
    ASSERT_EQ(recorder->received.size(), 1);
    EXPECT_EQ(recorder->received.first().second.toText(), QStringLiteral("com.example.reset"));
    const auto sheets = dialogs.shownOf(DialogResponder::Shown::Message);
    // One sheet comes from the cancelled reset and one from the confirmed reset; the last is the
    // confirmed one.
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets.last().message.message,
              QStringLiteral("Are you sure you want to reset the settings for \"Tool.app\"?"));
    EXPECT_EQ(sheets.last().message.actionCaption, QStringLiteral("Reset"));
    EXPECT_EQ(sheets.last().message.sheetParent, w);

    // Without the application nothing is sent, and the user hears why.
    doc->applicationBundle.reset();
    // A confirmation is queued so that, if the question were still asked, it would be accepted.
    // The count staying at 1 therefore shows that the missing application stops the reset, not a
    // cancelled dialog.
    dialogs.answer(docframework::DialogButton::Action);
    w->handleMenuItem(QStringLiteral("FileResetSettings"));
    twNotificationCenter::timerFired();
    EXPECT_EQ(recorder->received.size(), 1);
    EXPECT_TRUE(dialogs.boxes().last().contains(QStringLiteral("application is missing")));
    // The notification center outlives this test, so the recorder is taken off it before the test
    // ends.
    twNotificationCenter::stopListening(recorder.get());
}

TEST_F(EditorMenus, FolderCommandsLookWithoutCreatingAndEntitlementsOpenOnceWritten) {
    auto doc = openTool(QStringLiteral("com.example.folders"));
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    QList<QUrl> opened;
    macos::WorkspaceDesktop desktop;
    // Opened and revealed items go into one list, so an empty list means that neither kind of
    // request reached the desktop.
    desktop.openUrl = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    desktop.showItems = [&](const QList<QUrl>& items) {
        opened << items;
        return true;
    };
    macos::setWorkspaceDesktop(desktop);

    const QString folder = dataPath(QStringLiteral("com.example.folders"));
    // With the folder gone, a command that creates it on the way would be noticed by the checks
    // that follow.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    w->handleMenuItem(QStringLiteral("ViewApplicationSettingsFolder"));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "a menu command makes no folder";
    EXPECT_EQ(dialogs.boxes().last(), QStringLiteral("The application settings for \"Tool.app\" does not exist."));
    w->handleMenuItem(QStringLiteral("EditEntitlementsinXcode"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(opened.isEmpty());

    // Saved: the entitlements file is written first and then handed over.
    ASSERT_TRUE(doc->Save());
    const QString entitlements = folder + QStringLiteral("/mainApplication.entitlements");
    // Saving brings the folder back but not this file, so finding it after the command proves that
    // the command wrote it.
    EXPECT_FALSE(QFileInfo::exists(entitlements));
    w->handleMenuItem(QStringLiteral("EditEntitlementsinXcode"));
    EXPECT_TRUE(QFileInfo::exists(entitlements));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toLocalFile(), QFileInfo(entitlements).absoluteFilePath());

    // Cleared so that the count of 1 below is the settings folder alone and not the entitlements
    // file opened before.
    opened.clear();
    w->handleMenuItem(QStringLiteral("ViewApplicationSettingsFolder"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toLocalFile(), QFileInfo(folder).absoluteFilePath());

    // Nothing has been wrapped in this test, so the command has no folder to show and tells the
    // user.
    w->handleMenuItem(QStringLiteral("ViewWrappedApplication"));
    EXPECT_EQ(dialogs.boxes().last(), QStringLiteral("The Wrapped folder doesn't exist"));
    // The callbacks refer to the local list, so they must be replaced before it goes out of scope.
    macos::setWorkspaceDesktop(macos::WorkspaceDesktop{});
}

// Parts registered by higher subsystems are made, wired and called.
class FakeInfoPane : public editor::InfoPane {
public:
    using InfoPane::InfoPane;
    // The references are kept as they are handed over, so the test can compare their Handle with
    // the document's own.
    void setDocumentTypes(const NSDictionaryRef& d) override { docTypes = d; }
    void setMainKeys(const NSDictionaryRef& d) override { mainKeys = d; }
    void setURLAliasesDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void setUTIDocument(const std::shared_ptr<crateloomDocument>&) override {}
    void setUTIAction(int tag) override { action = tag; }
    void updateMainKeys() override { ++updates; }
    NSDictionaryRef docTypes, mainKeys;
    // The action starts at -1 so that a 0 set by the window can be told apart from no call at all.
    int action = -1, updates = 0;
};
// Counts the two refresh calls, so the test can see that the window made them, and ignores the
// application image.
class FakeGeneral : public editor::GeneralPane {
public:
    using GeneralPane::GeneralPane;
    void updateSimpleInterface() override { ++simple; }
    void updateIconPreview() override { ++icon; }
    void setApplicationImage(const fw::FileRef&) override {}
    int simple = 0, icon = 0;
};

TEST_F(EditorMenus, RegisteredPartsAreMadeWiredAndCalled) {
    FakeInfoPane* info = nullptr;
    FakeGeneral* general = nullptr;
    scriptEditorWindow* bound = nullptr;
    // The factories have to be registered before openTool, which creates the window and with it
    // the panes. The test's pointers only observe the panes, which are created with a parent.
    editor::registerInfoPane([&](QWidget* parent) { return info = new FakeInfoPane(parent); });
    editor::registerGeneralPane([&](scriptEditorWindow& w) {
        bound = &w;
        return general = new FakeGeneral(&w);
    });
    int helpManifests = 0;
    editor::registerMenuHandlers([&](scriptEditorWindow&, docframework::MenuHandlerTable& table) {
        table.bind(QStringLiteral("ViewHelpmanifest"), [&] {
            ++helpManifests;
            return true;
        });
    });
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    // The pointers are still null if a factory was never called, so this also checks that both
    // registrations were used.
    ASSERT_TRUE(w && info && general);
    EXPECT_EQ(bound, w);
    EXPECT_EQ(w->propertyList(), info);
    EXPECT_FALSE(editor::isPlaceholder(info));
    ASSERT_TRUE(info->mainKeys);
    EXPECT_EQ(info->mainKeys->Handle, doc->plistValues()->Handle) << "the very dictionary, no copy";
    EXPECT_EQ(info->action, 0);
    // At least one refresh is required, not exactly one, since opening a document may refresh the
    // pane more than once.
    EXPECT_GE(general->simple, 1);
    EXPECT_GE(general->icon, 1);
    EXPECT_EQ(info->clDocument(), doc);

    w->setInterface(globalENums::Info, false);
    // The count starts at 0 and is never reset, so exactly 1 also means that opening the document
    // did not update the keys.
    EXPECT_EQ(info->updates, 1);
    EXPECT_EQ(doc->status(), TWDocument::statusHasData);
    // Showing the pane left the document unedited; it is the pane's changed signal that marks it
    // as edited.
    emit info->changed();
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);

    // Bound as ViewHelpmanifest and called in small letters: registered handlers are found in any
    // letter case, like the window's own.
    EXPECT_TRUE(w->handleMenuItem(QStringLiteral("viewhelpmanifest")));
    EXPECT_EQ(helpManifests, 1);
}

} // namespace
