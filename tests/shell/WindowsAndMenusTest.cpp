// The windows as a user drives them: every window carries the menus (a
// sheet too), the menu commands and their shortcuts reach the window in
// front, and the program is never left running without a window.
#include <QBuffer>
#include <QClipboard>
#include <QImageReader>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include "ShellFixture.h"
#include "controls/multiErrorDialog.h"
#include "docframework/DocServices.h"
#include "docframework/DocumentFramework.h"
#include "docframework/MenuHandlers.h"
#include "icons/ICNSEditor.h"
#include "macos/Graphics.h"
#include "shell/ToolWindows.h"
#include "shell/mainMenuBar.h"
#include "support/IconFixtures.h"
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

// The icon-family editor, a sheet over its document window: what its
// element copied to the clipboard as PNG measures.
QSize pngOnTheIconEditorsClipboard() {
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    if (!clip || !clip->hasFormat(QStringLiteral("image/png")))
        return {};
    QByteArray bytes = clip->data(QStringLiteral("image/png"));
    if (!bytes.startsWith("\x89PNG"))
        return {};
    QBuffer buffer(&bytes);
    return QImageReader(&buffer, "png").size();
}

// Opens the viewer's contextual menu with the right button and clicks
// the item of that name in it.
void chooseFromIconViewersMenu(QWidget* viewer, const QString& name, QStringList* captions, const QString& shot = {}) {
    QTimer::singleShot(100, viewer, [=] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* target = nullptr;
        for (QAction* a : menu->actions()) {
            *captions << (a->isSeparator() ? QStringLiteral("-")
                                           : a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
            if (a->objectName() == name)
                target = a;
        }
        if (!shot.isEmpty())
            menu->grab().save(testsupport::screenshotPath(shot));
        if (target)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(target).center());
        else
            menu->close();
    });
    const QPoint at(viewer->width() / 2, viewer->height() / 2);
    // Through the window, as the window system delivers a click: the
    // right button's press asks for the contextual menu.
    QTest::mouseClick(viewer->window()->windowHandle(), Qt::RightButton, {}, viewer->mapTo(viewer->window(), at));
}

TEST_F(WindowsAndMenusTest, TheIconEditorSheetCarriesTheMenusAndItsCommandsReachIt) {
    TWDocBasedWindow* window = openInFront(QStringLiteral("Iconic.app"), QStringLiteral("com.example.iconic"));
    ASSERT_TRUE(window);
    auto family = std::make_shared<iconGen>();
    for (const char* type : {"ic10", "is32"})
        family->setCGImage(QLatin1String(type), macos::CGImage::make(testsupport::photoLikePicture(1024, 1024)), true);
    const qint64 ownIcon = QApplication::windowIcon().cacheKey();

    ICNSEditor editor;
    QStringList captions;
    QTimer::singleShot(0, &editor, [&] {
        auto finish = qScopeGuard([&] { editor.cancelButton()->click(); });
        editor.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        settle();
        ASSERT_EQ(docframework::frontWindow(), &editor);
        ASSERT_TRUE(editor.menuBar() && editor.menuBar()->isVisible());
        editor.grab().save(testsupport::screenshotPath(QStringLiteral("icon_editor_sheet_menus")));
        // The first element is selected: Edit > Copy puts it on the clipboard
        // as PNG (made on a thread, so it comes as the event loop turns).
        QAction* copy = mainMenuBar::item(QStringLiteral("EditCopy"));
        EXPECT_TRUE(copy->isEnabled());
        copy->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(pngOnTheIconEditorsClipboard(), QSize(1024, 1024), 30000);

        // Its shortcut, typed in the sheet.
        QGuiApplication::clipboard()->setText(QStringLiteral("words"));
        settle();
        EXPECT_FALSE(mainMenuBar::item(QStringLiteral("EditPaste"))->isEnabled());
        QTest::keyClick(editor.viewer(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(pngOnTheIconEditorsClipboard(), QSize(1024, 1024), 30000);
        settle();

        // Cut from the viewer's contextual menu: the element is gone.
        chooseFromIconViewersMenu(editor.viewer(), QStringLiteral("EditCut"), &captions,
                                 QStringLiteral("icon_editor_contextual_menu"));
        EXPECT_FALSE(family->hasRepresentation(QStringLiteral("ic10")));
        EXPECT_EQ(editor.status(0), QStringLiteral("WARN"));
        settle();
        EXPECT_FALSE(copy->isEnabled()) << "nothing left to copy";

        // Edit > Paste brings it back, Ctrl+Backspace (Edit > Delete) removes it again.
        QAction* paste = mainMenuBar::item(QStringLiteral("EditPaste"));
        EXPECT_TRUE(paste->isEnabled());
        paste->trigger();
        EXPECT_TRUE(family->hasRepresentation(QStringLiteral("ic10")));
        settle();
        QTest::keyClick(editor.viewer(), Qt::Key_Backspace, Qt::ControlModifier);
        EXPECT_FALSE(family->hasRepresentation(QStringLiteral("ic10")));

        // View > Preview Icon on Dock: the program's icon becomes the family's.
        QAction* dock = mainMenuBar::item(QStringLiteral("ViewPreviewIcononDock"));
        settle();
        EXPECT_TRUE(dock->isEnabled());
        dock->trigger();
        EXPECT_NE(QApplication::windowIcon().cacheKey(), ownIcon);
        EXPECT_FALSE(QApplication::windowIcon().isNull());
    });
    EXPECT_EQ(editor.edit(family, window), nullptr);
    EXPECT_EQ(captions, (QStringList{"Cut", "Copy", "Paste", "&Delete", "-", "Preview Icon on Dock"}));
    // Cancelled: the program has its own icon back, and the family what the user did to it.
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), ownIcon);
    EXPECT_TRUE(family->hasRepresentation(QStringLiteral("is32")));
    EXPECT_TRUE(dialogs.shown().isEmpty());
    // Back in the document window, its own items come back and the editor's go.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    settle();
    EXPECT_TRUE(mainMenuBar::item(QStringLiteral("FileWrapApplication"))->isEnabled());
    EXPECT_FALSE(mainMenuBar::item(QStringLiteral("EditCopy"))->isEnabled());
    EXPECT_FALSE(mainMenuBar::item(QStringLiteral("ViewPreviewIcononDock"))->isEnabled());
}

} // namespace
