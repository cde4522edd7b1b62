// The menu bar's items and the application's handler table.
#include <QLineEdit>
#include <QMenu>

#include "ShellFixture.h"
#include "shell/mainMenuBar.h"
#include "support/Screenshots.h"

namespace {

// Tests the menu bar from two sides: the actions that mainMenuBar::item looks up by name, and the
// commands that app->handleMenuCommand runs by name. The first test walks a table of ItemCase rows
// and compares each action's caption, keys and state as the fixture leaves them. The later tests
// trigger actions or call the handler, then read the effect from the fixture's recorders or from
// the widgets themselves. The Edit items depend on the focused widget, so that test sets the focus
// before it triggers them and calls updateEditItems before it reads their enabled states.
struct ItemCase {
    const char* name;
    const char* text;
    const char* shortcut;
    bool enabled;
    bool visible;
};

class MenuBarTest : public ShellFixture {};

TEST_F(MenuBarTest, ItemsHaveTheirCaptionsShortcutsAndStates) {
    const ItemCase cases[] = {
        {"FileOpen", "Open...", "Ctrl+O", true, true},
        {"FileCloseAll", "Close All", "Ctrl+Alt+W", true, true},
        {"FileSave", "Save...", "Ctrl+S", false, true},
        {"FileWrapApplication", "Wrap Application", "Ctrl+B", true, true},
        {"FileVerifyApplication", "Verify Application", "Ctrl+K", true, true},
        {"FileImportBrambletscript", "Import \"Bramblet\" script...", "", true, true},
        {"FileQuit", "&Quit", "Ctrl+Q", true, true},
        {"EditRedo", "Redo", "Ctrl+Shift+Z", false, true},
        {"EditClear", "&Delete", "Ctrl+Backspace", false, true},
        {"EditEntitlementsinXcode", "Edit \"Entitlements\" in Xcode", "", false, true},
        {"EditPreferences", "Preferences", "Ctrl+,", true, true},
        {"ViewBinaryInfo", "Report", "Ctrl+1", false, true},
        {"ViewSummary", "General", "Ctrl+2", true, true},
        {"ViewCleaning", "Other", "Ctrl+5", true, true},
        {"ViewWrappedApplication", "Wrapped Application", "", false, false},
        {"ViewPreBuildScript", "Pre-Build Script", "", false, false},
        {"ViewApplicationContainer", "Application Container", "", false, true},
        {"ViewPreviewIcononDock", "Preview Icon on Dock", "", false, true},
        {"AppleCodeSignIdentities", "Codesigning Diagnostics", "", true, true},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* item = mainMenuBar::item(QString::fromLatin1(c.name));
        // A missing name ends the whole test here, because the lines below dereference the action;
        // the rows after it are then not checked.
        ASSERT_NE(item, nullptr);
        // The text is compared with its mnemonic marker, so the Quit row needs the ampersand in
        // "&Quit".
        EXPECT_EQ(item->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(item->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
        EXPECT_EQ(item->isEnabled(), c.enabled);
        EXPECT_EQ(item->isVisible(), c.visible);
    }
}

TEST_F(MenuBarTest, OneBarWithStandardRolesAndTheHelpItemsInCreationOrder) {
    EXPECT_EQ(mainMenuBar::bar(), mainMenuBar::bar());
    EXPECT_EQ(app->menuBar(), mainMenuBar::bar());
    EXPECT_EQ(mainMenuBar::item(QStringLiteral("FileQuit"))->menuRole(), QAction::QuitRole);
    EXPECT_EQ(mainMenuBar::item(QStringLiteral("EditPreferences"))->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(mainMenuBar::item(QStringLiteral("HelpAboutAppName"))->menuRole(), QAction::AboutRole);
    QStringList tops;
    for (QAction* top : mainMenuBar::bar()->actions())
        tops << top->objectName();
    EXPECT_EQ(tops, (QStringList{"FileMenu", "EditMenu", "ViewMenu", "WindowMenu", "HelpMenu"}));
    QStringList help;
    // Only the first six entries are compared, so items after the second separator can change
    // without touching this test. A shorter menu gives a shorter list and fails the comparison.
    for (QAction* a : mainMenuBar::item(QStringLiteral("HelpMenu"))->menu()->actions().mid(0, 6))
        help << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(help, (QStringList{"HelpAboutAppName", "-", "ViewCheckforUpdate", "AppleCodeSignIdentities", "HelpDMGSigner", "-"}));
}

TEST_F(MenuBarTest, HandlersAreFoundByNameIgnoringCase) {
    // The application menu's "ViewCheckforUpdate" is served by "ViewCHeckforUpdate".
    EXPECT_TRUE(app->handleMenuCommand(QStringLiteral("ViewCheckforUpdate")));
    // The list holds one entry for each check, so this demands exactly one, made with false.
    EXPECT_EQ(updateChecks, QList<bool>{false});
    EXPECT_FALSE(app->handleMenuCommand(QStringLiteral("FileImportCrateloom3datafile")));
    EXPECT_FALSE(app->handleMenuCommand(QStringLiteral("NoSuchItem")));
    // File > Open shows the launcher, never the framework's Open panel.
    mainMenuBar::item(QStringLiteral("FileOpen"))->trigger();
    EXPECT_TRUE(dialogs.shownOf(DialogResponder::Shown::Open).isEmpty());
    QWidget* launcher = nullptr;
    // Hidden windows stay among the top-level widgets, so the name alone is not enough to find the
    // launcher on screen.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("openWindow") && w->isVisible())
            launcher = w;
    ASSERT_NE(launcher, nullptr);
    // The second trigger must bring back the same launcher: the loop below adds 1 for each visible
    // match and has to end at 1.
    mainMenuBar::item(QStringLiteral("FileOpen"))->trigger();
    int launchers = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        launchers += w->objectName() == QLatin1String("openWindow") && w->isVisible();
    EXPECT_EQ(launchers, 1);
    launcher->grab().save(testsupport::screenshotPath(QStringLiteral("menuBar-launcher")));
}

TEST_F(MenuBarTest, ToolCommandsWithoutAWindowNameTheToolOnce) {
    EXPECT_TRUE(app->handleMenuCommand(QStringLiteral("HelpDMGSigner")));
    EXPECT_TRUE(app->handleMenuCommand(QStringLiteral("ViewSimpleScript")));
    ASSERT_EQ(dialogs.boxes().size(), 2);
    EXPECT_TRUE(dialogs.boxes()[0].contains(QLatin1String("DMG signer")));
    EXPECT_TRUE(dialogs.boxes()[1].contains(QLatin1String("simple script generator")));
}

TEST_F(MenuBarTest, EditItemsActOnTheFocusedField) {
    QWidget window;
    auto* field = new QLineEdit(QStringLiteral("hello world"), &window);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    // Activation and focus arrive as events; until they are handled, the Edit items would have no
    // field to act on.
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    mainMenuBar::item(QStringLiteral("EditSelectAll"))->trigger();
    // The selection changed after the items were last set, so their states are refreshed before
    // Cut is read.
    mainMenuBar::updateEditItems();
    EXPECT_TRUE(mainMenuBar::item(QStringLiteral("EditCut"))->isEnabled());
    mainMenuBar::item(QStringLiteral("EditClear"))->trigger();
    EXPECT_EQ(field->text(), QString());
    // Clearing took the selection with it, which turns Copy off, while the field keeps the
    // deletion as a step that Undo can take back.
    mainMenuBar::updateEditItems();
    EXPECT_FALSE(mainMenuBar::item(QStringLiteral("EditCopy"))->isEnabled());
    EXPECT_TRUE(mainMenuBar::item(QStringLiteral("EditUndo"))->isEnabled());
}

} // namespace
