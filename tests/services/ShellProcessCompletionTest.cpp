// The completion of asynchronous runs: once per run, on the starting
// thread, after execute has returned, also for a run that never started.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "macos/PlatformRoot.h"
#include "services/ShellProcess.h"

TEST(ShellProcessCompletion, EachRunReportsOnceOnItsThreadAfterExecuteReturned) {
    QTemporaryDir root;
    macos::setPlatformRoot(root.path());
    struct Case {
        const char* name;
        QString tool;
        QStringList arguments;
        int exitCode;
        // Standard output and standard error arrive together in one text, in the order the tool
        // wrote them.
        QString output;
    } cases[] = {
        {"ends", QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")}, 3,
         QStringLiteral("out\nerr\n")},
        {"missing stand-in", QStringLiteral("/usr/bin/codesign"), {}, ShellProcess::kNotFound,
         ShellProcess::toolMissingMessage(QStringLiteral("/usr/bin/codesign")) + QLatin1Char('\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellProcess shell;
        shell.mode = ShellProcess::asynchronous;
        int calls = 0;
        // True only while execute is on the stack, so a completion called directly from inside
        // execute fails the check in the callback.
        bool insideExecute = false;
        QThread* thread = nullptr;
        shell.completed = [&] {
            ++calls;
            thread = QThread::currentThread();
            EXPECT_FALSE(insideExecute);
            EXPECT_FALSE(shell.isRunning());
        };
        insideExecute = true;
        shell.execute(c.tool, c.arguments);
        insideExecute = false;
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
        // The wait above ends at the first report. Turning the event loop a little longer lets a
        // wrong second report arrive and be counted.
        QTest::qWait(50);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
        EXPECT_EQ(shell.exitCode(), c.exitCode);
        EXPECT_EQ(shell.result(), c.output);
    }
    macos::setPlatformRoot({});
}

TEST(ShellProcessCompletion, TheCallbackMayStartTheNextRunAndOutputIsBounded) {
    ShellProcess shell;
    shell.mode = ShellProcess::asynchronous;
    shell.outputLimit = 1000;
    QStringList results;
    shell.completed = [&] {
        // The result is taken before the next execute, which starts a new text: the second entry
        // is "second" alone, without the thousand x in front.
        results << shell.result();
        // Only the first completion starts another run; without this test each run would start the
        // next without end.
        if (results.size() == 1)
            shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo second")});
    };
    // Ten megabytes of output: kept to the limit, and the tool is never held up.
    shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("head -c 10000000 /dev/zero | tr '\\0' x")});
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 20000);
    EXPECT_EQ(results[0], QString(1000, QLatin1Char('x')));
    EXPECT_EQ(results[1], QStringLiteral("second\n"));
}

TEST(ShellProcessCompletion, AStoppedRunStillReports) {
    ShellProcess shell;
    shell.mode = ShellProcess::asynchronous;
    int calls = 0;
    shell.completed = [&] { ++calls; };
    // With exec, sleep takes the place of bash, so the stop reaches it directly. Its 30 seconds
    // outlast the 10 second wait below, so a report in time can only come from the stop.
    shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")});
    QTest::qWait(100);
    shell.stop(200);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    EXPECT_EQ(shell.exitCode(), ShellProcess::kNoExit);
    EXPECT_TRUE(shell.wasStopped());
}
