// Stopping a running tool from another thread, and where tools are found.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "macos/PlatformRoot.h"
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
        std::thread worker([&] { shell.execute(QStringLiteral("/bin/bash"), c.arguments); });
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
    shell.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo ran")});
    EXPECT_FALSE(shell.result().contains("ran"));
    EXPECT_NE(shell.exitCode(), 0);
}

// A run's thread starts its tools wherever they come from: the group
// installed on that thread stops the one running and keeps later ones from
// starting, while a thread without the group is left alone.
TEST(ShellProcessStop, AGroupStopsTheToolsOfItsThreadOnly) {
    auto group = std::make_shared<ShellProcess::StopGroup>();
    ShellProcess other;
    std::thread bystander([&] { other.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("sleep 1; echo done")}); });
    int firstCode = 0;
    QString secondOutput;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        const ShellProcess::StopGroup::Scope scope(group);
        ShellProcess first;
        first.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")});
        firstCode = first.exitCode();
        ShellProcess second;
        second.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo ran")});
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

// A macOS tool path resolves under the platform root only: a stand-in that
// is missing there is reported as missing, never replaced by the host's
// program of that path (on Linux "/usr/bin/open" is another program). The
// host programs run on purpose are the one list's.
TEST(ShellProcessTools, MacToolsResolveUnderTheRootOnlyAndHostProgramsAreNamed) {
    QTemporaryDir root;
    macos::setPlatformRoot(root.path());
    for (const char* tool : {"/usr/bin/open", "/bin/ls", "/bin/sh"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(ShellProcess::resolveTool(QString::fromLatin1(tool)), root.path() + QLatin1String(tool));
        ShellProcess shell;
        shell.execute(QString::fromLatin1(tool), {QStringLiteral("-c"), QStringLiteral("echo host")});
        EXPECT_EQ(shell.result(), QStringLiteral("Tool missing: ") + QLatin1String(tool) + QLatin1Char('\n'));
        EXPECT_EQ(shell.exitCode(), ShellProcess::kNotFound);
    }
    // A bare name is looked for in the root's tool folders only.
    EXPECT_EQ(ShellProcess::resolveTool(QStringLiteral("open")), root.path() + QStringLiteral("/usr/bin/open"));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("usr/sbin"))));
    QFile tool(root.filePath(QStringLiteral("usr/sbin/spctl")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\necho stand-in \"$@\"\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(ShellProcess::resolveTool(QStringLiteral("spctl")), tool.fileName());
    ShellProcess standIn;
    standIn.execute(QStringLiteral("/usr/sbin/spctl"), {QStringLiteral("-a")});
    EXPECT_EQ(standIn.result(), QStringLiteral("stand-in -a\n"));

    EXPECT_EQ(ShellProcess::hostPrograms(),
              (QStringList{QStringLiteral("/bin/bash"), QStringLiteral("xdg-open"), QStringLiteral("xdg-email")}));
    EXPECT_EQ(ShellProcess::resolveTool(QStringLiteral("/bin/bash")), QStringLiteral("/bin/bash"));
    ShellProcess bash;
    bash.execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("echo host")});
    EXPECT_EQ(bash.result(), QStringLiteral("host\n"));
    macos::setPlatformRoot({});
}
