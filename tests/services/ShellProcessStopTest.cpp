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

// A run's thread starts its tools wherever they come from: the group
// installed on that thread stops the one running and keeps later ones from
// starting, while a thread without the group is left alone.
TEST(ShellProcessStop, AGroupStopsTheToolsOfItsThreadOnly) {
    auto group = std::make_shared<ShellProcess::StopGroup>();
    ShellProcess other;
    std::thread bystander([&] { other.execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1; echo done")}); });
    int firstCode = 0;
    QString secondOutput;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        const ShellProcess::StopGroup::Scope scope(group);
        ShellProcess first;
        first.execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")});
        firstCode = first.exitCode();
        ShellProcess second;
        second.execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ran")});
        secondOutput = second.result();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    group->stop(500);
    worker.join();
    bystander.join();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(firstCode, ShellProcess::kNoExit);
    EXPECT_FALSE(secondOutput.contains("ran"));
    EXPECT_TRUE(group->stopped());
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_TRUE(other.result().contains("done"));
}
