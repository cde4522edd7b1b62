// The windows as a user drives them: every window carries the menus, the
// menu commands and their shortcuts reach the window in front, and the
// program is never left running without a window.
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "ShellFixture.h"
#include "controls/multiErrorDialog.h"
#include "docframework/DocServices.h"
#include "docframework/DocumentFramework.h"
#include "docframework/MenuHandlers.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"
#include "support/Screenshots.h"

namespace {

class WindowsAndMenusTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        savedDocServices = docframework::DocServices::shared();
        docframework::DocServices::shared().endApplication = [this] { ++quits; };
        docframework::DocServices::shared().storeOpenWindows = [] {};
        document::services().showWrappingWindow = [this](const std::shared_ptr<crateloomDocument>& doc, QWidget*,
                                                          int action, const std::shared_ptr<fw::Dictionary>&) {
            runs << QStringLiteral("%1 %2").arg(doc->file()->name()).arg(action);
        };
    }
    void TearDown() override {
        docframework::DocServices::shared() = savedDocServices;
        ShellFixture::TearDown();
    }
    static QWidget* launcher() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(ToolWindows::kLauncherName) && w->isVisible())
                return w;
        return nullptr;
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(5);
        }
    }
    TWDocBasedWindow* openInFront(const QString& name, const QString& identifier) {
        auto doc = openDocument(makeApp(name, identifier));
        EXPECT_TRUE(doc);
        if (!doc)
            return nullptr;
        TWDocBasedWindow* window = doc->window();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }

    QStringList runs;
    int quits = 0;
    docframework::DocServices savedDocServices;
};

TEST_F(WindowsAndMenusTest, TheEditorWindowCarriesTheMenusAndItsCommandsReachIt) {
    TWDocBasedWindow* window = openInFront(QStringLiteral("Front.app"), QStringLiteral("com.example.front"));
    ASSERT_TRUE(window);
    auto* bar = qobject_cast<QMenuBar*>(window->menuWidget());
    ASSERT_NE(bar, nullptr);
    QStringList tops;
    for (QAction* top : bar->actions())
        tops << top->objectName();
    EXPECT_EQ(tops, (QStringList{"FileMenu", "EditMenu", "ViewMenu", "WindowMenu", "HelpMenu"}));
    EXPECT_TRUE(bar->isVisible());
    window->grab().save(testsupport::screenshotPath(QStringLiteral("shell_editor_with_menus")));

    // The shortcuts of Wrap and Verify, and the menu's own item.
    QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    mainMenuBar::item(QStringLiteral("FileWrapApplication"))->trigger();
    EXPECT_EQ(runs, (QStringList{"Front.app 0", "Front.app 3", "Front.app 0"}));

    // Save: the document's settings reach their file.
    auto doc = std::dynamic_pointer_cast<crateloomDocument>(window->document());
    ASSERT_TRUE(doc);
    doc->setLastPage(3);
    doc->markAsDirty();
    window->enableMenuItems();
    ASSERT_TRUE(mainMenuBar::item(QStringLiteral("FileSave"))->isEnabled());
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(doc->status(), TWDocument::statusSaved);
    QFile saved(dataFolderOf(QStringLiteral("com.example.front")) + QStringLiteral("/mainDataFile.plist"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("lastPage"));

    // Close.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TWDocumentController::count(), 0);
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

TEST_F(WindowsAndMenusTest, CommandsOfAWindowWithoutAHandlerGoToTheApplication) {
    TWDocBasedWindow* window = openInFront(QStringLiteral("Tools.app"), QStringLiteral("com.example.tools"));
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->handleMenuItem(QStringLiteral("HelpDMGSigner")));
    EXPECT_TRUE(docframework::dispatchMenuCommand(QStringLiteral("HELPDMGSIGNER")));
    ASSERT_EQ(dialogs.boxes().size(), 1);
    EXPECT_TRUE(dialogs.boxes()[0].contains(QLatin1String("DMG signer")));
    // A window that is no document window binds its own Close.
    QWidget* other = ToolWindows::show(ToolWindows::Launcher);
    ASSERT_TRUE(other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(other));
    EXPECT_TRUE(qobject_cast<QMenuBar*>(other->layout()->menuBar()));
    EXPECT_TRUE(docframework::dispatchMenuCommand(QStringLiteral("fileclose")));
    EXPECT_FALSE(other->isVisible());
}

// Without a dock to bring it back, a program with no window would be
// invisible: with Auto Quit off the launcher shows instead, whichever window
// was the last, the launcher itself included.
TEST_F(WindowsAndMenusTest, TheLastWindowClosedShowsTheLauncher) {
    app->completedOpening = true;
    app->setAutoQuit(false);
    TWDocBasedWindow* window = openInFront(QStringLiteral("Last.app"), QStringLiteral("com.example.last"));
    ASSERT_TRUE(window);
    ASSERT_EQ(launcher(), nullptr);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    settle();
    QWidget* shown = launcher();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(quits, 0);
    shown->grab().save(testsupport::screenshotPath(QStringLiteral("shell_launcher_after_last_window")));

    // Another window open: closing one of two leaves things as they are.
    window = openInFront(QStringLiteral("Next.app"), QStringLiteral("com.example.next"));
    ASSERT_TRUE(window);
    shown->close();
    settle();
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(launcher(), nullptr);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    settle();
    shown = launcher();
    ASSERT_NE(shown, nullptr);

    // The launcher closed as the last window: it comes back, nothing quits.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    QTest::keyClick(shown, Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_EQ(quits, 0);
    ASSERT_NE(launcher(), nullptr);

    // A result window of its own (the help book's publish report) left last.
    window = openInFront(QStringLiteral("Book.app"), QStringLiteral("com.example.book"));
    ASSERT_TRUE(window);
    launcher()->close();
    settle();
    auto* report = new multiErrorDialog(QStringLiteral("windowsAndMenusTestReport"));
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->setMessage(QStringLiteral("Help Book Published, with some errors."));
    report->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(report));
    QCloseEvent editorClosed;
    QApplication::sendEvent(window->windowHandle(), &editorClosed);
    settle();
    ASSERT_EQ(TWDocumentController::count(), 0);
    EXPECT_EQ(launcher(), nullptr);
    QPointer<multiErrorDialog> reportGuard(report);
    QCloseEvent byTheWindowManager;
    QApplication::sendEvent(report->windowHandle(), &byTheWindowManager);
    settle();
    EXPECT_TRUE(reportGuard.isNull());
    EXPECT_NE(launcher(), nullptr);
    EXPECT_EQ(quits, 0);
}

// The editor's commands leave with its window: with the launcher alone in
// front they are off, and their shortcuts start nothing.
TEST_F(WindowsAndMenusTest, WithOnlyTheLauncherInFrontTheEditorsCommandsAreOff) {
    app->completedOpening = true;
    TWDocBasedWindow* window = openInFront(QStringLiteral("Gone.app"), QStringLiteral("com.example.gone"));
    ASSERT_TRUE(window);
    const QStringList editorItems = {"FileWrapApplication", "FileVerifyApplication"};
    for (const QString& name : editorItems)
        EXPECT_TRUE(mainMenuBar::item(name)->isEnabled()) << name.toStdString();
    // A document just opened holds data: Save is offered, as for any such document.
    EXPECT_TRUE(mainMenuBar::item(QStringLiteral("FileSave"))->isEnabled());
    window->close();
    settle();
    QWidget* shown = launcher();
    ASSERT_NE(shown, nullptr);
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    for (const QString& name : editorItems)
        EXPECT_FALSE(mainMenuBar::item(name)->isEnabled()) << name.toStdString();
    EXPECT_FALSE(mainMenuBar::item(QStringLiteral("FileSave"))->isEnabled());
    // What the launcher or the application answers stays on.
    for (const char* name : {"FileOpen", "FileClose", "EditPreferences", "HelpDMGSigner"})
        EXPECT_TRUE(mainMenuBar::item(QString::fromLatin1(name))->isEnabled()) << name;
    QAction* about = mainMenuBar::item(QStringLiteral("HelpAboutAppName"));
    if (!about)
        about = mainMenuBar::item(QStringLiteral("AppleAboutApplication"));
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isEnabled());
    QTest::keyClick(shown, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(shown, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(runs.isEmpty());
    shown->close();
}

TEST_F(WindowsAndMenusTest, WithAutomaticQuittingTheLastWindowQuits) {
    app->completedOpening = true;
    app->setAutoQuit(true);
    TWDocBasedWindow* window = openInFront(QStringLiteral("Auto.app"), QStringLiteral("com.example.auto"));
    ASSERT_TRUE(window);
    window->close();
    settle();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(launcher(), nullptr);
}

TEST_F(WindowsAndMenusTest, ALaunchThatRestoresNothingShowsTheLauncher) {
    const auto framework = DocumentFramework::start(*app, {nullptr, true});
    settle();
    EXPECT_NE(launcher(), nullptr);
    EXPECT_EQ(TWDocumentController::count(), 0);
}

} // namespace
