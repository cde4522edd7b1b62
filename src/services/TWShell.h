#pragma once
// Runs one command-line tool, given by its full macOS path, with an argument
// list. Each argument reaches the tool as one word, exactly as given: no
// shell reads it, so callers pass paths and outside text unescaped.
//
// Shell mode (the default): standard output and standard error come back
// merged from result(), and callers read the exit code from ShellRef.
// Task mode: result() gives standard output only, once; standard error stays
// the program's own.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "services/ShellProcess.h"

class TWShell {
public:
    using operationMode = int;

    explicit TWShell(bool useTask = false);
    ~TWShell();
    TWShell(const TWShell&) = delete;
    TWShell& operator=(const TWShell&) = delete;

    bool isRunning() const;
    QString result();
    void execute(const QString& path, const QStringList& arguments);

    // The shell mode's process; empty in the task mode.
    std::optional<ShellProcess> ShellRef;
    // 0 waits for the tool; any other value returns once it has started.
    operationMode mode = 0;
    // How long a waiting run may take, in seconds: a tool that hangs is
    // stopped then and the run reads as failed, its result ending in a line
    // that says so. 0 waits without a limit.
    static constexpr int kDefaultTimeLimit = 600;
    int timeLimit = kDefaultTimeLimit;
    // Whether the last run was stopped at the time limit.
    bool timedOut() const { return m_timedOut; }
    // The path and the arguments joined with single blanks: for reports and
    // logs only, never run.
    QString lastCommand;

private:
    // The process of the mode in use.
    ShellProcess& process();

    std::unique_ptr<ShellProcess> m_task; // the task mode's
    bool m_taskResultRead = false;        // the task's output has been given
    bool m_timedOut = false;
    QString m_tool; // the last run's tool, as its time-out line names it
};
