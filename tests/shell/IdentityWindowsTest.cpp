// The diagnostics window as the program wires it: the one instance from the
// menu and restoration, its report in feedback only while it is open.
#include <QApplication>
#include <QUrlQuery>

#include "ShellFixture.h"
#include "docframework/WindowClasses.h"
#include "identities/codesigningDiagnosticsv2.h"
#include "macos/Workspace.h"
#include "identities/IdentityWindows.h"
#include "shell/ShellServices.h"
#include "shell/ShellServices.h"

namespace {

using identities::codesigningDiagnosticsv2;

// Puts the code signing diagnostics window through the program's own hooks and reads the outcome
// from the mail address that would have been opened. SetUp registers the identity windows and
// installs a desktop whose openUrl appends each address to mails and reports success, so no mail
// program starts. The test makes the window, sends its report by mail, closes it and sends
// feedback again; lastBody decodes the newest address each time.
class IdentityWindowsTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        identities::registerIdentityWindows();
        macos::WorkspaceDesktop d;
        d.openUrl = [this](const QUrl& u) {
            mails << u;
            return true;
        };
        macos::setWorkspaceDesktop(d);
    }
    void TearDown() override {
        // The installed handler captures this fixture, so an empty desktop must replace it before
        // the fixture goes away.
        macos::setWorkspaceDesktop({});
        ShellFixture::TearDown();
    }
    QString lastBody() const {
        // The value is taken still fully encoded and decoded once here, so line breaks, "#" and
        // percent signs in the report come back as they were written. With no mail yet the result
        // is a null string, not a failure.
        return mails.isEmpty() ? QString()
                               : QUrl::fromPercentEncoding(
                                     QUrlQuery(mails.last()).queryItemValue("body", QUrl::FullyEncoded).toUtf8());
    }
    QList<QUrl> mails;
};

TEST_F(IdentityWindowsTest, FeedbackCarriesTheReportWhileTheWindowIsOpen) {
    QWidget* made = shell::services().codesigningDiagnostics();
    ASSERT_EQ(made, codesigningDiagnosticsv2::instance());
    // Restoration finds the same window under its identifier in any case.
    EXPECT_EQ(WindowClasses::make("CODESIGNDIAGNOSTICS"), made);
    EXPECT_EQ(dynamic_cast<TWRestorableWindow*>(made)->classIdentifier(), "codesignDiagnostics");
    made->show();
    ASSERT_TRUE(codesigningDiagnosticsv2::isOpen());
    codesigningDiagnosticsv2::instance()->toolbarAction("sendViaEmail");
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].scheme(), "mailto");
    const QString body = lastBody();
    EXPECT_TRUE(body.contains("### Code signing diagnostics\n# ")) << body.toStdString();
    EXPECT_TRUE(body.contains("# App Store submission"));

    made->close();
    QApplication::processEvents();
    EXPECT_FALSE(codesigningDiagnosticsv2::isOpen());
    shell::sendFeedbackMail();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_FALSE(lastBody().contains("### Code signing diagnostics"));
}

} // namespace
