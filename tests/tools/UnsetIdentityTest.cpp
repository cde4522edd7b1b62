// An identity never set is no fault: the Preferences window, opened from
// its menu item, shows the debugging identity as plain "None", without the
// warning triangle and the dark red of an invalid one.
#include <QAction>
#include <QImage>

#include <algorithm>

#include "document/SigningServices.h"
#include "identities/IdentityWindows.h"
#include "identities/identityMenu.h"
#include "shell/ShellFixture.h"
#include "shell/mainMenuBar.h"
#include "shell/prefsWindow.h"
#include "support/Screenshots.h"

namespace unsetidentitytests {

// Pixels of a colour close to the dark red of a fault.
int darkRedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 90 && c.green() < 60 && c.blue() < 60)
                ++n;
        }
    return n;
}

// Coloured pixels (a caution sign's yellow, a fault's red) inside a rectangle.
int colouredPixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int high = std::max({c.red(), c.green(), c.blue()}), low = std::min({c.red(), c.green(), c.blue()});
            if (high - low > 60)
                ++n;
        }
    return n;
}

// Pixels that are not (nearly) white inside a rectangle.
int markedPixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 200 || c.green() < 200 || c.blue() < 200)
                ++n;
        }
    return n;
}

class UnsetIdentityTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        identities::registerIdentityWindows();
        // No identity of a debugging kind: the preference stays unset.
        identityMenu::registerIdentities([] { return QStringList{QStringLiteral("Developer ID Application: A (T1)")}; });
    }
    void TearDown() override {
        identityMenu::registerIdentities({});
        ShellFixture::TearDown();
    }
};

TEST_F(UnsetIdentityTest, TheDebuggingIdentityNeverSetIsPlainNone) {
    QAction* open = mainMenuBar::item(QStringLiteral("EditPreferences"));
    ASSERT_TRUE(open);
    open->trigger();
    prefsWindow* w = prefsWindow::instance();
    ASSERT_TRUE(w && w->devIdentity);
    w->show();
    QTest::qWait(20);
    ASSERT_TRUE(w->devIdentity->signingIdentity().isEmpty());
    w->grab().save(testsupport::screenshotPath(QStringLiteral("prefs-unset-identity")));
    const QImage popup = w->devIdentity->grab().toImage();
    EXPECT_EQ(darkRedPixels(popup), 0);
    // No caution sign, nothing in colour inside the frame, and a name is drawn.
    const QRect inside(3, 3, popup.width() - 6, popup.height() - 6);
    EXPECT_EQ(colouredPixels(popup, inside), 0);
    EXPECT_GT(markedPixels(popup, inside), 0);
    // One short word: nothing is drawn past its width (a sentence would run
    // across the pop-up).
    int last = 0;
    for (int x = inside.left(); x <= inside.right(); ++x)
        if (markedPixels(popup, QRect(x, inside.top(), 1, inside.height())) > 0)
            last = x;
    EXPECT_LT(last, 80);
    EXPECT_TRUE(w->devIdentity->statusMessage().isEmpty());
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace unsetidentitytests
