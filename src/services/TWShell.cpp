#include "services/TWShell.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/Exceptions.h"
#include "framework/SystemLog.h"

namespace {

std::unique_ptr<ShellProcess> taskProcess() {
    auto task = std::make_unique<ShellProcess>();
    // Standard error stays the application's own, as a task leaves it.
    task->errorsInOutput = false;
    return task;
}

} // namespace

TWShell::TWShell(bool useTask) {
    if (useTask)
        m_task = taskProcess();
    else
        ShellRef.emplace();
}

TWShell::~TWShell() {
    // A task still running is asked to end, then killed after two seconds.
    if (m_task && m_task->isRunning()) {
        m_task->stop(2000);
        m_task->waitForEnd();
    }
}

ShellProcess& TWShell::process() { return ShellRef ? *ShellRef : *m_task; }

bool TWShell::isRunning() const { return ShellRef ? ShellRef->isRunning() : m_task->isRunning(); }

void TWShell::execute(const QString& path, const QStringList& arguments) {
    if (arguments.isEmpty()) {
        fw::systemLog(QStringLiteral("TWShell.execute unable to procedd as no arguments"));
        // Nothing runs, and nothing of an earlier run may pass for this one.
        lastCommand = path;
        if (ShellRef)
            ShellRef->fail(QStringLiteral("error: ") + path + QStringLiteral(" was not run: no arguments were given\n"));
        else
            m_task->fail(QString());
        return;
    }

    if (m_timedOut) {
        // A stopped process stays stopped: the next run gets a fresh one
        // with the same settings.
        const QString folder = process().workingFolder;
        const qsizetype limit = process().outputLimit;
        if (ShellRef)
            ShellRef.emplace();
        else
            m_task = taskProcess();
        process().workingFolder = folder;
        process().outputLimit = limit;
    }
    m_timedOut = false;
    m_taskResultRead = false;
    m_tool = path;
    ShellProcess& shell = process();
    shell.mode = mode;
    if (mode != 0 || timeLimit <= 0) {
        shell.execute(path, arguments);
    } else {
        // A watchdog stops a tool that hangs; it is told when the run
        // ends and joined, so it never outlives the call.
        std::mutex lock;
        std::condition_variable ended;
        bool finished = false;
        std::thread watchdog([&] {
            std::unique_lock guard(lock);
            if (!ended.wait_for(guard, std::chrono::seconds(timeLimit), [&] { return finished; })) {
                m_timedOut = true;
                shell.stop();
            }
        });
        shell.execute(path, arguments);
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        ended.notify_one();
        watchdog.join();
    }
    lastCommand = path + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (m_task && !m_task->toolStarted() && !m_task->wasStopped())
        throw fw::ObjCException(QStringLiteral("NSInvalidArgumentException"),
                                QStringLiteral("launch path not accessible: ") + path);
}

QString TWShell::result() {
    const QString stopped = m_timedOut ? QStringLiteral("error: %1 did not finish within %2 seconds and was stopped.\n")
                                             .arg(m_tool)
                                             .arg(timeLimit)
                                       : QString();
    if (ShellRef)
        return ShellRef->result() + stopped;
    // The output ends when the tool closes it.
    m_task->waitForEnd();
    const QString output = m_taskResultRead ? QString() : m_task->result();
    m_taskResultRead = true;
    return output + stopped;
}
