/*
 * Runs short shell commands through TWShell in its two forms and checks the text, exit code and
 * command line that come back. The plain form merges both output streams and keeps the exit code
 * in ShellRef; the form built with true returns standard output without standard error. Calls go
 * in order: execute, then result, and with mode 1 a wait on isRunning between them. Tools with
 * macOS paths are scripts that a temporary platform root holds, so that object must outlive the
 * runs, while bash comes from the host.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/PlatformRoot.h"
#include "services/TWShell.h"

namespace {

// Points the platform root at a temporary folder for the test's length.
class TemporaryPlatformRoot {
public:
    TemporaryPlatformRoot() { macos::setPlatformRoot(m_dir.path()); }
    // Sets an empty root, not the one before, so two of these must not overlap. The body runs
    // before m_dir is destroyed, so the root stops naming the folder before it is deleted.
    ~TemporaryPlatformRoot() { macos::setPlatformRoot({}); }
    // Places an executable shell script at the macOS path.
    void addTool(const QString& macPath, const QByteArray& script) {
        const QString local = m_dir.path() + macPath;
        QDir().mkpath(QFileInfo(local).path());
        QFile f(local);
        // A failed assertion leaves only this function, and the test goes on without the tool.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + script);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST(TWShell, ShellModeGivesOutputExitCodeAndCommandText) {
    struct Case {
        QString path;
        QStringList arguments;
        QString output;
        int exitCode;
    };
    const std::vector<Case> cases{
        // Each argument is one word, blanks and quotes included: no shell reads it.
        {"/bin/echo", {"hello world", "it's", "$HOME;", "`x`"}, "hello world it's $HOME; `x`\n", 0},
        {"/bin/bash", {"-c", "exit 3"}, "", 3},
        {"/bin/bash", {"-c", "echo out; echo err >&2"}, "out\nerr\n", 0},
    };
    // Tools run from the platform root; bash is the host's own.
    TemporaryPlatformRoot root;
    root.addTool(QStringLiteral("/bin/echo"), "echo \"$@\"\n");
    for (const Case& c : cases) {
        TWShell shell;
        shell.execute(c.path, c.arguments);
        ASSERT_TRUE(shell.ShellRef);
        EXPECT_EQ(shell.result(), c.output) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(shell.ShellRef->exitCode(), c.exitCode);
        // The command text is a bare join without quotes, so the limits between arguments are lost
        // and it cannot be run again as it stands.
        EXPECT_EQ(shell.lastCommand, c.path + ' ' + c.arguments.join(' '));
        EXPECT_FALSE(shell.isRunning());
    }
}

TEST(TWShell, OnlyStandardErrorIsStillTheResult) {
    TWShell shell;
    shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo 'Executable=/x' >&2; exit 1")});
    EXPECT_EQ(shell.result(), QStringLiteral("Executable=/x\n"));
    EXPECT_EQ(shell.ShellRef->exitCode(), 1);
}

TEST(TWShell, MissingToolFailsWithMessage) {
    TemporaryPlatformRoot root;
    TWShell shell;
    shell.execute(QStringLiteral("/usr/bin/no-such-tool"), {QStringLiteral("-v")});
    // In shell mode a missing tool gives a nonzero code and a message; the other form raises an
    // exception for it.
    EXPECT_NE(shell.ShellRef->exitCode(), 0);
    EXPECT_TRUE(shell.result().contains(QStringLiteral("/usr/bin/no-such-tool"))) << shell.result().toStdString();
    EXPECT_EQ(shell.lastCommand, QStringLiteral("/usr/bin/no-such-tool -v"));
}

TEST(TWShell, EmptyArgumentsRunNothingAndLeaveNoStaleResult) {
    TemporaryPlatformRoot root;
    root.addTool(QStringLiteral("/bin/echo"), "echo \"$@\"\n");
    TWShell shell;
    shell.execute(QStringLiteral("/bin/echo"), {QStringLiteral("earlier")});
    ASSERT_EQ(shell.ShellRef->exitCode(), 0);

    fw::SystemLogCapture capture;
    shell.execute(QStringLiteral("/bin/echo"), {});
    EXPECT_TRUE(capture.contains(QStringLiteral("TWShell.execute unable to procedd as no arguments")));
    // The code must not stay at the earlier run's 0, or a caller would take the refused call for a
    // success.
    EXPECT_NE(shell.ShellRef->exitCode(), 0);
    EXPECT_FALSE(shell.result().contains(QStringLiteral("earlier")));
    EXPECT_TRUE(shell.result().contains(QStringLiteral("error: ")));
    EXPECT_EQ(shell.lastCommand, QStringLiteral("/bin/echo"));
}

TEST(TWShell, MacToolPathsResolveUnderThePlatformRoot) {
    TemporaryPlatformRoot root;
    root.addTool(QStringLiteral("/usr/bin/codesign"), "echo \"signed $1\" >&2\nexit 0\n");
    TWShell shell;
    shell.execute(QStringLiteral("/usr/bin/codesign"), {QStringLiteral("My App.app")});
    EXPECT_EQ(shell.result(), QStringLiteral("signed My App.app\n"));
    EXPECT_EQ(shell.ShellRef->exitCode(), 0);
    EXPECT_EQ(shell.lastCommand, QStringLiteral("/usr/bin/codesign My App.app"));
}

TEST(TWShell, TaskModeReadsStandardOutputOnce) {
    TWShell task(true);
    EXPECT_FALSE(task.ShellRef);
    task.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")});
    EXPECT_EQ(task.result(), QStringLiteral("out\n"));
    // The first read takes the text, so a caller that needs it twice must keep it.
    EXPECT_EQ(task.result(), QString());
}

TEST(TWShell, TaskModeDrainsLargeOutput) {
    TWShell task(true);
    // One MiB is far more than a pipe holds by default on Linux, so the tool would block unless
    // its output is read while it runs. tr turns the zero bytes into letters, one character for
    // each byte.
    task.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' a")});
    EXPECT_EQ(task.result().size(), 1048576);
}

TEST(TWShell, TaskModeMissingLaunchPathRaises) {
    TemporaryPlatformRoot root;
    TWShell task(true);
    EXPECT_THROW(task.execute(QStringLiteral("/usr/bin/no-such-tool"), {QStringLiteral("x")}), fw::ObjCException);
}

TEST(TWShell, AsynchronousModeReturnsAtOnce) {
    TWShell shell;
    shell.mode = 1;
    shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; echo done")});
    EXPECT_TRUE(shell.isRunning());
    while (shell.isRunning())
        QThread::msleep(10);
    EXPECT_EQ(shell.result(), QStringLiteral("done\n"));
    EXPECT_EQ(shell.ShellRef->exitCode(), 0);
}

// A tool that hangs is stopped at the time limit, in both modes, and the
// result says so; a quick one is not touched by the limit.
TEST(TWShell, AHangingToolIsStoppedAtTheTimeLimit) {
    for (const bool task : {false, true}) {
        SCOPED_TRACE(task ? "task mode" : "shell mode");
        TWShell shell(task);
        shell.timeLimit = 1;
        // Started before execute so that the time covers both calls, whichever of them waits for
        // the tool.
        QElapsedTimer clock;
        clock.start();
        // exec puts sleep in the place of bash, so the hanging process is the one that was
        // started.
        shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo started; exec sleep 60")});
        const QString result = shell.result();
        // Half of the tool's 60 seconds: passing shows that it was stopped, not waited out.
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_TRUE(shell.timedOut());
        EXPECT_FALSE(shell.isRunning());
        EXPECT_TRUE(result.startsWith(QStringLiteral("started\n"))) << result.toStdString();
        EXPECT_TRUE(result.endsWith(QStringLiteral("error: /bin/bash did not finish within 1 seconds and was stopped.\n")))
            << result.toStdString();
        if (!task)
            EXPECT_NE(shell.ShellRef->exitCode(), 0);

        // The same object runs again under the limit of 1 second, so timedOut has to be cleared by
        // the new run.
        shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo quick")});
        EXPECT_FALSE(shell.timedOut());
        EXPECT_EQ(shell.result(), QStringLiteral("quick\n"));
    }
    EXPECT_EQ(TWShell().timeLimit, TWShell::kDefaultTimeLimit);
}
