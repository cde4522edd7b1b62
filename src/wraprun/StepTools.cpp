#include "wraprun/StepTools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <dirent.h>
#include <string_view>

#include "macos/PlatformRoot.h"
#include "macos/Workspace.h"
#include "services/ShellProcess.h"

namespace wraprun {

QString toolMissing(const QString& macPath) { return QStringLiteral("Tool missing: ") + macPath; }

bool toolPresent(const QString& macPath) { return QFileInfo(macos::platformPath(macPath)).isFile(); }

namespace {
thread_local int tlTimeoutMs = -1;          // -1: no limit
thread_local qsizetype tlMaxOutput = -1;    // -1: no limit
} // namespace

ToolLimitScope::ToolLimitScope(int timeoutMs, qsizetype maxOutputBytes)
    : m_previousTimeout(tlTimeoutMs), m_previousMax(tlMaxOutput) {
    tlTimeoutMs = timeoutMs;
    tlMaxOutput = maxOutputBytes;
}

ToolLimitScope::~ToolLimitScope() {
    tlTimeoutMs = m_previousTimeout;
    tlMaxOutput = m_previousMax;
}

ToolLimits currentToolLimits() { return {tlTimeoutMs, tlMaxOutput}; }

ToolRun runTool(const QString& macPath, const QStringList& arguments) {
    ToolRun run;
    if (!toolPresent(macPath)) {
        run.missing = true;
        run.output = toolMissing(macPath);
        return run;
    }
    ShellProcess process;
    if (tlTimeoutMs < 0 && tlMaxOutput < 0) {
        process.execute(macPath, arguments);
        run.exitCode = process.exitCode();
        run.output = process.result();
        return run;
    }
    // Watched: started, then polled until it ends, runs out of time or has
    // said more than is kept.
    process.mode = ShellProcess::asynchronous;
    process.execute(macPath, arguments);
    QDeadlineTimer deadline(tlTimeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(tlTimeoutMs));
    const std::shared_ptr<ShellProcess::StopGroup> group = ShellProcess::StopGroup::current();
    int pause = 1;
    while (process.isRunning()) {
        if (deadline.hasExpired()) {
            run.timedOut = true;
            break;
        }
        if (tlMaxOutput >= 0 && process.result().size() > tlMaxOutput) {
            run.truncated = true;
            break;
        }
        if (group && group->stopped())
            break;
        // Woken by the tool's end or its output; else a look every few
        // milliseconds at the limits and the stop.
        process.waitAWhile(pause);
        pause = std::min(pause * 2, 4);
    }
    if (process.isRunning()) {
        process.stop(200);
        while (process.isRunning())
            QThread::msleep(5);
    }
    run.exitCode = (run.timedOut || run.truncated) ? ShellProcess::kNoExit : process.exitCode();
    // A tool that did not answer in time gave no answer, whatever it began to say.
    run.output = run.timedOut ? QString() : process.result();
    if (tlMaxOutput >= 0 && run.output.size() > tlMaxOutput) {
        run.output.truncate(tlMaxOutput);
        run.truncated = true;
    }
    return run;
}

QString commandLine(const QString& macPath, const QStringList& arguments) {
    return arguments.isEmpty() ? macPath : macPath + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

bool mailAttachment(const QString& nativePath) {
    const macos::WorkspaceDesktop desktop = macos::workspaceDesktop();
    return desktop.startProgram && desktop.startProgram(QStringLiteral("xdg-email"), {QStringLiteral("--attach"), nativePath});
}

QStringList folderItems(const QString& folderPath) {
    // Every name the folder holds, also one that is not in the file
    // system's encoding (which then leads to no item, and callers say so).
    QStringList names;
    DIR* folder = ::opendir(QFile::encodeName(folderPath).constData());
    if (!folder)
        return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(folder);
    return names;
}

QString nameExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool itemStatus(const QString& path, struct stat& st) {
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace wraprun
