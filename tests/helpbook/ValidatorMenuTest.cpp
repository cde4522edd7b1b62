// The validation window under the program's menu bar: it carries the bar
// like every window, and File > Close's Ctrl+W closes it.
#include <QMenuBar>
#include <QPointer>

#include "../shell/ShellFixture.h"
#include "helpbook/HTMLValidator.h"
#include "helpbook/helpScanner.h"
#include "services/TWBookmark.h"
#include "support/Screenshots.h"
#include "support/TestFiles.h"

namespace validator_menu {

class ValidatorMenu : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        HTMLValidator::connectionProbe() = [] { return true; };
        lang = temp.filePath(QStringLiteral("Book/English.lproj"));
        testfiles::writeFile(lang + QStringLiteral("/index.html"),
                             "<html><head><title>Start</title></head>\n<body><p>text</p></body></html>\n");
    }
    QString lang;
};

TEST_F(ValidatorMenu, CarriesTheMenuBarAndCtrlWClosesIt) {
    QPointer<helpScanner> window = new helpScanner();
    window->scan({std::make_shared<TWBookmark>(fw::FileHandle::make(lang), 0)}, QStringLiteral("Book"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    auto* bar = window->findChild<QMenuBar*>(QStringLiteral("windowMenuBar"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->y(), 0);
    QStringList menus;
    for (QAction* top : bar->actions())
        menus << top->objectName();
    EXPECT_EQ(menus, (QStringList{"FileMenu", "EditMenu", "ViewMenu", "WindowMenu", "HelpMenu"}));
    // The controls keep the design's area below the bar.
    EXPECT_GE(window->Listbox1->mapTo(window.data(), QPoint(0, 0)).y(), bar->height());
    EXPECT_EQ(window->Listbox1->parentWidget()->size(), QSize(600, 500));
    QTest::qWait(100);
    window->grab().save(testsupport::screenshotPath(QStringLiteral("validator-menu-bar")));

    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    // Closed, the window goes with its validator and what the validator's
    // thread had posted.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    QTest::qWait(50);
}

} // namespace validator_menu
