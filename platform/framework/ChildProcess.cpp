#include "framework/ChildProcess.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fw {

void endWithStarter(pid_t starter) noexcept {
    // SIGKILL rather than a signal a tool might catch or ignore: what a tool
    // writes goes through the atomic save, which a kill leaves untorn.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A starter that died before the line above sent nothing; the child has
    // been handed to another parent by then.
    if (::getppid() != starter)
        ::_exit(127);
}

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void failInChild(int report, int error) noexcept {
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// fd onto target, without the close-on-exec mark (dup2 onto itself keeps it).
bool placeInChild(int fd, int target) noexcept {
    if (fd == target)
        return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

[[noreturn]] void runInChild(pid_t starter, const char* program, char* const* argv, char* const* envp, const char* folder,
                             int input, int output, bool mergeErrors, int report) noexcept {
    ::setpgid(0, 0);
    endWithStarter(starter);
    if (!placeInChild(input, STDIN_FILENO) || !placeInChild(output, STDOUT_FILENO) ||
        (mergeErrors && !placeInChild(output, STDERR_FILENO)))
        failInChild(report, errno);
    if (folder && ::chdir(folder) != 0)
        failInChild(report, errno);
    // Nothing of the starter's but the three: every other descriptor closes
    // at the exec (the report pipe too, which tells the starter it worked).
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
        for (int fd = 3; fd < 4096; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A handler of the starter's would run here, in a copy of it; after
    // the exec the tool starts with the defaults.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_DFL)
            continue;
        if (current.sa_handler != SIG_IGN || signal == SIGPIPE)
            ::sigaction(signal, &defaultAction, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp ? envp : environ);
    failInChild(report, errno);
}

QString startFailure(const QString& program, int error) {
    return program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

Expected<StartedTool> startTool(const ToolStart& start) {
    // Everything the child needs is made here: it may not allocate.
    QString path = start.program;
    if (!path.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(start.program);
        if (path.isEmpty())
            return failure(ENOENT, startFailure(start.program, ENOENT));
    }
    const QByteArray program = QFile::encodeName(path);
    std::vector<QByteArray> argumentBytes{program};
    for (const QString& argument : start.arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : start.environment)
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(start.workingFolder);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* pipe : {input, output, report}) {
            closeQuietly(pipe[0]);
            closeQuietly(pipe[1]);
        }
    };
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        closeAll();
        return failure(error, startFailure(start.program, error));
    }

    // No handler of the starter's runs in the child before it has put the
    // defaults back.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t starter = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        runInChild(starter, program.constData(), argv.data(), start.environment.isEmpty() ? nullptr : envp.data(),
                   start.workingFolder.isEmpty() ? nullptr : folder.constData(), input[0], output[1], start.mergeErrors,
                   report[1]);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        closeAll();
        return failure(forkError, startFailure(start.program, forkError));
    }
    // Also from here, so a signal to the group reaches it however soon.
    ::setpgid(pid, pid);
    closeQuietly(input[0]);
    closeQuietly(output[1]);
    closeQuietly(report[1]);
    int childError = 0;
    ssize_t got;
    while ((got = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    closeQuietly(report[0]);
    if (got == ssize_t(sizeof childError)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeAll();
        return failure(childError, startFailure(start.program, childError));
    }
    StartedTool tool;
    tool.pid = pid;
    tool.endFd = int(::syscall(SYS_pidfd_open, pid, 0)); // close-on-exec as made
    tool.output = output[0];
    ::fcntl(tool.output, F_SETFL, ::fcntl(tool.output, F_GETFL) | O_NONBLOCK);
    tool.input = input[1];
    return tool;
}

Expected<ToolRun> runTool(const ToolStart& start) {
    Expected<StartedTool> started = startTool(start);
    if (!started)
        return failure(started.error());
    StartedTool& tool = *started;
    ToolRun run;
    bool outputEnded = false;
    const auto drain = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(tool.output, buffer, sizeof buffer);
            if (got > 0)
                run.output.append(buffer, qsizetype(got));
            else if (got < 0 && errno == EINTR)
                continue;
            else {
                outputEnded = outputEnded || got == 0;
                return;
            }
        }
    };
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(tool.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == EINTR)
            continue;
        if (info.si_pid != 0)
            break;
        pollfd watched[2] = {{outputEnded ? -1 : tool.output, POLLIN, 0}, {tool.endFd, POLLIN, 0}};
        ::poll(watched, 2, tool.endFd >= 0 ? -1 : 50);
        drain();
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(tool.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    drain();
    for (int fd : {tool.endFd, tool.output, tool.input})
        if (fd >= 0)
            ::close(fd);
    run.exitedNormally = reaped == tool.pid && WIFEXITED(status);
    run.exitCode = run.exitedNormally ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace fw
