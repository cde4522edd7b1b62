// Window frames under a real window manager: an X server of the test's own
// with openbox on it, so windows get title bars and borders as a user's do
// (the offscreen platform has none, which hid the faults these tests catch).
#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdio>

#include "macos/UserDefaults.h"
#include "nativeui/FrameAutoSave.h"
#include "nativeui/WindowAppearance.h"
#include "services/Preferences.h"
#include "support/Screenshots.h"
#include "support/WindowManagerSession.h"
#include "support/XdgFolders.h"

namespace windowManagerTest {

QString frameKey(const char* name) { return QStringLiteral("NSWindow Frame ") + QString::fromLatin1(name); }

// The frame with the decorations the window manager gives the window now:
// a widget's own frameGeometry() keeps those it read at its last move or
// resize, which may have been while the window manager was still framing it.
QRect frameOf(const QWidget& w) { return w.windowHandle()->frameGeometry(); }

// Shown, decorated by the window manager, and no longer moving.
bool showDecorated(QWidget& w) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w, 10000))
        return false;
    if (!QTest::qWaitFor([&] { return w.windowHandle()->frameMargins().top() > 0; }, 10000))
        return false;
    QRect last = frameOf(w);
    for (int steady = 0, i = 0; steady < 3 && i < 100; ++i) {
        QTest::qWait(30);
        const QRect now = frameOf(w);
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return true;
}

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

void shootScreen(const char* name) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(testsupport::screenshotPath(QString::fromLatin1(name)));
}

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Each window opens where the last one was closed, title bar and all (not
// a title bar's height higher each time): what is saved is the very
// rectangle that is restored.
TEST(FramesUnderAWindowManager, EachWindowReopensWhereTheLastOneWas) {
    tillerset::keepWindowsOnScreen();
    macos::NSUserDefaults::standardUserDefaults()->removeObjectForKey(frameKey("wmTestRun"));
    QRect first;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        QWidget w;
        w.resize(550, 300);
        tillerset::setFrameAutoSave(&w, QStringLiteral("wmTestRun"));
        if (i == 0)
            w.move(400, 260);
        ASSERT_TRUE(showDecorated(w));
        const QRect frame = frameOf(w);
        if (i == 0)
            first = frame;
        EXPECT_EQ(frame, first) << text(frame) << " first " << text(first);
        EXPECT_GE(frame.top(), available().top()) << text(frame);
        if (i == 5)
            shootScreen("wm-sixth-window-where-the-first-was");
        const QRect own = w.geometry();
        w.close();
        EXPECT_EQ(Preferences::stringForKey(frameKey("wmTestRun")).toStdString(),
                  QStringLiteral("%1 %2 %3 %4").arg(own.x()).arg(own.y()).arg(own.width()).arg(own.height()).toStdString());
    }
}

// A frame saved with its title bar above the screen (as the climbing windows
// left it) opens with the title bar on the screen.
TEST(FramesUnderAWindowManager, AFrameAboveTheScreenOpensWithItsTitleBarOnIt) {
    tillerset::keepWindowsOnScreen();
    Preferences::setObjectforKey(fw::Variant(QStringLiteral("501 -20 550 371")), frameKey("wmTestAbove"));
    QWidget w;
    w.resize(300, 200);
    tillerset::setFrameAutoSave(&w, QStringLiteral("wmTestAbove"));
    ASSERT_TRUE(showDecorated(w));
    EXPECT_GE(frameOf(w).top(), available().top()) << text(frameOf(w));
    EXPECT_EQ(w.size(), QSize(550, 371));
    EXPECT_EQ(frameOf(w).left(), 501 - w.windowHandle()->frameMargins().left()) << text(frameOf(w));
    shootScreen("wm-title-bar-on-the-screen");
}

// A sheet (a window modal to its parent, as the run window is to its
// editor) opens over its own parent with the size it had last, wherever
// another parent's sheet was.
TEST(FramesUnderAWindowManager, SheetsOpenOverTheirOwnWindowWithTheirSize) {
    tillerset::keepWindowsOnScreen();
    Preferences::setObjectforKey(fw::Variant(QStringLiteral("40 40 420 180")), frameKey("wmTestSheet"));
    const QRect places[] = {{320, 260, 480, 320}, {760, 420, 480, 320}};
    for (const QRect& place : places) {
        SCOPED_TRACE(text(place));
        QWidget parent;
        parent.setGeometry(place);
        ASSERT_TRUE(showDecorated(parent));
        QDialog sheet(&parent);
        sheet.setWindowModality(Qt::WindowModal);
        sheet.resize(200, 100);
        tillerset::setFrameAutoSave(&sheet, QStringLiteral("wmTestSheet"));
        ASSERT_TRUE(showDecorated(sheet));
        EXPECT_EQ(sheet.size(), QSize(420, 180));
        EXPECT_TRUE(frameOf(parent).contains(frameOf(sheet).center()))
            << text(frameOf(sheet)) << " over " << text(frameOf(parent));
        shootScreen("wm-sheet-over-its-parent");
        sheet.close();
    }
}

// A window opened from another one, with no place of its own, opens over
// that window, title bar on the screen, wherever the window manager would
// have put it (its own choice is the screen's top left corner).
TEST(FramesUnderAWindowManager, AWindowWithoutAPlaceOpensOverTheWindowItCameFrom) {
    tillerset::keepWindowsOnScreen();
    const QRect places[] = {{700, 380, 480, 320}, {60, 420, 420, 300}};
    for (const QRect& place : places) {
        SCOPED_TRACE(text(place));
        QWidget front;
        front.setGeometry(place);
        ASSERT_TRUE(showDecorated(front));
        front.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &front; }, 10000));
        QWidget opened;
        opened.resize(300, 180);
        ASSERT_TRUE(showDecorated(opened));
        const QRect frame = frameOf(opened);
        EXPECT_TRUE(frameOf(front).contains(frame.center())) << text(frame) << " over " << text(frameOf(front));
        EXPECT_TRUE(available().contains(frame)) << text(frame);
        shootScreen("wm-window-over-the-one-it-came-from");
    }
}

// A frame saved by a session that saw the display at twice this size (the
// same screen at scale 1, now at scale 2) opens wholly on the screen, title
// bar and all: a window of a fixed size moves, a resizable one larger than
// the screen also shrinks. (The program's tests run this at both scales.)
TEST(FramesUnderAWindowManager, AFrameSavedAtTwiceTheScreensSizeOpensWhollyOnIt) {
    tillerset::keepWindowsOnScreen();
    const QRect a = available();
    struct Case {
        const char* name;
        QSize saved;
        bool resizable;
    };
    for (const Case& c : {Case{"wmTestScaledFixed", QSize(500, 300), false}, Case{"wmTestScaledLarge", a.size() * 3 / 2, true}}) {
        SCOPED_TRACE(c.name);
        // Near the bottom right corner of the larger screen.
        const QPoint at = QPoint(2 * a.width(), 2 * a.height()) - QPoint(c.saved.width() + 40, c.saved.height() + 60);
        Preferences::setObjectforKey(fw::Variant(QStringLiteral("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(c.saved.width()).arg(c.saved.height())),
                                     frameKey(c.name));
        QWidget w;
        if (c.resizable) {
            w.setMinimumSize(200, 120);
            w.resize(300, 200);
        } else {
            w.setFixedSize(c.saved);
        }
        tillerset::setFrameAutoSave(&w, QString::fromLatin1(c.name));
        ASSERT_TRUE(showDecorated(w));
        // The window manager may still be moving the frame into its place on a
        // busy machine: what counts is where it comes to rest.
        QTest::qWaitFor([&] { return a.contains(frameOf(w)); }, 5000);
        EXPECT_TRUE(a.contains(frameOf(w))) << text(frameOf(w)) << " on " << text(a);
        if (!c.resizable)
            EXPECT_EQ(w.size(), c.saved);
        shootScreen(c.resizable ? "wm-larger-frame-shrunk-onto-the-screen" : "wm-saved-frame-brought-onto-the-screen");
    }
}

// A frame fitted onto a smaller screen (a session at scale 2, a smaller
// monitor) is remembered as the user gave it, not as the screen made it: the
// next session at scale 1 gets the size and place back. A move or resize of
// the user's own on the smaller screen is remembered as it is.
TEST(FramesUnderAWindowManager, AFrameFittedOntoTheScreenIsRememberedAsTheUserGaveIt) {
    tillerset::keepWindowsOnScreen();
    const QRect a = available();
    auto frameText = [](const QRect& r) { return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    struct Case {
        const char* name;
        QRect given;
    } cases[] = {
        // Taller than the screen: shrunk and moved up; across it fits where it is.
        {"wmTestTaller", QRect(a.x() + 40, a.y() + 120, std::min(614, a.width() - 120), a.height() + 143)},
        // Beyond the right edge: moved in, its size kept.
        {"wmTestBeyond", QRect(a.right() - 150, a.y() + 60, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::setObjectforKey(fw::Variant(frameText(c.given)), frameKey(c.name));
        QWidget w;
        w.setMinimumSize(200, 120);
        tillerset::setFrameAutoSave(&w, QString::fromLatin1(c.name));
        ASSERT_TRUE(showDecorated(w));
        QTest::qWaitFor([&] { return a.contains(frameOf(w)); }, 5000);
        ASSERT_TRUE(a.contains(frameOf(w))) << text(frameOf(w)) << " on " << text(a);
        EXPECT_NE(w.geometry(), c.given) << "the screen didn't fit it";
        EXPECT_EQ(tillerset::frameToKeep(&w), c.given) << text(w.geometry());
        EXPECT_EQ(Preferences::stringForKey(frameKey(c.name)), frameText(c.given));
        if (c.given.height() > a.height())
            shootScreen("wm-taller-frame-fitted-onto-the-screen");
        w.hide();
        EXPECT_EQ(Preferences::stringForKey(frameKey(c.name)), frameText(c.given)) << "hiding stored the fitted frame";

        // The user's own resize on this screen is what is kept then.
        ASSERT_TRUE(showDecorated(w));
        const QRect shown = w.geometry();
        w.resize(shown.width() - 40, shown.height() - 60);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.geometry().size() == QSize(shown.width() - 40, shown.height() - 60); }, 5000));
        QTest::qWait(100);
        EXPECT_EQ(tillerset::frameToKeep(&w), w.geometry());
        EXPECT_EQ(Preferences::stringForKey(frameKey(c.name)), frameText(w.geometry()));
        w.hide();
    }
}

} // namespace windowManagerTest

// The X platform's session-bus connection (themes, accessibility) is kept
// by the bus library for the life of the process, never freed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    testsupport::WindowManagerSession session;
    if (const auto problem = session.problem()) {
        std::fprintf(stderr, "No window manager for the test: %s\n", qPrintable(*problem));
        return 1;
    }
    qputenv("DISPLAY", session.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir home;
    testsupport::PrivateXdgFolders xdg(home.path());
#ifdef CRATELOOM_STAGED_ROOT_DEFAULT
    if (qEnvironmentVariableIsEmpty("CRATELOOM_STAGED_ROOT"))
        qputenv("CRATELOOM_STAGED_ROOT", CRATELOOM_STAGED_ROOT_DEFAULT);
#endif
    QApplication app(argc, argv);
    // The window manager is up once a window gets its title bar; on a busy
    // machine it may start late, so a new window is tried until it does.
    bool decorated = false;
    for (int attempt = 0; attempt < 6 && !decorated; ++attempt) {
        QWidget probe;
        probe.resize(100, 60);
        probe.show();
        decorated = QTest::qWaitForWindowExposed(&probe, 5000) &&
                    QTest::qWaitFor([&] { return probe.windowHandle()->frameMargins().top() > 0; }, 5000);
    }
    if (!decorated) {
        std::fprintf(stderr, "The window manager on %s decorated no window.\n", qPrintable(session.display()));
        return 1;
    }
    return RUN_ALL_TESTS();
}
