// The validation window under the program's menu bar: it carries the bar
// like every window, and File > Close's Ctrl+W closes it.
#include <QMenuBar>
#include <QtGlobal>
#include <tuple>
#include <QPointer>

#include "controls/multiErrorDialog.h"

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

// A report over a window that carries the menu bar (as the publish report
// opens over the document's window): one Ctrl+W, or Escape, closes the
// report and leaves the window, with no word of an ambiguous shortcut.
TEST_F(ValidatorMenu, CtrlWAndEscapeCloseAReportOverAWindowWithTheMenuBar) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        warnings << text;
    });
    QPointer<helpScanner> window = new helpScanner();
    window->scan({std::make_shared<TWBookmark>(fw::FileHandle::make(lang), 0)}, QStringLiteral("Book"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (const auto& [name, key, modifiers] : {std::tuple{"Ctrl+W", Qt::Key_W, Qt::ControlModifier},
                                               std::tuple{"Escape", Qt::Key_Escape, Qt::NoModifier}}) {
        QPointer<multiErrorDialog> report = new multiErrorDialog(QStringLiteral("publishReport"), window);
        report->setMessage(QStringLiteral("Help Book Published, with some errors."));
        report->glb()->addNonGroupItem(QStringLiteral("There is no icon associated with the help book."));
        report->showOver(window);
        report->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(report));
        QTest::keyClick(report->glb(), key, modifiers);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(report.isNull()) << name;
        EXPECT_FALSE(window.isNull()) << name << ": the window under the report stays";
        delete report.data();
    }
    qInstallMessageHandler(previous);
    EXPECT_FALSE(warnings.join(QLatin1Char('\n')).contains(QStringLiteral("Ambiguous"))) << warnings.join(QLatin1Char('\n')).toStdString();
    delete window.data();
}

} // namespace validator_menu
