#include "services/ShellProcess.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "framework/ChildProcess.h"
#include "framework/SafeFiles.h"
#include "framework/ToolProgress.h"
#include "macos/PlatformRoot.h"

// The pid of the running tool, cleared (under the mutex) before the
// process is reaped, so a stop never signals a reused pid.
struct ShellProcess::Running {
    std::mutex mutex;
    // Atomic as well: stopping threads read it while the starting thread
    // sets and clears it; the mutex keeps a kill and the reaping apart.
    std::atomic<qint64> pid{0};
    std::atomic<bool> stopped{false};
};

struct ShellProcess::Tool {
    fw::StartedTool started;
    bool reaped = false;
    bool outputEnded = false; // closed by the tool and whatever it started
    // Asynchronous runs: the output as it arrives, and the end (a timer
    // looks where the system gives no descriptor for it).
    std::unique_ptr<QSocketNotifier> outputNotifier;
    std::unique_ptr<QSocketNotifier> endNotifier;
    std::unique_ptr<QTimer> endPoll;

    void closeDescriptors() {
        fw::stopWatching(outputNotifier.release());
        fw::stopWatching(endNotifier.release());
        fw::stopWatching(endPoll.release());
        for (fw::UniqueFd* fd : {&started.endFd, &started.output, &started.errors, &started.input})
            fd->reset();
    }
    ~Tool() { closeDescriptors(); }
};

ShellProcess::ShellProcess() : m_running(std::make_shared<Running>()) {}

namespace {
thread_local std::shared_ptr<ShellProcess::StopGroup> currentGroup;
thread_local ShellProcess::ProgressFunction currentProgress;
// The work folders of progress reports in the temporary folder.
constexpr const char* kReportFolderPrefix = "crateloom-progress-";

void stopRunning(const std::shared_ptr<ShellProcess::Running>& running, int graceMs);
} // namespace

void ShellProcess::stop(int graceMs) { stopRunning(m_running, graceMs); }

void ShellProcess::removeAbandonedReports() {
    fw::removeAbandonedWorkFolders(QDir::tempPath(), QString::fromLatin1(kReportFolderPrefix));
}

std::shared_ptr<ShellProcess::StopGroup> ShellProcess::StopGroup::current() { return currentGroup; }

ShellProcess::StopGroup::Scope::Scope(std::shared_ptr<StopGroup> group) : m_previous(std::move(currentGroup)) {
    currentGroup = std::move(group);
}
ShellProcess::StopGroup::Scope::~Scope() { currentGroup = std::move(m_previous); }

ShellProcess::ProgressScope::ProgressScope(ProgressFunction function) : m_previous(std::move(currentProgress)) {
    currentProgress = std::move(function);
}
ShellProcess::ProgressScope::~ProgressScope() { currentProgress = std::move(m_previous); }

void ShellProcess::StopGroup::join(const std::shared_ptr<Running>& running) {
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_members, [](const std::weak_ptr<Running>& m) { return m.expired(); });
        m_members.push_back(running);
    }
    // A stop that came before the join still counts.
    if (m_stopped)
        running->stopped = true;
}

void ShellProcess::StopGroup::stop(int graceMs) {
    m_stopped = true;
    std::vector<std::shared_ptr<Running>> members;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& m : m_members)
            if (auto running = m.lock())
                members.push_back(std::move(running));
    }
    for (const auto& running : members)
        stopRunning(running, graceMs);
}

namespace {
void stopRunning(const std::shared_ptr<ShellProcess::Running>& running, int graceMs) {
    running->stopped = true;
    qint64 pid = 0;
    {
        // The pid is read under the mutex only: the starting thread clears
        // it when it reaps the tool.
        std::lock_guard lock(running->mutex);
        pid = running->pid;
        if (pid <= 0)
            return;
        ::kill(-pid_t(pid), SIGTERM);
    }
    std::thread([running, pid, graceMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
        std::lock_guard lock(running->mutex);
        if (running->pid == pid && pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
    }).detach();
}
} // namespace

bool ShellProcess::wasStopped() const { return m_running->stopped.load(); }

ShellProcess::~ShellProcess() {
    m_alive.reset();
    discardTool();
}

const QStringList& ShellProcess::hostPrograms() {
    static const QStringList programs{QStringLiteral("/bin/bash"), QStringLiteral("xdg-open"), QStringLiteral("xdg-email")};
    return programs;
}

bool ShellProcess::isHostProgram(const QString& toolPath) { return hostPrograms().contains(toolPath); }

QString ShellProcess::toolMissingMessage(const QString& toolPath) { return QStringLiteral("Tool missing: ") + toolPath; }

QString ShellProcess::resolveTool(const QString& toolPath) {
    if (isHostProgram(toolPath)) {
        if (toolPath.contains(QLatin1Char('/')))
            return toolPath;
        const QString found = QStandardPaths::findExecutable(toolPath);
        return found.isEmpty() ? toolPath : found;
    }
    if (toolPath.startsWith(QLatin1Char('/')))
        return macos::platformPath(toolPath);
    if (!toolPath.isEmpty() && !toolPath.contains(QLatin1Char('/'))) {
        QString first;
        for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
            const QString underRoot = macos::platformPath(QLatin1String(folder) + toolPath);
            if (QFileInfo(underRoot).isExecutable())
                return underRoot;
            if (first.isEmpty())
                first = underRoot;
        }
        // Where the stand-in would be; the run then reports it missing.
        return first;
    }
    return toolPath;
}

void ShellProcess::discardTool() {
    if (!m_tool)
        return;
    if (!m_tool->reaped) {
        ::kill(m_tool->started.pid, SIGKILL);
        {
            // Cleared before the reaping (see Running).
            std::lock_guard lock(m_running->mutex);
            m_running->pid = 0;
        }
        fw::waitForPid(m_tool->started.pid, nullptr);
    }
    m_tool.reset();
}

void ShellProcess::fail(const QString& message) {
    discardTool();
    m_output = message.toUtf8();
    m_exitCode = kNoExit;
    m_finished = true;
}

void ShellProcess::announceCompletion() const {
    if (mode == synchronous || !completed || m_announced)
        return;
    m_announced = true;
    // Posted, so that the owner may start the next run from the callback
    // and the ended process object is not deleted inside its own signal.
    QTimer::singleShot(0, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.lock() && completed)
            completed();
    });
}

void ShellProcess::keep(const QByteArray& bytes) const {
    if (outputLimit < 0)
        m_output += bytes;
    else if (m_output.size() < outputLimit)
        m_output += bytes.left(outputLimit - m_output.size());
}

void ShellProcess::execute(const QString& toolPath, const QStringList& arguments) {
    // A run replaced by the next one reports nothing any more.
    discardTool();
    struct AnnounceEarlyEnd {
        ShellProcess* self;
        ~AnnounceEarlyEnd() {
            // A run that never got going ends here; a running one reports
            // when it is reaped.
            if (self->m_finished)
                self->announceCompletion();
        }
    } announceEarlyEnd{this};
    m_announced = false;
    m_output.clear();
    m_exitCode = kNoExit;
    m_finished = false;
    m_started = false;

    const QString program = resolveTool(toolPath);
    // A stand-in that the platform root lacks is reported as missing rather
    // than started and reported as not found by the system.
    if (!isHostProgram(toolPath) && program.contains(QLatin1Char('/')) && !QFileInfo::exists(program)) {
        fail(toolMissingMessage(toolPath) + QLatin1Char('\n'));
        m_exitCode = kNotFound;
        return;
    }
    fw::ToolStart start;
    start.program = program;
    start.arguments = arguments;
    start.workingFolder = workingFolder;
    if (!errorsInOutput)
        start.errors = STDERR_FILENO;
    // A waiting caller that follows the tool's progress hands it a report
    // file, in a work folder of its own: what a killed program leaves goes
    // with the next report or the next start.
    std::unique_ptr<fw::WorkFolder> reportFolder;
    QString report;
    const ProgressFunction progress = mode == synchronous ? currentProgress : ProgressFunction();
    if (progress) {
        reportFolder = std::make_unique<fw::WorkFolder>(QDir::tempPath(), QString::fromLatin1(kReportFolderPrefix));
        const QString path = reportFolder->valid() ? reportFolder->filePath(QStringLiteral("progress")) : QString();
        if (!path.isEmpty() && QFile(path).open(QIODevice::WriteOnly)) {
            report = path;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(fw::ToolProgress::kEnvironmentName), report);
            start.environment = environment.toStringList();
        } else {
            reportFolder.reset();
        }
    }
    if (currentGroup)
        currentGroup->join(m_running);
    if (m_running->stopped) {
        fail(toolPath + QStringLiteral(": stopped\n"));
        return;
    }
    // Its own process group, so a stop reaches what the tool started too;
    // and it ends with this program, so a killed program leaves no tool
    // working on without it. The end comes with the starting thread's: an
    // asynchronous run belongs to a thread whose event loop outlives it.
    fw::Expected<fw::StartedTool> started = fw::startTool(start);
    if (!started) {
        // Report the tool as a shell would: the message in the output and a
        // non-zero exit code.
        const QFileInfo info(program);
        const bool found = program.contains(QLatin1Char('/')) ? info.exists() : false;
        const QString why = found ? QStringLiteral("Permission denied") : QStringLiteral("No such file or directory");
        m_output = (toolPath + QStringLiteral(": ") + why + QLatin1Char('\n')).toUtf8();
        m_exitCode = found ? kNotExecutable : kNotFound;
        m_finished = true;
        return;
    }
    m_tool = std::make_unique<Tool>();
    m_tool->started = std::move(*started);
    m_started = true;
    {
        std::lock_guard lock(m_running->mutex);
        m_running->pid = m_tool->started.pid;
    }
    if (m_running->stopped)
        ::kill(-m_tool->started.pid, SIGTERM);
    // A thread without an event loop of Qt's (a std::thread asking with
    // limits) can't have its notifiers: it polls the run itself
    // (isRunning, result), which drains and reaps as the notifiers would.
    if (mode != synchronous && !QAbstractEventDispatcher::instance()) {
        collect();
        return;
    }
    if (mode != synchronous) {
        // Drained as it arrives, so a talkative tool is bounded by outputLimit.
        m_tool->outputNotifier = std::make_unique<QSocketNotifier>(m_tool->started.output.get(), QSocketNotifier::Read);
        QObject::connect(m_tool->outputNotifier.get(), &QSocketNotifier::activated, m_tool->outputNotifier.get(), [this] { drain(); });
        const auto ended = [this] { reapWhenEnded(); };
        if (m_tool->started.endFd.valid()) {
            m_tool->endNotifier = std::make_unique<QSocketNotifier>(m_tool->started.endFd.get(), QSocketNotifier::Read);
            QObject::connect(m_tool->endNotifier.get(), &QSocketNotifier::activated, m_tool->endNotifier.get(), ended);
        } else {
            m_tool->endPoll = std::make_unique<QTimer>();
            QObject::connect(m_tool->endPoll.get(), &QTimer::timeout, m_tool->endPoll.get(), ended);
            m_tool->endPoll->start(50);
        }
        collect();
        return;
    }
    waitForEnd(progress, report);
}

void ShellProcess::waitForEnd() { waitForEnd({}, QString()); }

void ShellProcess::waitForEnd(const ProgressFunction& progress, const QString& reportFile) {
    // Reads the output meanwhile so the tool is never held up by a full
    // pipe, and hears its progress every tenth of a second.
    QDeadlineTimer nextReading(100);
    const bool hasReport = progress && !reportFile.isEmpty();
    while (!reapWhenEnded()) {
        const bool endHasDescriptor = m_tool->started.endFd.valid();
        // Without a descriptor for the end, a look every 50 ms.
        int timeout = endHasDescriptor ? -1 : 50;
        if (hasReport)
            timeout = int(std::clamp<qint64>(nextReading.remainingTime(), 1, endHasDescriptor ? 100 : 50));
        pollRun(timeout);
        drain();
        if (hasReport && nextReading.hasExpired()) {
            if (const auto reading = fw::readToolProgress(reportFile))
                progress(reading->done, reading->total);
            nextReading.setRemainingTime(100);
        }
    }
    if (hasReport)
        if (const auto reading = fw::readToolProgress(reportFile))
            progress(reading->done, reading->total);
}

void ShellProcess::waitAWhile(int ms) const {
    if (!m_tool || m_finished)
        return;
    pollRun(std::max(ms, 0));
    collect();
}

void ShellProcess::pollRun(int timeout) const {
    // Without a descriptor for the end, only the output can cut the wait short.
    pollfd watched[2] = {{m_tool->outputEnded ? -1 : m_tool->started.output.get(), POLLIN, 0},
                         {m_tool->started.endFd.valid() ? m_tool->started.endFd.get() : -1, POLLIN, 0}};
    ::poll(watched, 2, timeout);
}

void ShellProcess::drain() const {
    if (!m_tool || !m_tool->started.output.valid())
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = fw::readSome(m_tool->started.output.get(), buffer, sizeof buffer);
        if (got > 0) {
            keep(QByteArray(buffer, qsizetype(got)));
            continue;
        }
        if (got == 0) {
            // Nothing more to hear, though the tool may still run.
            m_tool->outputEnded = true;
            if (m_tool->outputNotifier)
                m_tool->outputNotifier->setEnabled(false);
        }
        return;
    }
}

bool ShellProcess::reapWhenEnded() const {
    if (!m_tool || m_tool->reaped)
        return true;
    const pid_t pid = m_tool->started.pid;
    siginfo_t info{};
    const int looked = fw::waitForId(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == 0)
        return false;
    {
        // Cleared before the reaping (see Running).
        std::lock_guard lock(m_running->mutex);
        m_running->pid = 0;
    }
    int status = 0;
    const pid_t reaped = fw::waitForPid(pid, &status);
    // What is in the pipe now is all the tool said; a process it left
    // behind that still holds the pipe is not waited for.
    drain();
    m_tool->reaped = true;
    m_tool->closeDescriptors();
    m_finished = true;
    m_exitCode = reaped == pid && WIFEXITED(status) && !m_running->stopped ? WEXITSTATUS(status) : kNoExit;
    announceCompletion();
    return true;
}

void ShellProcess::collect() const {
    if (!m_tool || m_finished)
        return;
    drain();
    reapWhenEnded();
}

QString ShellProcess::result() const {
    collect();
    return QString::fromUtf8(m_output);
}

int ShellProcess::exitCode() const {
    collect();
    return m_exitCode;
}

bool ShellProcess::isRunning() const {
    collect();
    return !m_finished;
}
