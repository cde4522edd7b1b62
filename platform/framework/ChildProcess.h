// How the program (and each of its tools) starts a tool: fork and exec, with
// the settings every tool gets made in the child between the two, so none
// outlives its starter or shares its descriptors.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QObject;

#include "framework/Expected.h"
#include "framework/SafeFiles.h"

namespace fw {

// To be called in the child, after fork and before exec (it makes only
// async-signal-safe calls). The child is killed when the thread that forked
// it ends, which includes the death of the whole starter, killed or not;
// the setting survives the exec of the tool (except a set-user-ID one).
// startTool forks only on threads that last as long as the program, so a
// tool outlives the worker thread that started it, never the program.
// starter is the starting process's pid, read before the fork: when it has
// already gone by now, the child ends at once rather than run orphaned.
void endWithStarter(pid_t starter) noexcept;
// The name of the thread that forks the tools other threads start; it lasts
// as long as the program.
inline constexpr char kToolStarterThreadName[] = "tool starter";

struct ToolStart {
    // A path (a relative one from the working folder), or a bare name
    // looked for on PATH.
    QString program;
    // Each one word of the tool's, as given: no shell reads them.
    QStringList arguments;
    // Empty: the starter's own.
    QString workingFolder;
    // "NAME=value" entries; empty: the starter's own environment.
    QStringList environment;
    // Standard output: a pipe (kPipe: StartedTool::output) or a descriptor of
    // the starter's that the tool gets a copy of (a pipe of its own, a file).
    static constexpr int kPipe = -1;
    int output = kPipe;
    // Standard error: into the output (kIntoOutput, in order with it), a
    // pipe of its own (kPipe: StartedTool::errors, ToolRun::errors), or a
    // descriptor of the starter's (STDERR_FILENO: the starter's own).
    static constexpr int kIntoOutput = -2;
    int errors = kIntoOutput;
    // A process group of its own (a signal to the group reaches what the
    // tool started too); false keeps it in the starter's, where a prompt of
    // its own on the starter's terminal can still read the keyboard.
    bool ownGroup = true;
};

// A started tool, which the starter reaps (waitpid); its descriptors close
// with it. The tool leads a process group of its own unless told otherwise
// (a signal to -pid then reaches what it started too), ends with the
// program that started it, and has only its standard descriptors: input, a pipe;
// output and error as ToolStart says.
struct StartedTool {
    pid_t pid = -1;
    // Readable once the tool has ended (a pidfd); none where the system has
    // none, and the starter has to look with waitid.
    UniqueFd endFd;
    // The read ends of the tool's output and error pipes, non-blocking; none
    // for one that has no pipe.
    UniqueFd output;
    UniqueFd errors;
    // The write end of the tool's input, held open while it runs.
    UniqueFd input;
};

// Starts the tool with fork and exec rather than a clone that shares the
// starter's memory until the exec: a race checker follows a fork, so what
// the starting thread did before and does after stays ordered for it. The
// child makes only async-signal-safe calls; it gets the default action for
// every signal the starter handles, and SIGPIPE, and no signal blocked.
// Returns once the tool's program runs, or the errno of what kept it from
// running (the exec's, the working folder's, the fork's).
Expected<StartedTool> startTool(const ToolStart& start);

// Stops a notifier or timer that watches a started tool and deletes it once
// the event loop is back: it may be the one whose signal runs now. Null: nothing.
void stopWatching(QObject* watcher);

// Writes bytes to a started tool's input, waiting while its pipe is full;
// false when the tool no longer reads it. A tool that closed its input
// raises no SIGPIPE here.
bool writeToTool(int input, const QByteArray& bytes);

// A tool run to its end.
struct ToolRun {
    QByteArray output;
    // Standard error, when it had a pipe of its own.
    QByteArray errors;
    // False for a tool ended by a signal; exitCode is then -1.
    bool exitedNormally = false;
    int exitCode = -1;
};

// Starts the tool as startTool does and waits for its end, reading its
// output meanwhile (so it never waits on a full pipe). Its input is at its
// end from the start: nobody writes to it, and a tool that reads it is not
// kept waiting. A process the tool left behind that still holds the output
// is not waited for.
Expected<ToolRun> runTool(const ToolStart& start);

// Starts a program that goes on by itself, as the desktop starts one: it is
// not the starter's child (nobody here waits for it), leads a session of its
// own and goes on after the starter ends. Its input is /dev/null; its output
// and error go to the descriptors ToolStart names (kPipe: the starter's own
// output; kIntoOutput: where the output goes). As with startTool, none of
// the starter's other descriptors, handlers or blocked signals reach it.
// Returns once the program runs, or the errno of what kept it from running.
Expected<void> startDetached(const ToolStart& start);

} // namespace fw
