// What a tool is given when it starts: its own process group, the folder
// and environment asked for, only the three standard descriptors, and
// signals as a fresh program has them, whatever the starting thread had;
// and so for every other way the program starts a program.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "framework/SystemLog.h"
#include "framework/ToolProgress.h"
#include "macos/Workspace.h"
#include "services/PrivilegedRunner.h"
#include "services/ShellProcess.h"
#include "services/TWShell.h"

namespace shellProcessStart {

// The line of `report` that starts with `key`, without the key.
QString lineAfter(const QString& report, const QString& key) {
    for (const QString& line : report.split(QLatin1Char('\n')))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed();
    return QStringLiteral("(missing)");
}

// What the tool (bash) says of itself.
const QString kSelfReport = QStringLiteral(
    "echo fds $(ls /proc/$$/fd | sort -n | tr '\\n' ' '); "
    // A program of bash's, which gets what bash was given (bash itself
    // blocks and ignores some while it runs a script).
    "grep -E '^Sig(Blk|Ign):' /proc/self/status; "
    "echo group $(cut -d' ' -f5 /proc/$$/stat) self $$; "
    "echo session $(cut -d' ' -f6 /proc/$$/stat) parent $PPID; "
    "echo folder $(pwd -P); "
    "echo input $(readlink /proc/$$/fd/0 | cut -d: -f1); "
    "echo to-error >&2; "
    "echo end");

// What the starting thread holds that no tool may get: a descriptor without
// close-on-exec (a high number, which none of bash's own descriptors
// takes), a blocked and an ignored signal. Put back at the end.
class StarterState {
public:
    StarterState() {
        const int opened = ::open("/dev/null", O_RDONLY);
        inherited = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD, 200);
        ::close(opened);
        sigset_t blocked;
        ::sigemptyset(&blocked);
        ::sigaddset(&blocked, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &m_previousMask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &m_previousPipe);
    }
    ~StarterState() {
        ::sigaction(SIGPIPE, &m_previousPipe, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
        ::close(inherited);
    }
    int inherited;

private:
    sigset_t m_previousMask;
    struct sigaction m_previousPipe {};
};

// What whoever started the tests ignores (nohup: SIGHUP) stays ignored in a
// tool, as it would in any program started from here; what the starter
// itself ignores, SIGPIPE, does not.
QString ignoredFromOutside() {
    quint64 mask = 0;
    for (int signal = 1; signal < 64; ++signal) {
        struct sigaction current {};
        if (signal != SIGPIPE && ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            mask |= quint64(1) << (signal - 1);
    }
    return QStringLiteral("%1").arg(mask, 16, 16, QLatin1Char('0'));
}

// Only the three standard descriptors and signals as a fresh program has them.
void expectNothingOfTheStarter(const QString& report, int inherited) {
    // Besides the three, bash holds the pipe of the substitution it reads.
    const QStringList fds = lineAfter(report, QStringLiteral("fds ")).split(QLatin1Char(' '));
    EXPECT_EQ(fds.mid(0, 3), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")})) << report.toStdString();
    EXPECT_FALSE(fds.contains(QString::number(inherited))) << report.toStdString();
    EXPECT_EQ(lineAfter(report, QStringLiteral("SigBlk:")), QStringLiteral("0000000000000000"));
    EXPECT_EQ(lineAfter(report, QStringLiteral("SigIgn:")), ignoredFromOutside());
}

} // namespace shellProcessStart

TEST(ShellProcessStart, AToolGetsItsOwnGroupFolderAndDescriptorsAndDefaultSignals) {
    using shellProcessStart::lineAfter;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const shellProcessStart::StarterState starter;
    ASSERT_GE(starter.inherited, 200);
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        ShellProcess shell;
        shell.workingFolder = folder.path();
        bool done = false;
        if (!synchronous) {
            shell.mode = ShellProcess::asynchronous;
            shell.completed = [&] { done = true; };
        }
        shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), shellProcessStart::kSelfReport});
        if (!synchronous)
            QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        const QString report = shell.result();
        EXPECT_EQ(shell.exitCode(), 0) << report.toStdString();
        shellProcessStart::expectNothingOfTheStarter(report, starter.inherited);
        const QStringList group = lineAfter(report, QStringLiteral("group ")).split(QLatin1Char(' '));
        ASSERT_EQ(group.size(), 3);
        EXPECT_EQ(group[0], group[2]) << "the tool leads a group of its own";
        EXPECT_NE(group[0].toLongLong(), qint64(::getpgrp()));
        EXPECT_EQ(lineAfter(report, QStringLiteral("folder ")), QDir(folder.path()).canonicalPath());
        EXPECT_EQ(lineAfter(report, QStringLiteral("input ")), QStringLiteral("pipe"));
        EXPECT_TRUE(report.contains(QStringLiteral("to-error\n")));
    }
}

// The other ways the program starts a program get the same fresh start: a
// task, the administrator runner (which stays in the program's group, where
// a password prompt on the terminal can read the keyboard) and a program
// the desktop starts (nobody's child here, in a session of its own, reading
// nothing, its output in the program's log).
TEST(ShellProcessStart, TasksTheAdministratorRunnerAndDesktopProgramsStartFreshToo) {
    using shellProcessStart::lineAfter;
    const shellProcessStart::StarterState starter;
    ASSERT_GE(starter.inherited, 200);
    const QStringList command{QStringLiteral("-c"), shellProcessStart::kSelfReport};
    const QString ourGroup = QString::number(::getpgrp());
    const QString ourSession = QString::number(::getsid(0));
    const QString us = QString::number(::getpid());

    {
        SCOPED_TRACE("task");
        TWShell task(true);
        task.execute(QStringLiteral("/bin/bash"), command);
        const QString report = task.result();
        shellProcessStart::expectNothingOfTheStarter(report, starter.inherited);
        const QStringList group = lineAfter(report, QStringLiteral("group ")).split(QLatin1Char(' '));
        ASSERT_EQ(group.size(), 3);
        EXPECT_EQ(group[0], group[2]) << "the task leads a group of its own";
        EXPECT_FALSE(report.contains(QStringLiteral("to-error"))) << "a task's errors are not its result";
    }
    {
        SCOPED_TRACE("administrator runner");
        qputenv(PrivilegedRunner::kEnvironmentVariable, "/usr/bin/env");
        const auto restore = qScopeGuard([] { qunsetenv(PrivilegedRunner::kEnvironmentVariable); });
        const PrivilegedRunner::Outcome outcome = PrivilegedRunner::run(QStringLiteral("/bin/bash"), command);
        ASSERT_TRUE(outcome.succeeded()) << outcome.problem.toStdString();
        const QString report = QString::fromUtf8(outcome.standardOutput);
        shellProcessStart::expectNothingOfTheStarter(report, starter.inherited);
        EXPECT_EQ(lineAfter(report, QStringLiteral("group ")).section(QLatin1Char(' '), 0, 0), ourGroup);
        EXPECT_EQ(outcome.standardError, QByteArray("to-error\n"));
        // What reads the input finds its end at once, as it would /dev/null.
        const PrivilegedRunner::Outcome reading = PrivilegedRunner::run(
            QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("timeout 20 cat; echo read $?")});
        EXPECT_EQ(reading.standardOutput, QByteArray("read 0\n"));
    }
    {
        SCOPED_TRACE("desktop");
        QTemporaryDir logFolder;
        ASSERT_TRUE(logFolder.isValid());
        const QString log = logFolder.filePath(QStringLiteral("log"));
        fw::setSystemLogFile(log);
        const bool started = macos::WorkspaceDesktop::system().startProgram(QStringLiteral("/bin/bash"), command);
        fw::setSystemLogFile(QString());
        ASSERT_TRUE(started);
        QString report;
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && !report.contains(QStringLiteral("\nend\n")); QThread::msleep(20)) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                report = QString::fromUtf8(file.readAll());
        }
        ASSERT_TRUE(report.contains(QStringLiteral("\nend\n"))) << report.toStdString();
        shellProcessStart::expectNothingOfTheStarter(report, starter.inherited);
        const QStringList session = lineAfter(report, QStringLiteral("session ")).split(QLatin1Char(' '));
        ASSERT_EQ(session.size(), 3);
        EXPECT_NE(session[0], ourSession);
        EXPECT_NE(session[2], us) << "a program the desktop starts is not this program's child";
        EXPECT_EQ(lineAfter(report, QStringLiteral("input ")), QStringLiteral("/dev/null"));
        EXPECT_TRUE(report.contains(QStringLiteral("to-error\n")));
    }
}

// A thread that follows progress hands the tool a report file in its
// environment, beside everything else the program's environment holds.
TEST(ShellProcessStart, AProgressScopeAddsTheReportFileToTheEnvironment) {
    qputenv("SHELL_PROCESS_START_MARK", "kept");
    const ShellProcess::ProgressScope scope([](quint64, quint64) {});
    ShellProcess shell;
    shell.execute(QStringLiteral("/bin/bash"),
                  {QStringLiteral("-c"), QStringLiteral("echo \"$SHELL_PROCESS_START_MARK\"; test -f \"$%1\" && echo report")
                                             .arg(QString::fromLatin1(fw::ToolProgress::kEnvironmentName))});
    EXPECT_EQ(shell.result(), QStringLiteral("kept\nreport\n"));
    qunsetenv("SHELL_PROCESS_START_MARK");
}
