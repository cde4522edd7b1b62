// The program's secondary windows, opened as a user opens them (a menu
// command, a property list opened by the program), come up over the window
// in front, the one the user asked from, not in a corner of the screen.
#include <QFile>
#include <QScreen>

#include "nativeui/WindowAppearance.h"
#include "report/NSDictionaryViewer.h"
#include "report/ReportRegistration.h"
#include "shell/ShellFixture.h"
#include "shell/mainMenuBar.h"
#include "shell/prefsWindow.h"
#include "support/Screenshots.h"
#include "tools/DMGSigner.h"

namespace windowsOverTheFrontTest {

// Each window is opened from the same front window and its frame compared with a position worked
// out here, independently of the placing code.
class WindowsOverTheFrontTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        tools::registerDMGSigner();
        report::registerReport();
        // As the program's start does.
        tillerset::keepWindowsOnScreen();
    }
    // A closed signer window may still exist, so it is deleted before the base fixture goes down.
    void TearDown() override {
        if (DMGSigner::isOpen())
            delete DMGSigner::shared();
        ShellFixture::TearDown();
    }
    // A document window in front, placed towards the screen's bottom right.
    QWidget* frontWindow() {
        // Returns null when the document does not open or its window does not become active; the
        // tests assert on that.
        auto doc = openDocument(makeApp(QStringLiteral("Front.app"), QStringLiteral("com.example.placement")));
        if (!doc || !doc->window())
            return nullptr;
        QWidget* window = doc->window();
        const QRect screen = window->screen()->availableGeometry();
        window->move(screen.right() - window->frameGeometry().width() - 10, screen.bottom() - window->frameGeometry().height() - 10);
        window->activateWindow();
        // Waits for the activation, since the placement under test depends on which window is in
        // front.
        return QTest::qWaitForWindowActive(window) ? window : nullptr;
    }
    // Centred over the front window, and moved wholly onto the screen.
    static QPoint expectedCorner(const QWidget* opened, const QWidget* front) {
        const QRect screen = front->screen()->availableGeometry();
        QRect r(QPoint(), opened->frameGeometry().size());
        r.moveCenter(front->frameGeometry().center());
        // The + 1 is there because QRect::right() is left + width - 1. On a screen of columns 0 to
        // 1919, a window 1000 wide may start at 920 at most, so a centred start of 1009 is drawn
        // back to 920. The inner max keeps the upper bound from falling below the lower one, which
        // std::clamp does not allow; a window wider than the screen then starts at its left edge.
        r.moveLeft(std::clamp(r.left(), screen.left(), std::max(screen.left(), screen.right() - r.width() + 1)));
        r.moveTop(std::clamp(r.top(), screen.top(), std::max(screen.top(), screen.bottom() - r.height() + 1)));
        return r.topLeft();
    }
    static std::string where(const QWidget* w) {
        const QRect r = w->frameGeometry();
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    }
};

TEST_F(WindowsOverTheFrontTest, PreferencesTheDiskImageSignerAndAPropertyListOpenOverTheFrontWindow) {
    QWidget* front = frontWindow();
    ASSERT_TRUE(front);
    // With the front window in the corner, a window left at the default corner could pass for one
    // placed over it.
    ASSERT_NE(front->frameGeometry().topLeft(), QPoint(0, 0));

    mainMenuBar::item(QStringLiteral("EditPreferences"))->trigger();
    QWidget* prefs = prefsWindow::instance();
    ASSERT_TRUE(prefs && prefs->isVisible());
    EXPECT_EQ(prefs->frameGeometry().topLeft(), expectedCorner(prefs, front)) << where(prefs) << " front " << where(front);
    prefs->close();

    // Closing the last window does not settle which one is active next, so the front window is
    // activated again and waited for before each opening.
    front->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(front));
    mainMenuBar::item(QStringLiteral("HelpDMGSigner"))->trigger();
    // Checked before shared(), which would create the window and hide a menu item that did
    // nothing.
    ASSERT_TRUE(DMGSigner::isOpen());
    QWidget* signer = DMGSigner::shared();
    ASSERT_TRUE(signer->isVisible());
    EXPECT_EQ(signer->frameGeometry().topLeft(), expectedCorner(signer, front)) << where(signer) << " front " << where(front);
    signer->close();

    front->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(front));
    const QString plist = temp.filePath(QStringLiteral("Settings.plist"));
    QFile file(plist);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleName</key>"
               "<string>Front</string></dict></plist>\n");
    // Closed before it is opened by the program, so that the buffered text is on disk.
    file.close();
    app->handleOpeningOfFiles({fw::FileHandle::make(plist)});
    NSDictionaryViewer* viewer = nullptr;
    // The opening call returns no window, so the visible viewer is looked up among the top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<NSDictionaryViewer*>(w); v && v->isVisible())
            viewer = v;
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->frameGeometry().topLeft(), expectedCorner(viewer, front)) << where(viewer) << " front " << where(front);
    // Gives the viewer time to paint; window 0 stands for the whole screen, so the picture shows
    // both windows and their positions.
    QTest::qWait(50);
    front->screen()->grabWindow(0).save(testsupport::screenshotPath(QStringLiteral("tools-viewer-over-the-front-window")));
}

} // namespace windowsOverTheFrontTest
