#include "services/TWShell.h"

#include <QProcess>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "framework/ChildProcess.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"

TWShell::TWShell(bool useTask) {
    if (useTask)
        m_task = std::make_unique<QProcess>();
    else
        ShellRef.emplace();
}

TWShell::~TWShell() {
    if (m_task && m_task->state() != QProcess::NotRunning) {
        m_task->terminate();
        if (!m_task->waitForFinished(2000)) {
            m_task->kill();
            m_task->waitForFinished(-1);
        }
    }
}

bool TWShell::isRunning() const {
    if (ShellRef)
        return ShellRef->isRunning();
    if (m_task->state() != QProcess::NotRunning)
        m_task->waitForFinished(0);
    return m_task->state() != QProcess::NotRunning;
}

void TWShell::execute(const QString& path, const QStringList& arguments) {
    if (arguments.isEmpty()) {
        fw::systemLog(QStringLiteral("TWShell.execute unable to procedd as no arguments"));
        // Nothing runs, and nothing of an earlier run may pass for this one.
        lastCommand = path;
        if (ShellRef)
            ShellRef->fail(QStringLiteral("error: ") + path + QStringLiteral(" was not run: no arguments were given\n"));
        else if (m_task)
            m_task = std::make_unique<QProcess>();
        return;
    }

    if (m_timedOut && ShellRef) {
        // A stopped process stays stopped: the next run gets a fresh one
        // with the same settings.
        const QString folder = ShellRef->workingFolder;
        const qsizetype limit = ShellRef->outputLimit;
        ShellRef.emplace();
        ShellRef->workingFolder = folder;
        ShellRef->outputLimit = limit;
    }
    m_timedOut = false;
    m_tool = path;
    if (ShellRef) {
        ShellRef->mode = mode;
        if (mode != 0 || timeLimit <= 0) {
            ShellRef->execute(path, arguments);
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
                    ShellRef->stop();
                }
            });
            ShellRef->execute(path, arguments);
            {
                std::lock_guard guard(lock);
                finished = true;
            }
            ended.notify_one();
            watchdog.join();
        }
    } else {
        // Standard error stays the application's own, as a task leaves it.
        m_task->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_task->setProgram(ShellProcess::resolveTool(path));
        m_task->setArguments(arguments);
        // Ends with this program, as every tool it starts does.
        m_task->setChildProcessModifier([starter = ::getpid()] { fw::endWithStarter(starter); });
        m_task->start(QIODevice::ReadOnly);
        if (!m_task->waitForStarted(-1)) {
            lastCommand = path + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            throw fw::ObjCException(QStringLiteral("NSInvalidArgumentException"),
                                    QStringLiteral("launch path not accessible: ") + path);
        }
        // The process object reads the pipe while it waits, so a tool with
        // much output cannot block on a full pipe.
        if (mode == 0 && !m_task->waitForFinished(timeLimit > 0 ? timeLimit * 1000 : -1)) {
            m_timedOut = true;
            m_task->kill();
            m_task->waitForFinished(-1);
        }
    }
    lastCommand = path + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

QString TWShell::result() {
    const QString stopped = m_timedOut ? QStringLiteral("error: %1 did not finish within %2 seconds and was stopped.\n")
                                             .arg(m_tool)
                                             .arg(timeLimit)
                                       : QString();
    if (ShellRef)
        return ShellRef->result() + stopped;
    if (m_task->state() != QProcess::NotRunning)
        m_task->waitForFinished(-1); // the output ends when the tool closes it
    const QByteArray data = m_task->readAllStandardOutput();
    return (data.isEmpty() ? QString() : QString::fromUtf8(data)) + stopped;
}
