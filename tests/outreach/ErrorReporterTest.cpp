/*
 * Checks the reporter's text functions on fixed inputs, then whole reports from the call to the
 * finished mail. For the latter, the fixture sends the data folder to a temporary place, where the
 * log can be read back, and collects the addresses handed to the desktop instead of opening them.
 * The extra block and the gathering function are shared by all reporters, so a test that sets them
 * has to clear them again.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "macos/Workspace.h"
#include "outreach/errorReporter2016r1.h"
#include "support/Screenshots.h"

#include "support/QtPrinters.h"
#include "support/XdgFolders.h"

namespace {

// In words, units that are zero are left out, except the seconds: 86580 is 86400 + 180, so a day
// and 3 minutes with no mention of hours. The clock form keeps zero units but shows days only from
// 86400 on, with at least two digits, so 100 days widen the field.
TEST(ErrorReporterTexts, SecondsToTimeInBothForms) {
    struct Case {
        double seconds;
        const char* words;
        const char* clock;
    } cases[] = {
        {0, "0 seconds", "00:00:00"},
        {1, "1 second", "00:00:01"},
        {59, "59 seconds", "00:00:59"},
        {60, "1 minute and 0 seconds", "00:01:00"},
        {3725, "1 hour, 2 minutes and 5 seconds", "01:02:05"},
        {86400, "1 day and 0 seconds", "01:00:00:00"},
        {86580, "1 day, 3 minutes and 0 seconds", "01:00:03:00"},
        {100 * 86400, "100 days and 0 seconds", "100:00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorReporter2016r1::secondsToTime(c.seconds, true), QString::fromUtf8(c.words)) << c.seconds;
        EXPECT_EQ(errorReporter2016r1::secondsToTime(c.seconds, false), QString::fromUtf8(c.clock)) << c.seconds;
    }
}

TEST(ErrorReporterTexts, MemoryAndVersionTexts) {
    // Sizes above 1024 are divided by 1024 and rounded to whole GB: 1792 is 1.75 and gives 2, 1025
    // gives 1. Exactly 1024 still counts as MB, which is also where the thousands separator shows.
    EXPECT_EQ(errorReporter2016r1::memoryText(16384), QStringLiteral("16GB"));
    EXPECT_EQ(errorReporter2016r1::memoryText(1792), QStringLiteral("2GB"));
    EXPECT_EQ(errorReporter2016r1::memoryText(1025), QStringLiteral("1GB"));
    EXPECT_EQ(errorReporter2016r1::memoryText(1024), QStringLiteral("1,024 MB"));
    EXPECT_EQ(errorReporter2016r1::memoryText(512), QStringLiteral("512 MB"));
    // With a text given, just one number joins it, in brackets, and the 9 stays out. With a null
    // text the five numbers are joined by dots.
    EXPECT_EQ(errorReporter2016r1::versionText(QStringLiteral("3.6.1"), 3, 6, 1, 3, 9), QStringLiteral("3.6.1 (3)"));
    EXPECT_EQ(errorReporter2016r1::versionText(QString(), 1, 2, 3, 3, 45), QStringLiteral("1.2.3.3.45"));
}

TEST(ErrorReporterTexts, SecretsAreRemovedAndLongMailIsCutAtALineEnd) {
    // The value to remove is taken from the environment, so it has to be set before the call. The
    // token is recognized by its parameter name instead, and only up to the next ampersand, so x=1
    // survives.
    qputenv("CRATELOOM_IDENTITY_PASSWORD", "hunter2secret");
    const QString text = errorReporter2016r1::withoutSecrets(
        QStringLiteral("pw hunter2secret\nopened crateloom://wrap?file=/a.app&token=ABCDEF123&x=1\n"));
    qunsetenv("CRATELOOM_IDENTITY_PASSWORD");
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2secret")));
    EXPECT_FALSE(text.contains(QStringLiteral("ABCDEF123")));
    EXPECT_TRUE(text.contains(QStringLiteral("token=[removed]&x=1")));

    QString big;
    // Some 649,000 characters before encoding, so the limit can be kept only by cutting.
    for (int i = 0; i < 20000; ++i)
        big += QStringLiteral("line %1 with some words in it\n").arg(i);
    const QString url = errorReporter2016r1::mailURL(QStringLiteral("Title"), big, QStringLiteral("/data/x error report.log"));
    EXPECT_LE(url.size(), errorReporter2016r1::kLongestMailURL);
    const QString body = QUrl::fromPercentEncoding(url.mid(url.indexOf(QStringLiteral("&body=")) + 6).toLatin1());
    EXPECT_TRUE(body.endsWith(QStringLiteral("[The report is cut here; the whole report is in \"/data/x error report.log\".]")));
    // Whole lines only.
    const QStringList lines = body.split(QLatin1Char('\n'));
    // The last line is the note about the cut, so the one before it is the last kept line of the
    // report. Its beginning and end show that it is whole.
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("line ")) && lines[lines.size() - 2].endsWith(QStringLiteral("in it")));
}

class Reporter : public ::testing::Test {
protected:
    void SetUp() override {
        xdg.use(dir.path());
        macos::WorkspaceDesktop d;
        d.openUrl = [this](const QUrl& u) {
            mails << u;
            return true;
        };
        d.showItems = [](const QList<QUrl>&) { return true; };
        d.startProgram = [](const QString&, const QStringList&) { return true; };
        macos::setWorkspaceDesktop(d);
    }
    // The desktop goes first, because its openUrl holds a pointer to this fixture.
    void TearDown() override {
        macos::setWorkspaceDesktop({});
        xdg.restore();
    }
    // Declared before xdg and so destroyed after it: the folder outlasts the object that points
    // into it.
    QTemporaryDir dir;
    testsupport::PrivateXdgFolders xdg;
    QList<QUrl> mails;
};

TEST_F(Reporter, AReportIsShownLoggedAndMailedAsShown) {
    errorReporter2016r1::init();
    errorReporter2016r1::temporaryInfo() = QStringLiteral("extra block");
    errorReporter2016r1::gatherInforFunction() = [] { return QStringLiteral("gathered facts"); };
    errorReporter2016r1::addOtherError(QStringLiteral("an earlier problem"));
    auto* reporter = new errorReporter2016r1;
    reporter->applicationName = QStringLiteral("Crateloom");
    reporter->bundleIdentifier = QStringLiteral("com.example.reporter-test");
    reporter->reportError({42, QStringLiteral("Something broke"), {QStringLiteral("frame one"), QStringLiteral("frame two")}});
    // The report's text is already made, so clearing these now changes nothing below and keeps
    // them out of later tests.
    errorReporter2016r1::temporaryInfo().clear();
    errorReporter2016r1::gatherInforFunction() = nullptr;
    EXPECT_TRUE(reporter->isVisible());
    EXPECT_TRUE(reporter->windowTitle().startsWith(QStringLiteral("Crateloom Error Report [3")));
    EXPECT_EQ(reporter->message->text(), QStringLiteral("Crateloom encountered an error"));
    const QString text = reporter->information->toPlainText();
    // The indices below count lines, which works because the version and the extra block take one
    // line each.
    const QStringList blocks = text.split(QStringLiteral("\n"));
    EXPECT_TRUE(blocks[0].startsWith(QStringLiteral("Version: ")));
    EXPECT_EQ(blocks[1], QStringLiteral("extra block"));
    EXPECT_EQ(blocks[2], QStringLiteral("42 Something broke"));
    EXPECT_EQ(blocks[3], QStringLiteral("frame one"));
    EXPECT_EQ(blocks[4], QStringLiteral("frame two"));
    EXPECT_TRUE(text.contains(QStringLiteral("gathered facts\n\nan earlier problem\n\nOS X Version ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nTranslocation: ")));
    reporter->grab().save(testsupport::screenshotPath(QStringLiteral("errorReporter-report")));

    QFile log(dir.filePath(QStringLiteral("data/com.example.reporter-test/Crateloom error report.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    // The folder is new for each test, so this report's entry is the first in the log.
    EXPECT_TRUE(logged.startsWith(QString(58, QLatin1Char('/')) + QStringLiteral("\n/// Error Report written @ ")));
    EXPECT_TRUE(logged.contains(reporter->windowTitle() + QStringLiteral("\n") + text + QStringLiteral("\n\n")));

    // Taken before the click, since sending may close the window. From there on the test compares
    // saved texts and leaves the reporter alone.
    const QString title = reporter->windowTitle();
    reporter->sendButton->click();
    ASSERT_EQ(mails.size(), 1);
    // In the encoded form an ampersand within the report can't be mistaken for the start of the
    // body. The 9 and the 6 below are the lengths of the two field names with their signs.
    const QString url = mails[0].toString(QUrl::FullyEncoded);
    const qsizetype subjectAt = url.indexOf(QStringLiteral("?Subject=")) + 9;
    const qsizetype bodyAt = url.indexOf(QStringLiteral("&body="));
    EXPECT_EQ(QUrl::fromPercentEncoding(url.mid(subjectAt, bodyAt - subjectAt).toLatin1()), title);
    EXPECT_EQ(QUrl::fromPercentEncoding(url.mid(bodyAt + 6).toLatin1()), QStringLiteral("\n") + text);
}

TEST_F(Reporter, FeedbackMailsTheFactsWithoutAWindowOrALogEntry) {
    auto* reporter = new errorReporter2016r1;
    reporter->bundleIdentifier = QStringLiteral("com.example.reporter-test");
    // Turns null if the reporter deletes itself, so the last check can accept either a reporter
    // that is gone or one that was never shown.
    QPointer<errorReporter2016r1> watch(reporter);
    reporter->sendFeedback();
    QApplication::processEvents();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].toString().contains(QStringLiteral("Feedback")));
    EXPECT_FALSE(mails[0].toString(QUrl::FullyDecoded).contains(QStringLiteral("Something broke")));
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("data/com.example.reporter-test"))).exists(QStringLiteral("Crateloom error report.log")));
    EXPECT_TRUE(watch.isNull() || !watch->isVisible());
}

} // namespace
