// The built program, started as a user would, in folders of its own: a
// start with nothing to show ends by itself after storing its windows, and a
// second start hands its files and links to the program already running.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <QElapsedTimer>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "docframework/EventIntake.h"
#include "framework/Descriptors.h"
#include "support/XdgFolders.h"

#ifndef CRATELOOM_PROGRAM
#error "the program's path comes from the build (CRATELOOM_PROGRAM)"
#endif

namespace {

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        for (const char* folder : {"work", "tmp"})
            ASSERT_TRUE(QDir().mkpath(temp.filePath(QString::fromLatin1(folder))));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        testsupport::usePrivateXdgFolders(environment, temp.path());
        environment.insert(QStringLiteral("TMPDIR"), temp.filePath(QStringLiteral("tmp")));
    }

    // Runs the program while this thread's event loop turns (a listener in
    // this process must answer it). A program that shows its launcher keeps
    // running: after settle milliseconds it is asked to quit as a session
    // end asks (SIGTERM). The exit code; -1 when it did not end in time or
    // crashed.
    int run(const QStringList& arguments, int settle = 30000) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(temp.filePath(QStringLiteral("work")));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QSignalSpy finished(&program, &QProcess::finished);
        program.start(QStringLiteral(CRATELOOM_PROGRAM), arguments);
        if (!program.waitForStarted(10000))
            return -1;
        if (!finished.wait(settle)) {
            ::kill(pid_t(program.processId()), SIGTERM);
            if (!finished.wait(30000)) {
                program.kill();
                program.waitForFinished();
                return -1;
            }
        }
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    QString restorationFile() const {
        return temp.filePath(QStringLiteral("state/com.crateloom.Crateloom/TWWindowRestoration.json"));
    }

    QTemporaryDir temp;
    QProcessEnvironment environment;
};

TEST_F(ProgramFixture, AStartWithNothingToShowStoresItsWindowsAndEndsCleanly) {
    // It shows its launcher and runs until asked to quit; the quit stores
    // the windows.
    EXPECT_EQ(run({}, 5000), 0);
    QFile stored(restorationFile());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().startsWith('{'));
    // Ended, it no longer answers later starts: the next start is the first again.
    EXPECT_EQ(run({}, 5000), 0);
}

TEST_F(ProgramFixture, AStartRemovesTheWorkFoldersOfAKilledRun) {
    // As a program killed during its signing test or while a tool reported
    // its progress leaves them: nobody holds them.
    const QString signingTest = temp.filePath(QStringLiteral("tmp/crateloom-signing-test-a1B2c3"));
    const QString report = temp.filePath(QStringLiteral("tmp/crateloom-progress-a1B2c3"));
    ASSERT_TRUE(QDir().mkpath(signingTest + QStringLiteral("/Sample Apple Script.app/Contents")));
    ASSERT_TRUE(QDir().mkpath(report));
    ASSERT_TRUE(QFile(report + QStringLiteral("/progress")).open(QIODevice::WriteOnly));
    const QString other = temp.filePath(QStringLiteral("tmp/unrelated-a1B2c3"));
    ASSERT_TRUE(QDir().mkpath(other));
    EXPECT_EQ(run({}, 5000), 0);
    EXPECT_FALSE(QFileInfo::exists(signingTest));
    EXPECT_FALSE(QFileInfo::exists(report));
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST_F(ProgramFixture, ASecondStartHandsItsFilesAndLinksToTheRunningProgram) {
    // The name the program will look for, under its runtime folder.
    const QByteArray ownRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", temp.filePath(QStringLiteral("runtime")).toUtf8());
    const QString name = EventIntake::defaultServerName(QStringLiteral("com.crateloom.Crateloom"));
    ownRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", ownRuntime);
    EventIntake running(name);
    ASSERT_EQ(running.start({}, temp.path()), EventIntake::Role::Primary);
    QSignalSpy received(&running, &EventIntake::eventReceived);

    {
        QFile settings(temp.filePath(QStringLiteral("work/Some Settings.txt")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly)); // a missing file would not be handed over
    }
    EXPECT_EQ(run({QStringLiteral("Some Settings.txt"), QStringLiteral("crateloom://wrap=%2FApplications%2FA.app")}), 0);
    ASSERT_EQ(received.size(), 2);
    const auto open = received.at(0).at(0).value<AppleEvent>();
    EXPECT_EQ(open.eventID, QStringLiteral("odoc"));
    ASSERT_TRUE(open.fileList && open.fileList->size() == 1);
    EXPECT_EQ(open.fileList->at(0)->nativePath(), temp.filePath(QStringLiteral("work/Some Settings.txt")));
    const auto link = received.at(1).at(0).value<AppleEvent>();
    EXPECT_EQ(link.eventID, QStringLiteral("GURL"));
    EXPECT_EQ(link.text, QStringLiteral("crateloom://wrap=%2FApplications%2FA.app"));
    // The forwarding start launched nothing of its own.
    EXPECT_FALSE(QFile::exists(restorationFile()));

    // Started again without files, it asks the running program to reopen.
    received.clear();
    EXPECT_EQ(run({}), 0);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).value<AppleEvent>().eventID, QStringLiteral("rapp"));
}

TEST_F(ProgramFixture, ARunningProgramAnswersWhatASecondStartHandsIt) {
    // Both starts are the program itself: the first listens, the second hands
    // it a link and prints what the first said became of it.
    const QString socket = temp.filePath(QStringLiteral("runtime/com.crateloom.Crateloom.intake"));
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setWorkingDirectory(temp.filePath(QStringLiteral("work")));
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(CRATELOOM_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socket).exists(), 30000);
    EXPECT_EQ(QFileInfo(socket).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(temp.filePath(QStringLiteral("work")));
    second.start(QStringLiteral(CRATELOOM_PROGRAM), {QStringLiteral("crateloom://wrap=%2FApplications%2FA.app")});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("The file doesn't exist")));

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    // Its socket went with it: the next start is the first again.
    EXPECT_FALSE(QFileInfo::exists(socket));
}

// Another process of the user holds 200 connections to the running
// program's intake and says nothing: a start with a file hands it over or
// says it was not answered, and ends; it never runs as a second program.
TEST_F(ProgramFixture, HeldSilentConnectionsMakeNoSecondProgram) {
    const QString socket = temp.filePath(QStringLiteral("runtime/com.crateloom.Crateloom.intake"));
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setWorkingDirectory(temp.filePath(QStringLiteral("work")));
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(CRATELOOM_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socket).exists(), 30000);

    std::vector<fw::UniqueFd> held;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof address.sun_path - 1);
    for (QElapsedTimer clock; held.size() < 200;) {
        if (!clock.isValid())
            clock.start();
        ASSERT_LT(clock.elapsed(), 30000);
        fw::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            held.push_back(std::move(fd));
        else
            QTest::qWait(1); // its queue is full until it takes some
    }
    {
        QFile plist(temp.filePath(QStringLiteral("work/Held.plist")));
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
        plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    }
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(temp.filePath(QStringLiteral("work")));
    second.start(QStringLiteral(CRATELOOM_PROGRAM), {QStringLiteral("Held.plist")});
    const bool ended = second.waitForFinished(60000);
    if (!ended) {
        second.kill();
        second.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the second start runs as a program of its own";
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    if (second.exitCode() != 0) {
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_TRUE(errors.contains(QStringLiteral("did not answer in time"))) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("not opened: Held.plist"))) << errors.toStdString();
    }
    EXPECT_EQ(first.state(), QProcess::Running);

    held.clear();
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
}

} // namespace
