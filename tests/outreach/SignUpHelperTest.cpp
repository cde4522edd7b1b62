// The mailing-list window from the Help menu's item, shown by the helper
// program in the program's bundle: what the user's answer on the page leaves
// recorded, and what the item says when the helper is missing or broken.
#include <QFile>
#include <QMenu>
#include <QTemporaryFile>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "framework/SystemLog.h"

#include "PromotionFixture.h"
#include "outreach/subscribe.h"
#include "support/HttpTestServer.h"

namespace signUpHelperTest {

class SignUpHelper : public PromotionFixture {
protected:
    void SetUp() override {
        PromotionFixture::SetUp();
        subscribe::site() = server.url(QStringLiteral("/")).toString();
        subscribe::setStatus(subscribe::notAnswered);
        subscribe::addToMenu(&menu);
        ASSERT_EQ(menu.actions().size(), 1);
    }
    void TearDown() override {
        subscribe::endHelper();
        settle();
        subscribe::site() = savedSite;
        PromotionFixture::TearDown();
    }
    static bool helperEnds(int ms = 90000) {
        for (int waited = 0; waited < ms && subscribe::helperRunning(); waited += 20)
            QTest::qWait(20);
        return !subscribe::helperRunning();
    }
    // A script as the helper of a bundle of that name, which becomes the
    // program's own.
    bool useHelperScript(const QString& bundleName, const QByteArray& script) {
        const QString bundle = temp.filePath(bundleName);
        QFile file(subscribe::helperPath(bundle));
        if (!QDir().mkpath(QFileInfo(file).path()) || !file.open(QIODevice::WriteOnly) || file.write(script) != script.size() ||
            !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        macos::NSBundle::setMainBundlePath(bundle);
        return true;
    }
    QString savedSite = subscribe::site();
    fixtures::HttpTestServer server{fixtures::HttpTestServer::Scheme::Http};
    QMenu menu;
};

TEST_F(SignUpHelper, ThePagesTwoExitsCloseTheWindowAndOnlyTheThanksPageSubscribes) {
    const struct {
        const char* exit;
        subscribe::subscribedStatus status;
        QStringList announced;
    } cases[] = {
        {"v5/cancelAction", subscribe::declined, {}},
        {"moreButton/signupThanks_sm_page.php", subscribe::subscribed,
         {QStringLiteral("subscribeWindow.subscriptionChange")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        subscribe::setStatus(subscribe::notAnswered);
        counter->names.clear();
        // The page, once loaded, takes the exit as its buttons would.
        server.setReply(QStringLiteral("/v5/inproductSignup.php"),
                        fixtures::HttpReply::ok(QByteArrayLiteral("<html><body onload=\"setTimeout(function() { "
                                                                  "location.href = '/") +
                                                    c.exit + "'; }, 100)\">Join the list</body></html>",
                                                "text/html"));
        const int before = server.requestCount(QStringLiteral("/v5/inproductSignup.php"));
        menu.actions()[0]->trigger();
        ASSERT_TRUE(subscribe::helperRunning());
        ASSERT_TRUE(helperEnds());
        settle();
        EXPECT_EQ(server.requestCount(QStringLiteral("/v5/inproductSignup.php")), before + 1);
        EXPECT_EQ(server.requestCount(QStringLiteral("/") + QLatin1String(c.exit)), 0);
        EXPECT_EQ(subscribe::status(), c.status);
        EXPECT_EQ(counter->names, c.announced);
        EXPECT_TRUE(dialogs.boxes().isEmpty()) << dialogs.boxes().value(0).toStdString();
    }
}

TEST_F(SignUpHelper, TheHelpMenuItemSaysWhyTheWindowCantOpen) {
    const QString bundle = temp.filePath(QStringLiteral("Bare.app"));
    const QString helper = subscribe::helperPath(bundle);
    const struct {
        QByteArray content; // empty: no file
        QString message;
    } cases[] = {
        {{}, QStringLiteral("The mailing-list window can't open: its helper, \u201c%1\u201d, is missing.").arg(helper)},
        {"not a program",
         QStringLiteral("The mailing-list window can't open: its helper, \u201c%1\u201d, did not start (").arg(helper)},
    };
    for (const auto& c : cases) {
        QDir().mkpath(QFileInfo(helper).path());
        QFile::remove(helper);
        if (!c.content.isEmpty()) {
            QFile file(helper);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        macos::NSBundle::setMainBundlePath(bundle);
        const qsizetype before = dialogs.boxes().size();
        menu.actions()[0]->trigger();
        for (int waited = 0; waited < 30000 && dialogs.boxes().size() == before; waited += 20)
            QTest::qWait(20);
        ASSERT_EQ(dialogs.boxes().size(), before + 1) << c.message.toStdString();
        EXPECT_TRUE(dialogs.boxes().last().startsWith(c.message)) << dialogs.boxes().last().toStdString();
        settle();
        EXPECT_EQ(subscribe::status(), subscribe::notAnswered);
    }
}

// What the helper and its web engine print goes to the program's log, not to
// the program's standard error, which is for the program's own errors.
TEST_F(SignUpHelper, WhatTheHelperPrintsGoesToTheProgramsLog) {
    ASSERT_TRUE(useHelperScript(QStringLiteral("Noisy.app"), "#!/bin/sh\necho 'engine: Sandboxing disabled by user.' >&2\nexit 0\n"));
    fw::SystemLogCapture log;
    QTemporaryFile errors;
    ASSERT_TRUE(errors.open());
    const int savedError = ::dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    ::dup2(errors.handle(), STDERR_FILENO);
    menu.actions()[0]->trigger();
    const bool ended = helperEnds(30000);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ASSERT_TRUE(ended);
    settle();
    errors.seek(0);
    EXPECT_FALSE(errors.readAll().contains("Sandboxing disabled"));
    EXPECT_TRUE(log.contains(QStringLiteral("crateloom-signup: engine: Sandboxing disabled by user."))) << log.lines().join(u'\n').toStdString();
}

// The helper gets nothing of the program's but its pipes, whatever the
// asking thread holds: no other descriptor, no blocked signal.
TEST_F(SignUpHelper, TheHelperGetsNothingOfTheProgramsButItsPipes) {
    ASSERT_TRUE(useHelperScript(QStringLiteral("Plain.app"), "#!/bin/bash\necho \"fds $(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\" >&2\n"
                                                             "grep '^SigBlk:' /proc/self/status >&2\n"));
    // A descriptor without close-on-exec (a number none of bash's takes)
    // and a blocked signal.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int inherited = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(inherited, 200);
    sigset_t blocked, previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    fw::SystemLogCapture log;
    menu.actions()[0]->trigger();
    const bool ended = helperEnds(30000);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(inherited);
    ASSERT_TRUE(ended);
    settle();
    const QString lines = log.lines().join(u'\n');
    QStringList fds;
    for (const QString& line : log.lines())
        if (line.contains(QStringLiteral("crateloom-signup: fds ")))
            fds = line.section(QStringLiteral("crateloom-signup: fds "), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_GE(fds.size(), 3) << lines.toStdString();
    EXPECT_EQ(fds.mid(0, 3), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_FALSE(fds.contains(QString::number(inherited))) << lines.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("crateloom-signup: SigBlk:\t0000000000000000"))) << lines.toStdString();
}

// A helper that closes its output and error and goes on is waited for
// without the program spinning on the closed pipes.
TEST_F(SignUpHelper, AHelperThatClosesItsOutputIsWaitedForQuietly) {
    ASSERT_TRUE(useHelperScript(QStringLiteral("Quiet.app"), "#!/bin/sh\nexec >&- 2>&-\nsleep 2\nexit 0\n"));
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    menu.actions()[0]->trigger();
    ASSERT_TRUE(helperEnds(30000));
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const rusage& use) {
        return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    };
    // Spinning takes the two seconds whole; waiting takes next to nothing.
    EXPECT_LT(seconds(after) - seconds(before), 1.0);
    settle();
    EXPECT_EQ(subscribe::status(), subscribe::declined);
}

} // namespace signUpHelperTest
