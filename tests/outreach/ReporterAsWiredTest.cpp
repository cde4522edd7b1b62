// The error reporter as the program wires it at start-up: the application
// object, the diagnostics window and the reporter registered as main
// registers them, driven through the windows' own buttons.
#include <QApplication>
#include <QPushButton>
#include <QToolBar>
#include <QUrlQuery>
#include <QWindow>

#include "../shell/ShellFixture.h"
#include "identities/codesigningDiagnosticsv2.h"
#include "macos/Workspace.h"
#include "outreach/errorReporter2016r1.h"
#include "identities/IdentityWindows.h"
#include "shell/ShellServices.h"
#include "support/Screenshots.h"

namespace reporter_as_wired {

using identities::codesigningDiagnosticsv2;

// Adds the registrations of start-up to the shell fixture and collects mails instead of opening
// them, so the tests can click real buttons and read the outcome.
class ReporterAsWired : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Read before the registrations below, which may replace the function. TearDown puts this
        // one back for the tests that follow.
        savedGather = errorReporter2016r1::gatherInforFunction();
        // The order of main: the reporter before the identity windows, both
        // before the application object exists.
        outreach::registerErrorReporter();
        identities::registerIdentityWindows();
        macos::WorkspaceDesktop d;
        d.openUrl = [this](const QUrl& u) {
            mails << u;
            return true;
        };
        macos::setWorkspaceDesktop(d);
    }
    void TearDown() override {
        macos::setWorkspaceDesktop({});
        errorReporter2016r1::gatherInforFunction() = savedGather;
        ShellFixture::TearDown();
    }
    // Searches the encoded address, where an ampersand inside the text can't look like the
    // separator, and decodes all that follows it. The mail must have a body field: without one the
    // search gives -1, and the text would start at index 5.
    QString bodyOf(const QUrl& mail) const {
        const QString url = mail.toString(QUrl::FullyEncoded);
        return QUrl::fromPercentEncoding(url.mid(url.indexOf(QStringLiteral("&body=")) + 6).toLatin1());
    }
    errorReporter2016r1::collectInfoDelegate savedGather;
    QList<QUrl> mails;
};

TEST_F(ReporterAsWired, SendViaEmailCarriesTheDiagnosticsReportOnlyWhileTheWindowIsOpen) {
    auto* window = codesigningDiagnosticsv2::instance();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* bar = window->findChild<QToolBar*>(QStringLiteral("maToolbar"));
    ASSERT_TRUE(bar);
    QAction* send = bar->findChild<QAction*>(QStringLiteral("sendViaEmail"));
    ASSERT_TRUE(send);
    // An action is no widget and can't be clicked. The toolbar's button for it takes the click as
    // a user's would.
    QWidget* button = bar->widgetForAction(send);
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].scheme(), QStringLiteral("mailto"));
    const QString body = bodyOf(mails[0]);
    EXPECT_TRUE(body.contains(QStringLiteral("\n### ") + window->windowTitle() + QStringLiteral("\n# "))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("# App Store submission"))) << body.toStdString();
    // Shows that the reporter's own facts are in the same mail, next to the diagnostics.
    EXPECT_TRUE(body.contains(QStringLiteral("\nOS X Version "))) << body.toStdString();

    // Closed, the window's report leaves the facts of the next mail.
    window->close();
    QApplication::processEvents();
    // Asks for the mail through the shell, as the closed window's button is out of reach.
    shell::sendFeedbackMail();
    QApplication::processEvents();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_FALSE(bodyOf(mails[1]).contains(QStringLiteral("### "))) << bodyOf(mails[1]).toStdString();
}

TEST_F(ReporterAsWired, ASecondReporterOpensWhereTheFirstWas) {
    auto* first = new errorReporter2016r1;
    first->reportError({7, QStringLiteral("First"), {}});
    // The window has to be on screen before it can be moved: windowHandle() is null until the
    // native window exists.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    // The user drags the window to another place.
    first->windowHandle()->setFramePosition(QPoint(211, 143));
    QApplication::processEvents();
    // The position is read back, not assumed to be the one asked for, as the window system may
    // place the frame elsewhere.
    const QPoint where = first->pos();
    // At the origin, a second window that merely opened there would pass as well.
    ASSERT_NE(where, QPoint(0, 0));
    QTest::mouseClick(first->cancelButton, Qt::LeftButton);
    QApplication::processEvents();

    auto* second = new errorReporter2016r1;
    second->reportError({8, QStringLiteral("Second"), {}});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    EXPECT_EQ(second->pos(), where);
    second->close();
}

} // namespace reporter_as_wired
