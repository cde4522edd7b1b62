// Stopping a running tool from another thread.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <thread>

#include "services/ShellProcess.h"

TEST(ShellProcessStop, StopEndsATerminableAndAStubbornToolAndReadsAsFailed) {
    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"sleep", {"-c", "exec sleep 30"}},
        {"ignores TERM", {"-c", "trap '' TERM; sleep 30 & wait; sleep 30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellProcess shell;
        QElapsedTimer clock;
        clock.start();
        std::thread worker([&] { shell.execute(QStringLiteral("/bin/sh"), c.arguments); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shell.stop(500);
        worker.join();
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(shell.exitCode(), ShellProcess::kNoExit);
        EXPECT_TRUE(shell.wasStopped());
    }
}

TEST(ShellProcessStop, AToolStartedAfterAStopDoesNotRun) {
    ShellProcess shell;
    shell.stop();
    shell.execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ran")});
    EXPECT_FALSE(shell.result().contains("ran"));
    EXPECT_NE(shell.exitCode(), 0);
}
