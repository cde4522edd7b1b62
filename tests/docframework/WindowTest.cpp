// The document window in the framework's own full-screen mode: its menu bar
// comes and goes with the mouse at the top edge.
#include <QMenuBar>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include "DocTestSupport.h"

namespace {

void moveMouse(QWidget* target, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

TEST_F(DocFixture, InTheFrameworksFullScreenTheMenuBarFollowsTheMouseAtTheTop) {
    auto doc = blankDocument();
    TextWindow* window = doc->textWindow();
    QMenuBar* bar = window->menuBar();
    bar->addMenu(QStringLiteral("File"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Outside the mode the mouse changes nothing.
    moveMouse(window, {10, 100});
    EXPECT_TRUE(bar->isVisibleTo(window));

    window->setFrameworkFullScreen(true);
    EXPECT_TRUE(window->frameworkFullScreen());
    EXPECT_TRUE(bar->isHidden());
    struct Step {
        int y;
        Qt::MouseButtons buttons;
        bool shown; // afterwards
    };
    const Step steps[] = {
        {10, Qt::NoButton, true},   // near the top: shown
        {30, Qt::NoButton, true},   // at 30: unchanged
        {31, Qt::NoButton, false},  // below: hidden
        {30, Qt::NoButton, false},  // at 30: unchanged
        {5, Qt::LeftButton, false}, // a button down: unchanged
        {29, Qt::NoButton, true},
        {200, Qt::RightButton, true},
    };
    for (const Step& s : steps) {
        moveMouse(window, {50, s.y}, s.buttons);
        EXPECT_EQ(!bar->isHidden(), s.shown) << "y=" << s.y;
    }
    // A move over one of the window's controls counts in window coordinates.
    moveMouse(window->editor, window->editor->mapFrom(window, QPoint(50, 300)));
    EXPECT_TRUE(bar->isHidden());
    screenshot(window, QStringLiteral("docwindow-framework-fullscreen"));

    window->setFrameworkFullScreen(false);
    EXPECT_FALSE(bar->isHidden());
    moveMouse(window, {50, 200});
    EXPECT_FALSE(bar->isHidden());
}

// Counts its paintings, like a canvas that draws its own active look.
class PaintCounter : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(DocFixture, CanvasControlsRepaintJustAfterActivation) {
    auto doc = blankDocument();
    TextWindow* window = doc->textWindow();
    auto* canvas = new PaintCounter(window->editor);
    auto* plain = new PaintCounter(window->editor);
    canvas->setGeometry(0, 0, 40, 40);
    plain->setGeometry(100, 100, 40, 40);
    TWDocBasedWindow::setCanvasControl(canvas);
    EXPECT_TRUE(TWDocBasedWindow::isCanvasControl(canvas));
    EXPECT_FALSE(TWDocBasedWindow::isCanvasControl(plain));
    canvas->show();
    plain->show();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(20);
    const int canvasBefore = canvas->paints;
    const int plainBefore = plain->paints;

    window->fireUpdateTimer();
    EXPECT_TRUE(window->hasPendingControlUpdate());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->hasPendingControlUpdate(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->paints > canvasBefore; }));
    EXPECT_EQ(plain->paints, plainBefore); // only canvases are asked
}

// A window that binds commands of its own, one of them a base command.
class CommandWindow : public TextWindow {
public:
    QStringList heard;
    int addCalls = 0;
    bool saveHandled = true;

protected:
    void AddMenuHandlers() override {
        ++addCalls;
        menuHandlers().bind(QStringLiteral("filewrapapplication"), [this] { return heard << QStringLiteral("wrap"), true; });
        menuHandlers().bind(QStringLiteral("FILESAVE"), [this] { return heard << QStringLiteral("own save"), saveHandled; });
    }
};

TEST_F(DocFixture, AWindowsOwnHandlersComeBeforeTheBasesNamesIgnoreLetterCase) {
    QMenuBar shared;
    shared.addMenu(QStringLiteral("File"))->setObjectName(QStringLiteral("FileMenu"));
    app.setMenuBar(&shared);
    auto* window = new CommandWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Every document window carries the shared menus.
    auto* bar = qobject_cast<QMenuBar*>(window->menuWidget());
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar, &shared);
    EXPECT_EQ(bar->actions(), shared.actions());

    EXPECT_TRUE(window->handleMenuItem(QStringLiteral("FileWrapApplication")));
    EXPECT_TRUE(window->handleMenuItem(QStringLiteral("filesave")));
    EXPECT_EQ(window->heard, (QStringList{"wrap", "own save"}));
    EXPECT_EQ(window->addCalls, 1);
    // An own handler that leaves the command lets the base's have it; one
    // nobody binds is left for the application.
    window->saveHandled = false;
    EXPECT_TRUE(window->handleMenuItem(QStringLiteral("FileSave")));
    EXPECT_EQ(window->heard.size(), 3);
    EXPECT_FALSE(window->handleMenuItem(QStringLiteral("HelpDMGSigner")));
    QPointer<CommandWindow> alive(window);
    EXPECT_TRUE(window->handleMenuItem(QStringLiteral("fileclose")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    app.setMenuBar(nullptr);
}

} // namespace

namespace {

QAction* addItem(QMenu* menu, const char* name, bool autoEnabled) {
    QAction* item = menu->addAction(QString::fromLatin1(name));
    item->setObjectName(QString::fromLatin1(name));
    item->setProperty("autoEnabled", autoEnabled);
    return item;
}

// The items follow whichever window is in front, a window of any class:
// an automatic item is on only while the front window or the application
// binds its name, the others only as the front window's enabling step says.
TEST_F(DocFixture, TheMenuItemsFollowTheFrontWindowOfAnyClass) {
    QMenuBar shared;
    QMenu* file = shared.addMenu(QStringLiteral("File"));
    QAction* save = addItem(file, "FileSave", false);
    QAction* wrap = addItem(file, "FileWrapApplication", true);
    QAction* help = addItem(file, "HelpDMGSigner", true);
    QAction* selectAll = addItem(file, "EditSelectAll", true);
    selectAll->setProperty("answeredWithoutHandler", true);
    app.setMenuBar(&shared);
    app.menuHandlers().bind(QStringLiteral("helpdmgsigner"), [] { return true; });

    auto doc = blankDocument();
    doc->markAsHavingData();
    TextWindow* window = doc->textWindow();
    window->menuHandlers().bind(QStringLiteral("FileWrapApplication"), [] { return true; });
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(save->isEnabled()); // holds data: Save is offered
    EXPECT_TRUE(wrap->isEnabled());

    // A window of another class, with a table of its own.
    QWidget tool;
    docframework::menuHandlers(&tool).bind(QStringLiteral("FileClose"), [] { return true; });
    QAction* closeItem = addItem(file, "FileClose", true);
    tool.show();
    tool.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tool));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(wrap->isEnabled());
    EXPECT_TRUE(closeItem->isEnabled());
    EXPECT_TRUE(help->isEnabled());
    EXPECT_TRUE(selectAll->isEnabled());

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(wrap->isEnabled());
    EXPECT_TRUE(closeItem->isEnabled()); // the base's Close
    app.setMenuBar(nullptr);
}

} // namespace
