#include "framework/ChildProcess.h"

#include "framework/SafeFiles.h"

#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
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

// What the child needs, made before the fork: the child may not allocate.
struct ChildSetup {
    QByteArray program;
    std::vector<QByteArray> argumentBytes;
    std::vector<char*> argv;
    std::vector<QByteArray> environmentBytes;
    std::vector<char*> envp; // empty: the starter's environment
    QByteArray folder;       // empty: the starter's

    // 0, or the errno of a program that is on no PATH folder.
    int prepare(const ToolStart& start) {
        QString path = start.program;
        if (!path.contains(QLatin1Char('/'))) {
            path = QStandardPaths::findExecutable(start.program);
            if (path.isEmpty())
                return ENOENT;
        }
        program = QFile::encodeName(path);
        argumentBytes.push_back(program);
        for (const QString& argument : start.arguments)
            argumentBytes.push_back(QFile::encodeName(argument));
        for (QByteArray& bytes : argumentBytes)
            argv.push_back(bytes.data());
        argv.push_back(nullptr);
        for (const QString& entry : start.environment)
            environmentBytes.push_back(entry.toLocal8Bit());
        for (QByteArray& bytes : environmentBytes)
            envp.push_back(bytes.data());
        if (!envp.empty())
            envp.push_back(nullptr);
        folder = QFile::encodeName(start.workingFolder);
        return 0;
    }
};

// The child's standard descriptors as the starter holds them, none of them
// 0, 1 or 2 (placing one must not overwrite another); errors -1: a copy of
// the output.
struct ChildDescriptors {
    int input = -1;
    int output = -1;
    int errors = -1;
    int report = -1;
};

[[noreturn]] void execInChild(const ChildSetup& setup, const ChildDescriptors& fds) noexcept {
    if (!placeInChild(fds.input, STDIN_FILENO) || !placeInChild(fds.output, STDOUT_FILENO) ||
        !placeInChild(fds.errors < 0 ? STDOUT_FILENO : fds.errors, STDERR_FILENO))
        failInChild(fds.report, errno);
    if (!setup.folder.isEmpty() && ::chdir(setup.folder.constData()) != 0)
        failInChild(fds.report, errno);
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
    char* const* envp = setup.envp.empty() ? environ : const_cast<char* const*>(setup.envp.data());
    ::execve(setup.program.constData(), const_cast<char* const*>(setup.argv.data()), envp);
    failInChild(fds.report, errno);
}

// A pipe whose ends are close-on-exec and above the standard three.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    for (UniqueFd* end : {&readEnd, &writeEnd})
        if (end->get() <= STDERR_FILENO)
            end->reset(::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    return readEnd.valid() && writeEnd.valid();
}

// The child's copy of a descriptor of the starter's, above the standard three.
UniqueFd copyForChild(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)); }

QString startFailure(const QString& program, int error) {
    return program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// How the child is made. A child that only places its descriptors and
// execs runs on the starter's own memory until its exec (vfork): a copy of
// the page tables of a large program costs 2 ms and more a start, and every
// page the program's threads write before the exec would be copied again.
// Such a child makes only system calls and reads what was prepared before
// it; it never returns, and no handler of the starter's can run in it (every
// signal is blocked until the defaults are back). A child that does more
// (forks again, as a detached start does) gets a copy of its own.
enum class ChildMemory { Copied, Shared };

// Forks with every signal blocked, so that no handler of the starter's runs
// in the child before it has put the defaults back; the starter's mask is
// back when this returns in the starter.
pid_t forkHere(const std::function<void()>& child, ChildMemory memory) {
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = memory == ChildMemory::Shared ? ::vfork() : ::fork();
    if (pid == 0)
        child();
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = forkError;
    return pid;
}

// The system ends a child (PR_SET_PDEATHSIG) when the thread that forked it
// ends, not the process: a tool started from a pool's worker would die with
// the worker when the pool retires it. So a thread other than the
// program's first forks through this one, which lasts until the program
// ends; the caller waits for the fork, whose child still runs the caller's
// code on its copy of the caller's memory.
class LastingForker {
public:
    static LastingForker& shared() {
        static LastingForker forker;
        return forker;
    }
    ~LastingForker() {
        {
            const std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The pid, and errno as the fork left it; forks here once the program
    // is ending and this thread has gone.
    pid_t fork(const std::function<void()>& child, ChildMemory memory) {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable() && !m_ending) {
            try {
                m_thread = std::thread([this] { serve(); });
            } catch (const std::system_error&) {
            }
        }
        if (!m_thread.joinable() || m_ending) {
            lock.unlock();
            return forkHere(child, memory);
        }
        Job job{&child, memory};
        m_waiting.wait(lock, [this] { return m_job == nullptr; });
        m_job = &job;
        m_wake.notify_all();
        m_waiting.wait(lock, [&job] { return job.done; });
        errno = job.error;
        return job.pid;
    }

private:
    struct Job {
        const std::function<void()>* child;
        ChildMemory memory;
        pid_t pid = -1;
        int error = 0;
        bool done = false;
    };
    void serve() {
        // Named, for a look at the program's threads: it is the one that
        // stays for good once a tool was started from another thread.
        ::pthread_setname_np(::pthread_self(), kToolStarterThreadName);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_job != nullptr || m_ending; });
            if (!m_job)
                return;
            Job* job = std::exchange(m_job, nullptr);
            job->pid = forkHere(*job->child, job->memory);
            job->error = errno;
            job->done = true;
            m_waiting.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;    // a job for the thread, or the end
    std::condition_variable m_waiting; // a job done, or room for the next
    Job* m_job = nullptr;
    bool m_ending = false;
    std::thread m_thread;
};

template <typename Child>
pid_t forkInto(ChildMemory memory, Child child) {
    const std::function<void()> run = child;
    // The program's first thread lasts as long as the program.
    if (::gettid() == ::getpid())
        return forkHere(run, memory);
    return LastingForker::shared().fork(run, memory);
}

// What the child wrote to the report pipe before its exec: 0 once the pipe
// closed without a word (the exec worked), or the errno of what failed.
int readReport(UniqueFd& report) {
    int childError = 0;
    const ssize_t got = readFully(report.get(), reinterpret_cast<char*>(&childError), sizeof childError);
    report.reset();
    return got == ssize_t(sizeof childError) ? childError : 0;
}

} // namespace

Expected<StartedTool> startTool(const ToolStart& start) {
    ChildSetup setup;
    if (const int error = setup.prepare(start))
        return failure(error, startFailure(start.program, error));
    UniqueFd inputRead, inputWrite, outputRead, outputWrite, errorsRead, errorsWrite, reportRead, reportWrite;
    bool made = makePipe(inputRead, inputWrite) && makePipe(reportRead, reportWrite);
    if (start.output == ToolStart::kPipe)
        made = made && makePipe(outputRead, outputWrite);
    else
        made = made && (outputWrite = copyForChild(start.output)).valid();
    if (start.errors == ToolStart::kPipe)
        made = made && makePipe(errorsRead, errorsWrite);
    else if (start.errors != ToolStart::kIntoOutput)
        made = made && (errorsWrite = copyForChild(start.errors)).valid();
    if (!made) {
        const int error = errno;
        return failure(error, startFailure(start.program, error));
    }
    ChildDescriptors fds{inputRead.get(), outputWrite.get(), errorsWrite.get(), reportWrite.get()};
    const pid_t starter = ::getpid();
    const pid_t pid = forkInto(ChildMemory::Shared, [&] {
        if (start.ownGroup)
            ::setpgid(0, 0);
        endWithStarter(starter);
        execInChild(setup, fds);
    });
    if (pid < 0) {
        const int error = errno;
        return failure(error, startFailure(start.program, error));
    }
    // Also from here, so a signal to the group reaches it however soon.
    if (start.ownGroup)
        ::setpgid(pid, pid);
    inputRead.reset();
    outputWrite.reset();
    errorsWrite.reset();
    reportWrite.reset();
    if (const int childError = readReport(reportRead)) {
        waitForPid(pid, nullptr);
        return failure(childError, startFailure(start.program, childError));
    }
    StartedTool tool;
    tool.pid = pid;
    tool.endFd.reset(int(::syscall(SYS_pidfd_open, pid, 0))); // close-on-exec as made
    for (UniqueFd* pipe : {&outputRead, &errorsRead})
        if (pipe->valid())
            ::fcntl(pipe->get(), F_SETFL, ::fcntl(pipe->get(), F_GETFL) | O_NONBLOCK);
    tool.output = std::move(outputRead);
    tool.errors = std::move(errorsRead);
    tool.input = std::move(inputWrite);
    return tool;
}

Expected<void> startDetached(const ToolStart& start) {
    ChildSetup setup;
    if (const int error = setup.prepare(start))
        return failure(error, startFailure(start.program, error));
    UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC)), reportRead, reportWrite;
    // A starter without an output of its own gives the program none either.
    const auto copyOrNothing = [](int fd) {
        UniqueFd copy = copyForChild(fd);
        if (!copy.valid())
            copy.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        return copy;
    };
    UniqueFd output = copyOrNothing(start.output == ToolStart::kPipe ? STDOUT_FILENO : start.output);
    UniqueFd errors;
    if (start.errors != ToolStart::kIntoOutput)
        errors = copyOrNothing(start.errors == ToolStart::kPipe ? STDERR_FILENO : start.errors);
    if (!input.valid() || !output.valid() || (start.errors != ToolStart::kIntoOutput && !errors.valid()) ||
        !makePipe(reportRead, reportWrite)) {
        const int error = errno;
        return failure(error, startFailure(start.program, error));
    }
    ChildDescriptors fds{input.get(), output.get(), errors.get(), reportWrite.get()};
    // Two forks: the program's parent ends at once, so the system, not this
    // process, reaps the program.
    const pid_t parent = forkInto(ChildMemory::Copied, [&] {
        ::setsid();
        const pid_t program = ::fork();
        if (program < 0)
            failInChild(fds.report, errno);
        if (program > 0)
            ::_exit(0);
        execInChild(setup, fds);
    });
    if (parent < 0) {
        const int error = errno;
        return failure(error, startFailure(start.program, error));
    }
    reportWrite.reset();
    const int childError = readReport(reportRead);
    waitForPid(parent, nullptr);
    if (childError)
        return failure(childError, startFailure(start.program, childError));
    return {};
}

void stopWatching(QObject* watcher) {
    if (!watcher)
        return;
    if (auto* notifier = qobject_cast<QSocketNotifier*>(watcher))
        notifier->setEnabled(false);
    else if (auto* timer = qobject_cast<QTimer*>(watcher))
        timer->stop();
    watcher->deleteLater();
}

bool writeToTool(int input, const QByteArray& bytes) {
    if (input < 0)
        return false;
    // Blocked on this thread while it writes; one raised here is taken back.
    sigset_t pipeSignal, previous, pending;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::sigpending(&pending);
    const bool pendingBefore = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const int error = writeFully(input, bytes.constData(), size_t(bytes.size())) ? 0 : errno;
    if (error == EPIPE && !pendingBefore) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error == 0;
}

Expected<ToolRun> runTool(const ToolStart& start) {
    Expected<StartedTool> started = startTool(start);
    if (!started)
        return failure(started.error());
    StartedTool& tool = *started;
    tool.input.reset();
    ToolRun run;
    struct Pipe {
        int fd;
        QByteArray& into;
        bool ended;
    } pipes[2] = {{tool.output.get(), run.output, !tool.output.valid()}, {tool.errors.get(), run.errors, !tool.errors.valid()}};
    const auto drain = [&] {
        char buffer[65536];
        for (Pipe& pipe : pipes)
            while (!pipe.ended) {
                const ssize_t got = readSome(pipe.fd, buffer, sizeof buffer);
                if (got > 0)
                    pipe.into.append(buffer, qsizetype(got));
                else if (got == 0)
                    pipe.ended = true;
                else
                    break;
            }
    };
    for (;;) {
        siginfo_t info{};
        waitForId(P_PID, id_t(tool.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (info.si_pid != 0)
            break;
        pollfd watched[3] = {{pipes[0].ended ? -1 : pipes[0].fd, POLLIN, 0},
                             {pipes[1].ended ? -1 : pipes[1].fd, POLLIN, 0},
                             {tool.endFd.get(), POLLIN, 0}};
        ::poll(watched, 3, tool.endFd.valid() ? -1 : 50);
        drain();
    }
    int status = 0;
    const pid_t reaped = waitForPid(tool.pid, &status);
    drain();
    run.exitedNormally = reaped == tool.pid && WIFEXITED(status);
    run.exitCode = run.exitedNormally ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace fw
