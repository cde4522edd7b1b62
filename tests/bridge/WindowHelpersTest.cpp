// Window flags, screen frames and mouse positions through the window and
// view stand-ins, pop-up rows with tags, and the defaults shortcuts.
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "bridge/WindowHelpers.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/Bundle.h"
#include "macos/UserDefaults.h"
#include "macos/Window.h"
#include "support/Screenshots.h"
#include "support/XdgFolders.h"

namespace {

// A window at a known place with a control inside it at a known place.
struct TestWindow {
    TestWindow() {
        window.setWindowTitle(QStringLiteral("Window helpers"));
        window.resize(400, 300);
        window.move(120, 80);
        control = new QLabel(QStringLiteral("control"), &window);
        control->setStyleSheet(QStringLiteral("background: #3070c0; color: white"));
        control->setGeometry(30, 50, 100, 20);
        window.show();
        // Positions on screen are settled only once the window is really shown, so the tests must
        // not ask for them earlier.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Tests compare with this and not with 120 + 30 and 80 + 50, because the platform may place
    // the window elsewhere or put a frame around it.
    QPoint controlOnScreen() const { return control->mapToGlobal(QPoint(0, 0)); }
    QWidget window;
    // The window is the label's parent and deletes it, so the pointer is good for as long as this
    // struct lives.
    QLabel* control = nullptr;
};

int screenHeight() { return QGuiApplication::primaryScreen()->geometry().height(); }

TEST(WindowHelpers, WindowFlagsReachTheWindow) {
    TestWindow w;
    macos::NSWindow* cocoa = macos::NSWindow::windowFor(&w.window);
    Halyard2014::setAnimationBehaviour(&w.window, tillerset::NSWindowAnimationBehavior::DocumentWindow);
    Halyard2014::setRestorable(&w.window, false);
    Halyard2014::setPreventsApplicationTerminationWhenModal(&w.window, false);
    // The window keeps the behaviour as a plain number, and DocumentWindow arrives as 3.
    EXPECT_EQ(cocoa->animationBehavior(), 3);
    EXPECT_FALSE(cocoa->isRestorable());
    EXPECT_FALSE(cocoa->preventsApplicationTerminationWhenModal());
    // A control reaches the window it sits in.
    EXPECT_EQ(macos::NSWindow::windowFor(w.control), cocoa);
    // The picture is only a by-product: the result of saving is not checked, so a failed save does
    // not fail the test.
    w.window.grab().save(testsupport::screenshotPath(QStringLiteral("crateloom-window-helpers")));
}

TEST(WindowHelpers, NilWindowsAndControls) {
    // The capture has to exist before the call whose line it collects. Setting the animation
    // behaviour is the one call here that answers a null window with a log line; the others throw.
    fw::SystemLogCapture log;
    Halyard2014::setAnimationBehaviour(nullptr, tillerset::NSWindowAnimationBehavior::DocumentWindow);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Halyard2014.setAnimationBehaviour is not avilable")});
    EXPECT_THROW(Halyard2014::setRestorable(nullptr, true), fw::NilObjectException);
    EXPECT_THROW(Halyard2014::setPreventsApplicationTerminationWhenModal(nullptr, true), fw::NilObjectException);
    EXPECT_THROW(Halyard2014::frameOnScreen(nullptr, true), fw::NilObjectException);
    EXPECT_THROW(Halyard2014::mousePosition(nullptr, true), fw::NilObjectException);
    EXPECT_THROW(Halyard2014::addRow(nullptr, QStringLiteral("x"), fw::Variant(1)), fw::NilObjectException);
}

TEST(WindowHelpers, FrameOnScreen) {
    TestWindow w;
    const QPoint at = w.controlOnScreen();
    EXPECT_EQ(Halyard2014::frameOnScreen(w.control, true), QRect(at.x(), at.y(), 100, 20));
    // Unflipped, y runs up from the bottom of the screen to the lower edge of the control. On a
    // screen 900 high, a control with its top at 130 and a height of 20 gives 900 - 150 = 750.
    EXPECT_EQ(Halyard2014::frameOnScreen(w.control, false), QRect(at.x(), screenHeight() - (at.y() + 20), 100, 20));
}

TEST(WindowHelpers, ScreenRectanglesFlipAgainstTheScreenHeightAndDropFractions) {
    const macos::NSRect screen = macos::NSMakeRect(0, 0, 1440, 900);
    // Flipped, the top is 900 - (700 + 20) = 180. The next line shows that without the flip the
    // 700 passes through unchanged.
    EXPECT_EQ(Halyard2014::frameworkRect(macos::NSMakeRect(200, 700, 100, 20), screen, true), QRect(200, 180, 100, 20));
    EXPECT_EQ(Halyard2014::frameworkRect(macos::NSMakeRect(200, 700, 100, 20), screen, false), QRect(200, 700, 100, 20));
    EXPECT_EQ(Halyard2014::frameworkRect(macos::NSMakeRect(10.75, 3.9, 99.99, 20.5), screen, false).left(), 10);
    // Fractions are cut toward zero, so -10.75 gives -10; rounding down would give -11.
    EXPECT_EQ(Halyard2014::frameworkRect(macos::NSMakeRect(-10.75, 0, 1, 1), screen, false).left(), -10);
    // The flip ignores the screen's origin.
    EXPECT_EQ(Halyard2014::frameworkRect(macos::NSMakeRect(0, 700, 100, 20), macos::NSMakeRect(500, 300, 800, 900), true).top(),
              180);
}

TEST(WindowHelpers, MousePositionInsideAControl) {
    TestWindow w;
    // With a height of 30, the point 5 below the top is 30 - 5 = 25 above the bottom, so the two
    // readings below cannot be confused.
    w.control->resize(100, 30);
    QCursor::setPos(w.controlOnScreen() + QPoint(10, 5));
    // Some platforms ignore a request to move the cursor. The readings would then mean nothing, so
    // the test is skipped instead of failing.
    if (QCursor::pos() != w.controlOnScreen() + QPoint(10, 5))
        GTEST_SKIP() << "this platform does not move the cursor";
    const Halyard2015::NSPoint flipped = Halyard2014::mousePosition(w.control, true);
    EXPECT_FLOAT_EQ(flipped.x, 10.0f);
    EXPECT_FLOAT_EQ(flipped.y, 5.0f);
    const Halyard2015::NSPoint unflipped = Halyard2014::mousePosition(w.control, false);
    EXPECT_FLOAT_EQ(unflipped.x, 10.0f);
    EXPECT_FLOAT_EQ(unflipped.y, 25.0f);
}

TEST(WindowHelpers, RowsWithTags) {
    QComboBox popup;
    Halyard2014::addRow(&popup, QStringLiteral("Utilities"), fw::Variant(QStringLiteral("public.app-category.utilities")));
    EXPECT_EQ(Halyard2014::rowTag(&popup, 0).toText(), QStringLiteral("public.app-category.utilities"));
    // Two rows share the title "Same" but must keep separate tags, so a row may not be looked up
    // or merged by its title. Both ways of adding rows are mixed to show that they store the tag
    // alike.
    Halyard2015::addRowAndTag(&popup, QStringLiteral("Same"), fw::Variant(int32_t(1)));
    Halyard2014::addRow(&popup, QStringLiteral("Same"), fw::Variant(int32_t(2)));
    ASSERT_EQ(popup.count(), 3);
    EXPECT_EQ(Halyard2014::rowTag(&popup, 1).toInt64(), 1);
    EXPECT_EQ(Halyard2014::rowTag(&popup, 2).toInt64(), 2);
    // Row 3 is one past the end: the answer is nil, not an exception.
    EXPECT_TRUE(Halyard2014::rowTag(&popup, 3).isNil());
}

TEST(WindowHelpers, DefaultsShortcuts) {
    QTemporaryDir config;
    // Declared after the temporary folder, so it is destroyed first, while the folder still
    // exists.
    testsupport::PrivateXdgFolders xdg(config.path());
    // Drops any defaults object left by earlier tests, so that the next use starts from the
    // private folders.
    macos::NSUserDefaults::resetStandardUserDefaults();
    macos::AutoreleasePool pool;
    EXPECT_EQ(Halyard2014::prefsStringForKey(QStringLiteral("openWindow.filter")), QString());
    // A missing key reads as 0, so callers cannot tell it from a stored 0; missing text likewise
    // reads as empty.
    EXPECT_EQ(Halyard2014::prefsIntegerForKey(QStringLiteral("TWBookmarkWell.display")), 0);
    Halyard2014::prefsSetStringforKey(QStringLiteral("openWindow.filter"), QStringLiteral("Xojo"));
    Halyard2014::prefsSetIntegerforKey(QStringLiteral("TWBookmarkWell.display"), -3);
    EXPECT_EQ(Halyard2014::prefsStringForKey(QStringLiteral("openWindow.filter")), QStringLiteral("Xojo"));
    EXPECT_EQ(Halyard2014::prefsIntegerForKey(QStringLiteral("TWBookmarkWell.display")), -3);
    EXPECT_NE(Halyard2014::standardUserDefaults(), nullptr);
    // Later tests in this process must not go on with a defaults object tied to the folder that is
    // about to be deleted.
    macos::NSUserDefaults::resetStandardUserDefaults();
}

} // namespace

TEST(WindowHelpers, SelectViaRowTag) {
    QComboBox empty;
    CoreImageHelpers::selectViaRowTag(&empty, fw::Variant(int32_t(1)));
    // A box without rows has no current row, and the selection must leave it at -1.
    EXPECT_EQ(empty.currentIndex(), -1);
    QComboBox popup;
    Halyard2014::addRow(&popup, QStringLiteral("a"), fw::Variant(int32_t(4)));
    Halyard2014::addRow(&popup, QStringLiteral("b"), fw::Variant(int32_t(7)));
    Halyard2014::addRow(&popup, QStringLiteral("c"), fw::Variant(int32_t(7)));
    // Qt made row 0 current when the first row was added, so the index 1 below can only come from
    // this call.
    CoreImageHelpers::selectViaRowTag(&popup, fw::Variant(int32_t(7)));
    EXPECT_EQ(popup.currentIndex(), 1); // the first of two equal tags
    CoreImageHelpers::selectViaRowTag(&popup, fw::Variant(int32_t(9)));
    EXPECT_EQ(popup.currentIndex(), 1); // no match: unchanged
    CoreImageHelpers::selectViaRowTag(&popup, fw::Variant(QStringLiteral("7")));
    EXPECT_EQ(popup.currentIndex(), 1); // text is not the number
    EXPECT_THROW(CoreImageHelpers::selectViaRowTag(nullptr, fw::Variant()), fw::NilObjectException);
}
