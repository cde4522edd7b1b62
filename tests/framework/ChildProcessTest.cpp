// How tools start: a tool ends with the program that started it, not with
// the thread that did.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/ChildProcess.h"

namespace {

// The status of pid once it has ended, waiting up to timeoutMs.
std::optional<int> endedStatus(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        ::usleep(10000);
    }
    return std::nullopt;
}

} // namespace

// A pool retires its worker while the tool the worker started still runs:
// the tool goes on to its own end.
TEST(ChildProcess, AToolOutlivesTheShortLivedThreadThatStartedIt) {
    fw::ToolStart start;
    start.program = QStringLiteral("/bin/sh");
    start.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 0.5; exit 7")};
    pid_t pid = -1;
    std::thread worker([&] {
        fw::Expected<fw::StartedTool> started = fw::startTool(start);
        ASSERT_TRUE(started);
        pid = started->pid;
        started->endFd.reset();
        started->input.reset();
    });
    worker.join();
    ASSERT_GT(pid, 0);
    const std::optional<int> status = endedStatus(pid, 30000);
    ASSERT_TRUE(status.has_value()) << "the tool never ended";
    EXPECT_FALSE(WIFSIGNALED(*status)) << "killed by signal " << WTERMSIG(*status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 7);
}

// Started from the program's first thread too, and from several threads at
// once: each tool runs to its end and none is lost.
TEST(ChildProcess, ToolsStartedFromManyThreadsAtOnceAllRunToTheirEnd) {
    fw::ToolStart start;
    start.program = QStringLiteral("/bin/sh");
    start.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 0.2; exit 3")};
    std::vector<pid_t> pids(9, -1);
    std::vector<std::thread> workers;
    for (size_t i = 1; i < pids.size(); ++i)
        workers.emplace_back([&, i] {
            if (fw::Expected<fw::StartedTool> started = fw::startTool(start))
                pids[i] = started->pid;
        });
    if (fw::Expected<fw::StartedTool> started = fw::startTool(start))
        pids[0] = started->pid;
    for (std::thread& worker : workers)
        worker.join();
    for (const pid_t pid : pids) {
        ASSERT_GT(pid, 0);
        const std::optional<int> status = endedStatus(pid, 30000);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << "status " << *status;
    }
}

namespace {
volatile sig_atomic_t g_usr1Seen = 0;
} // namespace

// The child runs on the starter's memory until its exec: what fails before
// the exec still comes back as the start's error, and what the child puts
// back for the tool (the default signal actions, an empty mask) stays the
// tool's, while the starter keeps its own handler and mask.
TEST(ChildProcess, AStartThatFailsBeforeTheExecSaysWhyAndTheStarterKeepsItsOwnState) {
    const QString folder = QStringLiteral("/tmp/crateloom-child-%1").arg(::getpid());
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    const QString notExecutable = folder + QStringLiteral("/plain");
    {
        QFile f(notExecutable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
    }
    struct sigaction handler {};
    handler.sa_handler = [](int) { g_usr1Seen = 1; };
    ::sigemptyset(&handler.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before), 0);

    struct Case {
        QString program;
        QString workingFolder;
        int code;
    } const cases[] = {
        {notExecutable, QString(), EACCES},
        {QStringLiteral("/bin/sh"), folder + QStringLiteral("/missing"), ENOENT},
        {folder + QStringLiteral("/missing"), QString(), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        fw::ToolStart start;
        start.program = c.program;
        start.workingFolder = c.workingFolder;
        const fw::Expected<fw::StartedTool> started = fw::startTool(start);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
        EXPECT_TRUE(started.error().message.startsWith(c.program + QStringLiteral(": "))) << started.error().message.toStdString();
    }

    // The tool gets the default action: the signal it sends itself ends it.
    fw::ToolStart start;
    start.program = QStringLiteral("/bin/sh");
    start.arguments = {QStringLiteral("-c"), QStringLiteral("kill -USR1 $$; sleep 5")};
    fw::Expected<fw::StartedTool> started = fw::startTool(start);
    ASSERT_TRUE(started);
    const std::optional<int> status = endedStatus(started->pid, 30000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGUSR1) << "status " << *status;

    // The starter's handler is still its own, its mask unchanged.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, handler.sa_handler);
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(::sigismember(&mask, SIGUSR1), 0);
    ::raise(SIGUSR1);
    EXPECT_EQ(g_usr1Seen, 1);

    ::sigaction(SIGUSR1, &before, nullptr);
    QFile::remove(notExecutable);
    ::rmdir(QFile::encodeName(folder).constData());
}
