// What a tool is given when it starts: its own process group, the folder
// and environment asked for, only the three standard descriptors, and
// signals as a fresh program has them, whatever the starting thread had.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "framework/ToolProgress.h"
#include "services/ShellProcess.h"

namespace shellProcessStart {

// The line of `report` that starts with `key`, without the key.
QString lineAfter(const QString& report, const QString& key) {
    for (const QString& line : report.split(QLatin1Char('\n')))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed();
    return QStringLiteral("(missing)");
}

} // namespace shellProcessStart

TEST(ShellProcessStart, AToolGetsItsOwnGroupFolderAndDescriptorsAndDefaultSignals) {
    using shellProcessStart::lineAfter;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A descriptor the program holds without close-on-exec, a blocked and an
    // ignored signal on the starting thread: none of them reaches the tool.
    // (A high number, which none of bash's own descriptors takes.)
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int inherited = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(inherited, 200);
    sigset_t blocked, previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    struct sigaction ignore {}, previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe);

    const QString script = QStringLiteral(
        "echo fds $(ls /proc/$$/fd | sort -n | tr '\\n' ' '); "
        // A program of bash's, which gets what bash was given (bash itself
        // blocks and ignores some while it runs a script).
        "grep -E '^Sig(Blk|Ign):' /proc/self/status; "
        "echo group $(cut -d' ' -f5 /proc/$$/stat) self $$; "
        "echo folder $(pwd -P); "
        "echo input $(readlink /proc/$$/fd/0 | cut -d: -f1); "
        "echo to-error >&2");
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        ShellProcess shell;
        shell.workingFolder = folder.path();
        bool done = false;
        if (!synchronous) {
            shell.mode = ShellProcess::asynchronous;
            shell.completed = [&] { done = true; };
        }
        shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script});
        if (!synchronous)
            QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        const QString report = shell.result();
        EXPECT_EQ(shell.exitCode(), 0) << report.toStdString();
        // Besides the three, bash holds the pipe of the substitution it reads.
        const QStringList fds = lineAfter(report, QStringLiteral("fds ")).split(QLatin1Char(' '));
        EXPECT_EQ(fds.mid(0, 3), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
        EXPECT_FALSE(fds.contains(QString::number(inherited))) << report.toStdString();
        EXPECT_EQ(lineAfter(report, QStringLiteral("SigBlk:")), QStringLiteral("0000000000000000"));
        EXPECT_EQ(lineAfter(report, QStringLiteral("SigIgn:")), QStringLiteral("0000000000000000"));
        const QStringList group = lineAfter(report, QStringLiteral("group ")).split(QLatin1Char(' '));
        ASSERT_EQ(group.size(), 3);
        EXPECT_EQ(group[0], group[2]) << "the tool leads a group of its own";
        EXPECT_NE(group[0].toLongLong(), qint64(::getpgrp()));
        EXPECT_EQ(lineAfter(report, QStringLiteral("folder ")), QDir(folder.path()).canonicalPath());
        EXPECT_EQ(lineAfter(report, QStringLiteral("input ")), QStringLiteral("pipe"));
        EXPECT_TRUE(report.contains(QStringLiteral("to-error\n")));
    }

    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(inherited);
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
