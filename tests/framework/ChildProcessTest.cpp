// How tools start: a tool ends with the program that started it, not with
// the thread that did.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <csignal>
#include <optional>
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
