#pragma once
// The framework's shell process: runs one tool with an argument vector (no
// shell in between) and keeps the merged standard output and standard error
// and the exit code of the last run. The tool's path is a macOS path and
// resolves under the platform root.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ShellProcess {
public:
    // 0 waits for the tool to end; any other mode returns once it has started.
    enum Mode { synchronous = 0, asynchronous = 1 };

    // Exit codes of runs that never reached the tool, as a shell gives them.
    static constexpr int kNotFound = 127;
    static constexpr int kNotExecutable = 126;
    // A run that did not happen or ended by a signal.
    static constexpr int kNoExit = -1;

    ShellProcess();
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    int mode = synchronous;
    // The folder the tool runs in; empty: the program's own.
    QString workingFolder;
    // Asynchronous mode: called once for every run, when it has ended (also
    // one that could not start), on the thread that started it, from its
    // event loop and never from inside execute, so it may start the next run.
    // A thread without Qt's event loop (a std::thread) polls its run instead
    // (isRunning, result); completed is never called there.
    std::function<void()> completed;
    // Bytes of output kept (the first ones); a negative value keeps all. A
    // tool that says more is not held up by it.
    qsizetype outputLimit = -1;
    // Standard error kept in the output, in order with it; false leaves it
    // the program's own standard error.
    bool errorsInOutput = true;

    void execute(const QString& toolPath, const QStringList& arguments);
    // Marks the last run as failed without running anything.
    void fail(const QString& message);

    // Everything the tool wrote to standard output and standard error, in order.
    QString result() const;
    int exitCode() const;
    bool isRunning() const;
    // Whether the last run's tool was started: false when it was missing or
    // could not be started, or the run was stopped or failed before.
    bool toolStarted() const { return m_started; }
    // Waits for the tool of the last run to end (an asynchronous run's too),
    // reading its output meanwhile.
    void waitForEnd();
    // Waits at most `ms` milliseconds for the tool to end or to say
    // something, and takes what it said: a watcher that checks on the run
    // between waits hears a short tool's end as it comes, not a pause later.
    void waitAWhile(int ms) const;

    // The local program that a tool path names. A macOS tool path (absolute,
    // or a bare name looked for in the root's tool folders) resolves only
    // under the platform root: a stand-in that is missing there is missing,
    // never the host's program of that path (on Linux "/usr/bin/open" is
    // another program altogether). The host programs below are the only
    // ones run from the host, on purpose.
    static QString resolveTool(const QString& toolPath);
    // The host programs that are run as themselves rather than as macOS
    // tools: bash for the user's completion script, and the desktop's URL
    // opener and mail composer.
    static const QStringList& hostPrograms();
    static bool isHostProgram(const QString& toolPath);
    // What a run of a tool that resolves to nothing reports.
    static QString toolMissingMessage(const QString& toolPath);

    // Stops the tool that runs now, from any thread: SIGTERM, then SIGKILL
    // after graceMs when it is still there. The run then reads as failed
    // (exit code kNoExit). Returns at once.
    void stop(int graceMs = 2000);
    bool wasStopped() const;

    // What another thread may see of the running tool.
    struct Running;

    // The tools that one thread runs while a group is installed on it (a
    // run's worker, say) can be stopped together from another thread;
    // once stopped, no further tool of the group starts.
    class StopGroup {
    public:
        void stop(int graceMs = 2000);
        bool stopped() const { return m_stopped.load(); }
        // The group installed on the calling thread; nil when none is.
        static std::shared_ptr<StopGroup> current();

        // Installs a group on the calling thread for the scope's lifetime.
        class Scope {
        public:
            explicit Scope(std::shared_ptr<StopGroup> group);
            ~Scope();
            Scope(const Scope&) = delete;
            Scope& operator=(const Scope&) = delete;

        private:
            std::shared_ptr<StopGroup> m_previous;
        };

    private:
        friend class ShellProcess;
        void join(const std::shared_ptr<Running>& running);

        std::mutex m_mutex;
        std::vector<std::weak_ptr<Running>> m_members;
        std::atomic<bool> m_stopped{false};
    };

    // While a scope is installed on a thread, each tool that thread runs
    // synchronously gets a report file (fw::ToolProgress) and the function
    // hears, on that thread while it waits, the bytes the tool has done of
    // the bytes it has to do.
    using ProgressFunction = std::function<void(quint64 done, quint64 total)>;
    class ProgressScope {
    public:
        explicit ProgressScope(ProgressFunction function);
        ~ProgressScope();
        ProgressScope(const ProgressScope&) = delete;
        ProgressScope& operator=(const ProgressScope&) = delete;

    private:
        ProgressFunction m_previous;
    };
    // Removes the report files that killed programs left in the temporary
    // folder (a live program's reports stay).
    static void removeAbandonedReports();

private:
    // The tool of the run, while it has not been reaped.
    struct Tool;

    void collect() const;
    void keep(const QByteArray& bytes) const;
    // Reads what the tool has written so far, without waiting.
    void drain() const;
    // One wait of at most `timeout` ms (negative: none) for the running tool's
    // output or end.
    void pollRun(int timeout) const;
    // Reaps the tool once it has ended; true when it has.
    bool reapWhenEnded() const;
    // Waits for the end, telling progress (when given) what the tool's report
    // file says every tenth of a second.
    void waitForEnd(const ProgressFunction& progress, const QString& reportFile);
    // Kills a tool still running, reaps it and lets go of it; its output and
    // exit code stay as they were.
    void discardTool();
    void announceCompletion() const;

    std::unique_ptr<Tool> m_tool;
    mutable QByteArray m_output;
    mutable int m_exitCode = kNoExit;
    mutable bool m_finished = true;
    bool m_started = false;
    std::shared_ptr<Running> m_running;
    // Lets a completion posted to the event loop notice that its process
    // object has gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    mutable bool m_announced = false; // the completion of this run is on its way
};
