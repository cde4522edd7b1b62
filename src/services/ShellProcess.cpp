#include "services/ShellProcess.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "framework/ChildProcess.h"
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

ShellProcess::ShellProcess() : m_running(std::make_shared<Running>()) {}

namespace {
thread_local std::shared_ptr<ShellProcess::StopGroup> currentGroup;
thread_local ShellProcess::ProgressFunction currentProgress;

void stopRunning(const std::shared_ptr<ShellProcess::Running>& running, int graceMs);
} // namespace

void ShellProcess::stop(int graceMs) { stopRunning(m_running, graceMs); }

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
    if (m_process)
        m_process->disconnect();
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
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

void ShellProcess::fail(const QString& message) {
    m_process.reset();
    m_output = message.toUtf8();
    m_exitCode = kNoExit;
    m_finished = true;
}

void ShellProcess::announceCompletion() {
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
    if (m_process) {
        // A run replaced by the next one reports nothing any more.
        m_process->disconnect();
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(-1);
        }
    }
    struct AnnounceEarlyEnd {
        ShellProcess* self;
        ~AnnounceEarlyEnd() {
            // A run that never got going ends here; a running one reports
            // from its finished signal.
            if (self->m_finished)
                self->announceCompletion();
        }
    } announceEarlyEnd{this};
    m_announced = false;
    m_process = std::make_unique<QProcess>();
    m_output.clear();
    m_exitCode = kNoExit;
    m_finished = false;

    const QString program = resolveTool(toolPath);
    // A stand-in that the platform root lacks is reported as missing rather
    // than started and reported as not found by the system.
    if (!isHostProgram(toolPath) && program.contains(QLatin1Char('/')) && !QFileInfo::exists(program)) {
        fail(toolMissingMessage(toolPath) + QLatin1Char('\n'));
        m_exitCode = kNotFound;
        return;
    }
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    if (!workingFolder.isEmpty())
        m_process->setWorkingDirectory(workingFolder);
    // A waiting caller that follows the tool's progress hands it a report file.
    std::unique_ptr<QTemporaryFile> report;
    const ProgressFunction progress = mode == synchronous ? currentProgress : ProgressFunction();
    if (progress) {
        report = std::make_unique<QTemporaryFile>();
        if (report->open()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(fw::ToolProgress::kEnvironmentName), report->fileName());
            m_process->setProcessEnvironment(environment);
        } else {
            report.reset();
        }
    }
    if (currentGroup)
        currentGroup->join(m_running);
    if (m_running->stopped) {
        fail(toolPath + QStringLiteral(": stopped\n"));
        return;
    }
    // Cleared before the process object reaps the tool (see Running).
    QObject::connect(m_process.get(), &QProcess::stateChanged, m_process.get(), [running = m_running](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning) {
            std::lock_guard lock(running->mutex);
            running->pid = 0;
        }
    }, Qt::DirectConnection);
    if (mode != synchronous) {
        // Drained as it arrives, so a talkative tool is bounded by outputLimit.
        QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(), [this] { keep(m_process->readAll()); });
        QObject::connect(m_process.get(), &QProcess::finished, m_process.get(), [this] {
            collect();
            announceCompletion();
        });
    }
    // Its own process group, so a stop reaches what the tool started too;
    // and it ends with this program, so a killed program leaves no tool
    // working on without it. The end comes with the starting thread's: an
    // asynchronous run belongs to a thread whose event loop outlives it.
    m_process->setChildProcessModifier([starter = ::getpid()] {
        ::setpgid(0, 0);
        fw::endWithStarter(starter);
    });
    m_process->start(QIODevice::ReadOnly);
    {
        std::lock_guard lock(m_running->mutex);
        m_running->pid = m_process->processId();
    }
    if (m_running->stopped && m_running->pid > 0)
        ::kill(-pid_t(m_running->pid), SIGTERM);
    if (!m_process->waitForStarted(-1)) {
        // Report the tool as a shell would: the message in the output and a
        // non-zero exit code.
        const QFileInfo info(program);
        const bool found = program.contains(QLatin1Char('/')) ? info.exists() : false;
        const QString why = found ? QStringLiteral("Permission denied") : QStringLiteral("No such file or directory");
        m_output = (toolPath + QStringLiteral(": ") + why + QLatin1Char('\n')).toUtf8();
        m_exitCode = found ? kNotExecutable : kNotFound;
        m_finished = true;
        m_process.reset();
        return;
    }
    if (mode == synchronous && report) {
        while (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(100))
            if (const auto reading = fw::readToolProgress(report->fileName()))
                progress(reading->done, reading->total);
        if (const auto reading = fw::readToolProgress(report->fileName()))
            progress(reading->done, reading->total);
    } else if (mode == synchronous) {
        m_process->waitForFinished(-1);
    }
    collect();
}

void ShellProcess::collect() const {
    if (!m_process)
        return;
    if (!m_finished && m_process->state() != QProcess::NotRunning)
        m_process->waitForFinished(0); // lets the process object notice an exit
    keep(m_process->readAll());
    if (!m_finished && m_process->state() == QProcess::NotRunning) {
        keep(m_process->readAll());
        m_finished = true;
        m_exitCode = m_process->exitStatus() == QProcess::NormalExit && !m_running->stopped ? m_process->exitCode() : kNoExit;
        std::lock_guard lock(m_running->mutex);
        m_running->pid = 0;
    }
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
