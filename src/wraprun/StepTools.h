#pragma once
// The two things every step here does: run a macOS tool by its path with an
// argument vector, and read a folder's items by position without following
// links.
#include <QString>
#include <QStringList>
#include <sys/stat.h>

namespace wraprun {

struct ToolRun {
    bool missing = false;  // the tool is not there: nothing ran
    int exitCode = -1;
    QString output;        // standard output and standard error, merged
    bool timedOut = false; // stopped at the time limit (output as far as it came)
    bool truncated = false; // stopped at the output limit
};

// Limits for every tool the calling thread runs while the scope lives (a
// worker that must end): a time after which the tool is stopped, and a
// bound on what is kept of its output. A tool so stopped reads as failed.
class ToolLimitScope {
public:
    ToolLimitScope(int timeoutMs, qsizetype maxOutputBytes = 16 * 1024 * 1024);
    ~ToolLimitScope();
    ToolLimitScope(const ToolLimitScope&) = delete;
    ToolLimitScope& operator=(const ToolLimitScope&) = delete;

private:
    int m_previousTimeout;
    qsizetype m_previousMax;
};

// The limits in force on the calling thread (-1: none), so that work handed
// to a helper thread runs its tools under the same bounds.
struct ToolLimits {
    int timeoutMs = -1;
    qsizetype maxOutputBytes = -1;
};
ToolLimits currentToolLimits();

// The failure text of a tool that is not there.
QString toolMissing(const QString& macPath);
bool toolPresent(const QString& macPath);
// Runs the tool and waits for it; a missing tool is reported, never run.
// The tool joins the calling thread's stop group, and the thread's limits
// (ToolLimitScope) apply.
ToolRun runTool(const QString& macPath, const QStringList& arguments);
// The tool's path, a blank and the arguments joined with blanks: for logs only.
QString commandLine(const QString& macPath, const QStringList& arguments);

// Hands the file to the user's mail program as an attachment of a new
// message (no recipient, subject or text); false when none could start.
bool mailAttachment(const QString& nativePath);

// The names of a folder's items in the order the folder lists them; empty
// when the folder cannot be read.
QStringList folderItems(const QString& folderPath);
// The text after the last "." of a name; empty without one.
QString nameExtension(const QString& name);
// lstat of the item itself; false when it cannot be read.
bool itemStatus(const QString& path, struct stat& st);

} // namespace wraprun
