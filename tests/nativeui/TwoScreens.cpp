// Window frames and geometry on two screens side by side: a primary one of
// 1280 x 1000 and a secondary one of 1024 x 768 to its right (the test's
// offscreen platform reads them from a file the build writes).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/WindowHelpers.h"
#include "framework/Exceptions.h"
#include "macos/UserDefaults.h"
#include "macos/Window.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/NativeControls.h"
#include "nativeui/TLGeometry.h"
#include "nativeui/WindowAppearance.h"
#include "services/Preferences.h"

using namespace tillerset;

namespace {

QScreen* secondary() { return QGuiApplication::screens().value(1); }

void removeFrame(const QString& name) {
    macos::NSUserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("NSWindow Frame ") + name);
}

} // namespace

// Run on its own, without the configuration file, the offscreen platform
// has one screen: each test then stops here with a sentence that says what
// is missing, before anything reaches for the second screen.
class OnTwoScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2)
            << "these tests need the two screens of QT_QPA_PLATFORM=offscreen:configfile=" NATIVEUI_SCREENS_FILE
               " (ctest sets it)";
    }
};

class Screens : public OnTwoScreens {};
class TLGeometry : public OnTwoScreens {};
class ConstrainToScreen : public OnTwoScreens {};
class FrameAutoSave : public OnTwoScreens {};
class KeepWindowsOnScreen : public OnTwoScreens {};
class WindowAppearance : public OnTwoScreens {};

TEST_F(Screens, TheTestHasTwo) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(secondary()->geometry(), QRect(1280, 0, 1024, 768));
}

// One rule says which screen a frame is on, for the platform's windows and
// for the placement of every window: the screen holding most of it.
TEST_F(Screens, TheScreenOfAFrameIsTheOneWithTheLargestOverlap) {
    struct Case {
        QRect frame;
        QScreen* expected;
    };
    const Case cases[] = {
        {QRect(1000, 100, 400, 300), QGuiApplication::primaryScreen()}, // 280 of 400 across on the primary
        {QRect(1200, 100, 400, 300), secondary()},                       // 320 on the secondary
        {QRect(1200, 800, 200, 200), QGuiApplication::primaryScreen()},  // on the primary only: the secondary ends above it
        {QRect(-900, -900, 100, 100), nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(macos::screenWithLargestOverlap(c.frame), c.expected) << c.frame.x() << "," << c.frame.y();
        QWidget w;
        w.setGeometry(c.frame);
        const macos::NSScreen* screen = macos::NSWindow::windowFor(&w)->screen();
        EXPECT_EQ(screen ? screen->qScreen() : nullptr, c.expected);
    }
}

// --- geometry ---------------------------------------------------------------

TEST_F(TLGeometry, MakersAndConverters) {
    const TLRect32 r = TLMakeRect(0.1, 0.2, 10.5, 20.25);
    EXPECT_EQ(r.size.width, 10.5f);
    EXPECT_EQ(r.size.height, 20.25f);
    EXPECT_EQ(r.origin.x, 0.1f);
    EXPECT_NE(double(r.origin.x), 0.1);
    EXPECT_EQ(toRect(TLMakeRect(10.0, 20.0, 30.0, 40.0)), QRect(10, 20, 30, 40));
    for (const QRect& q : {QRect(-5, 7, 100, 22), QRect((1 << 24) - 1, -(1 << 23), 3, (1 << 24) - 1)})
        EXPECT_EQ(toRect(TLMakeRect(q)), q);
    EXPECT_EQ(toSize(TLMakeSize(120.9, 24.2)), QSize(120, 24)); // fractions dropped
    EXPECT_EQ(frameRect(nullptr), QRect(0, 0, 0, 0));
    EXPECT_EQ(boundsRect(static_cast<macos::id>(nullptr)), QRect(0, 0, 0, 0));
    EXPECT_THROW(frameOnWindow(nullptr, true), fw::NilObjectException);
}

TEST_F(TLGeometry, ConversionsToTheWindowAndTheScreen) {
    // The worked example: Cocoa's window rectangle (20, 300, 100, 22) in a content 400 high.
    QWidget window;
    window.setGeometry(1400, 100, 300, 400);
    auto* button = new QPushButton(&window);
    button->setGeometry(20, 78, 100, 22);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    macos::NSView* view = macos::NSView::viewFor(button);
    struct Case {
        bool flip;
        QRect expected;
    } cases[] = {{false, QRect(20, 300, 100, 22)}, {true, QRect(20, 78, 100, 22)}};
    for (const Case& c : cases) {
        EXPECT_EQ(convertRectToWindow(view, boundsRect(view), c.flip), c.expected) << c.flip;
        EXPECT_EQ(frameOnWindow(button, c.flip), c.expected) << c.flip;
    }
    // On the secondary screen the flip is against that screen's height (768), its origin not added.
    const QRect onScreen = frameOnScreen(button, false);
    const QPoint global = button->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(onScreen, QRect(global.x(), 1000 - (global.y() + 22), 100, 22));
    EXPECT_EQ(frameOnScreen(button, true), QRect(global.x(), 768 - (onScreen.y() + 22), 100, 22));
    EXPECT_EQ(frameOnScreen(button, true), Halyard2014::frameOnScreen(button, true));
    EXPECT_EQ(frameRect(macos::NSScreen::screenFor(secondary())), QRect(1280, 232, 1024, 768));
}

// --- keeping frames on the screen ---------------------------------------------

TEST_F(ConstrainToScreen, TheRuleOnCocoaRectangles) {
    const QRect v(0, 50, 1280, 700); // upper edge at 750
    struct Case {
        const char* what;
        QRect frame;
        bool b, resizable;
        QRect expected;
    } cases[] = {
        {"title bar above: down, same size", {100, 400, 600, 500}, false, true, {100, 250, 600, 500}},
        {"100 above, lower edge then below: only moved", {100, 0, 600, 850}, false, true, {100, -100, 600, 850}},
        {"out at both ends, resizable", {-300, 20, 1600, 900}, true, true, {0, 50, 1280, 700}},
        {"out at both ends, fixed size", {100, 20, 600, 900}, true, false, {100, 50, 600, 900}},
        {"only left out, lower edge inside: stays", {-200, 100, 600, 400}, true, true, {-200, 100, 600, 400}},
        {"left edge 5 short of the right edge", {1275, 20, 300, 200}, true, true, {1270, 50, 300, 170}},
        {"inside: unchanged", {100, 100, 600, 400}, true, true, {100, 100, 600, 400}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constrainedFrame(c.frame, v, c.b, c.resizable), c.expected) << c.what;
}

TEST_F(ConstrainToScreen, WindowsComeBackOntoTheirScreen) {
    QWidget window;
    window.setGeometry(100, -100, 400, 300); // title bar 100 above the primary screen
    constrainToScreen(&window, false);
    EXPECT_EQ(window.geometry(), QRect(100, 0, 400, 300));

    // On no screen (a monitor gone): the nearest screen, position and size corrected.
    window.setGeometry(4000, 2000, 1500, 300);
    constrainToScreen(&window, false);
    EXPECT_TRUE(secondary()->availableGeometry().contains(window.frameGeometry())) << window.frameGeometry().x();
    EXPECT_EQ(window.width(), 1024);
}

TEST_F(FrameAutoSave, RestoresStoredFramesAndIgnoresDamagedOnes) {
    const QString name = QStringLiteral("screensTest");
    struct Case {
        const char* stored;
        QRect expected;
    } cases[] = {
        {"300 200 500 400", {300, 200, 500, 400}},
        {"1400 -50 500 400", {1400, 0, 500, 400}}, // title bar above the secondary screen: down
        {"300 200 1000000000000 400", {10, 20, 200, 100}},
        {"300 200 -500 400", {10, 20, 200, 100}},
        {"300 200 500", {10, 20, 200, 100}},
        {"a b c d", {10, 20, 200, 100}},
        {"300 200 90000 400", {10, 20, 200, 100}},
    };
    for (const Case& c : cases) {
        Preferences::setObjectforKey(fw::Variant(QString::fromLatin1(c.stored)), QStringLiteral("NSWindow Frame ") + name);
        QWidget window;
        window.setGeometry(10, 20, 200, 100);
        EXPECT_TRUE(setFrameAutoSave(&window, name));
        EXPECT_EQ(window.geometry(), c.expected) << c.stored;
    }
    removeFrame(name);
    QWidget window;
    EXPECT_FALSE(setFrameAutoSave(&window, QString()));
    EXPECT_FALSE(setFrameAutoSave(nullptr, name));
}

// What the defaults folder holds, each file by its inode and change time: a
// save replaces the file, so any write shows.
// The files of this program's own domain (its list and its lock): the
// folder is shared with the other test programs, which write theirs while
// this one runs.
QStringList defaultsFiles() {
    QStringList files;
    QDir folder(macos::NSUserDefaults::defaultsFolder());
    const QString own = macos::NSUserDefaults::standardUserDefaults()->domainName() + QStringLiteral(".plist");
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (!file.fileName().startsWith(own))
            continue;
        struct stat st {};
        ::stat(QFile::encodeName(file.filePath()).constData(), &st);
        files << QStringLiteral("%1 %2 %3.%4").arg(file.fileName()).arg(st.st_ino).arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec);
    }
    return files;
}

// Showing a window whose frame is stored writes nothing (the start's first
// window would wait for a synchronised save); a window with no frame stored
// saves the one it is shown with, and a move is saved.
TEST_F(FrameAutoSave, ShowingAStoredFrameWritesNothingAndAMoveIsSaved) {
    const QString name = QStringLiteral("screensTestUnchanged");
    const QString key = QStringLiteral("NSWindow Frame ") + name;
    removeFrame(name);
    {
        QWidget first;
        first.setGeometry(100, 120, 300, 200);
        setFrameAutoSave(&first, name);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        EXPECT_EQ(Preferences::stringForKey(key), QStringLiteral("100 120 300 200"));
    }
    const QStringList before = defaultsFiles();
    ASSERT_FALSE(before.isEmpty());
    QWidget window;
    window.resize(50, 50);
    setFrameAutoSave(&window, name);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.geometry(), QRect(100, 120, 300, 200));
    EXPECT_EQ(defaultsFiles(), before);
    window.setGeometry(140, 160, 300, 200);
    EXPECT_EQ(Preferences::stringForKey(key), QStringLiteral("140 160 300 200"));
    EXPECT_NE(defaultsFiles(), before);
    window.close();
    removeFrame(name);
}

TEST_F(KeepWindowsOnScreen, WindowsOpenWhollyOnTheScreenOfTheirParent) {
    keepWindowsOnScreen();
    QWidget parent;
    parent.setGeometry(1400, 100, 600, 400); // on the secondary screen
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    // Opened from it, partly off that screen's bottom: it comes up, wholly on the secondary screen.
    QWidget child(&parent, Qt::Window);
    child.setGeometry(1500, 600, 500, 400);
    child.show();
    EXPECT_TRUE(secondary()->availableGeometry().contains(child.frameGeometry())) << child.frameGeometry().y();

    // A window taller than the screen shrinks to it.
    QWidget tall(&parent, Qt::Window);
    tall.setGeometry(0, 0, 700, 1200);
    tall.show();
    EXPECT_TRUE(secondary()->availableGeometry().contains(tall.frameGeometry()));
    EXPECT_EQ(tall.frameGeometry().height(), 768);

    // A window without a parent opens on the screen of the window in front,
    // which it was opened from.
    parent.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &parent);
    QWidget lone;
    lone.setGeometry(1100, 900, 400, 300);
    lone.show();
    EXPECT_TRUE(secondary()->availableGeometry().contains(lone.frameGeometry()));
}

// A window that neither remembers a frame nor was placed by its code opens
// over the window it was opened from, not in a corner of that screen; one
// that would cover another exactly steps aside; near a screen's edge it
// stays wholly on that screen; with no window to open from it opens in the
// middle of the primary screen.
TEST_F(KeepWindowsOnScreen, AWindowWithoutAPlaceOpensOverTheWindowItCameFrom) {
    keepWindowsOnScreen();
    auto centreOf = [](const QWidget& w) { return w.frameGeometry().center(); };
    auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; };
    {
        // Nothing in front: the primary screen's middle.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        QTRY_VERIFY(!QApplication::activeWindow());
        QWidget first;
        first.resize(400, 300);
        first.show();
        const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(near(centreOf(first), primary.center())) << first.frameGeometry().x() << "," << first.frameGeometry().y();
    }
    QWidget opener;
    opener.setGeometry(1500, 200, 600, 400); // on the secondary screen
    opener.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&opener));
    opener.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &opener);

    QWidget child(&opener, Qt::Window);
    child.resize(300, 200);
    child.show();
    EXPECT_TRUE(near(centreOf(child), centreOf(opener))) << child.frameGeometry().x() << "," << child.frameGeometry().y();

    // Without a parent: over the window in front, which it was opened from.
    QWidget viewer;
    viewer.resize(300, 200);
    viewer.show();
    EXPECT_TRUE(opener.frameGeometry().contains(viewer.frameGeometry()));
    EXPECT_NE(viewer.frameGeometry().topLeft(), child.frameGeometry().topLeft()) << "hides the first one exactly";
    EXPECT_TRUE(secondary()->availableGeometry().contains(viewer.frameGeometry()));

    // As large as the window it came from: beside its corner, not hiding it.
    QWidget twin(&opener, Qt::Window);
    twin.resize(opener.size());
    twin.show();
    EXPECT_GE((twin.frameGeometry().topLeft() - opener.frameGeometry().topLeft()).manhattanLength(), 24);
    EXPECT_TRUE(twin.frameGeometry().intersects(opener.frameGeometry()));

    // From a window at the right edge: wholly on that screen, over the window.
    opener.setGeometry(2304 - 200, 500, 200, 150);
    QWidget wide(&opener, Qt::Window);
    wide.resize(500, 400);
    wide.show();
    EXPECT_TRUE(secondary()->availableGeometry().contains(wide.frameGeometry())) << wide.frameGeometry().x();
    EXPECT_TRUE(wide.frameGeometry().intersects(opener.frameGeometry()));

    // A window its code placed, or one with a remembered frame, stays there.
    QWidget placed(&opener, Qt::Window);
    placed.setGeometry(1300, 40, 300, 200);
    placed.show();
    EXPECT_EQ(placed.geometry(), QRect(1300, 40, 300, 200));
    const QString name = QStringLiteral("screensTestPlaced");
    Preferences::setObjectforKey(fw::Variant(QStringLiteral("100 120 300 200")), QStringLiteral("NSWindow Frame ") + name);
    QWidget remembered;
    remembered.resize(300, 200);
    setFrameAutoSave(&remembered, name);
    remembered.show();
    EXPECT_EQ(remembered.geometry(), QRect(100, 120, 300, 200));
    removeFrame(name);
}

TEST_F(WindowAppearance, RecordedSettingsFullScreenAndAppearance) {
    QWidget window;
    EXPECT_TRUE(isTraditionalAqua());
    EXPECT_FALSE(vibrancyAvailable());
    EXPECT_EQ(makeVibrant(&window, 8, false), nullptr);
    EXPECT_TRUE(wantsLayer(&window));

    setStyleMask(&window, kFullSizeContentViewWindowMask);
    EXPECT_FALSE(isFullScreen(&window));
    EXPECT_EQ(styleMask(&window), kFullSizeContentViewWindowMask);
    setStyleMask(&window, kFullSizeContentViewWindowMask | kFullScreenWindowMask);
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_TRUE(isFullScreen(&window));
    toggleFullScreen(&window);
    EXPECT_FALSE(isFullScreen(&window));

    EXPECT_EQ(appearance(&window), QStringLiteral("NSAppearanceNameAqua"));
    setAppearance(&window, QStringLiteral("NSAppearanceNameDarkAqua"));
    EXPECT_EQ(appearance(&window), QStringLiteral("NSAppearanceNameDarkAqua"));
    EXPECT_LT(window.palette().color(QPalette::Window).lightness(), 100);
    setAppearance(&window, QStringLiteral("NSAppearanceNameUnknown")); // unknown: unchanged
    EXPECT_EQ(appearance(&window), QStringLiteral("NSAppearanceNameDarkAqua"));

    setAnimationBehaviour(&window, NSWindowAnimationBehavior::AlertPanel);
    EXPECT_EQ(animationBehaviour(&window), NSWindowAnimationBehavior::AlertPanel);
    setTitleVisibility(&window, 1);
    setTitlebarAppearsTransparent(&window, true);
    setBottomBorder(&window, 32);
    setMovableByBackground(&window, true);
    EXPECT_EQ(titleVisibility(&window), 1);
    EXPECT_TRUE(titlebarAppearsTransparent(&window));
    EXPECT_EQ(bottomBorder(&window), 32);
    EXPECT_TRUE(movableByBackground(&window));
    setMovableByBackground(&window, false);
    EXPECT_FALSE(movableByBackground(&window));
    EXPECT_THROW(styleMask(nullptr), fw::NilObjectException);
}
