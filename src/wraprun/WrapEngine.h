#pragma once
// One wrapping or verification run without any window: the run state, the
// order of its phases (pre-flight checks, building the copy, signing,
// packaging and completion) and the cooperative stop. The steps that other
// folders provide (bundle checks, the executable scan, copying, cleaning,
// signing, packaging, the completion script) are reached through WrapSteps,
// which tests replace with scripted steps.
//
// Threads: start() runs the phases on a thread of its own. Messages leave
// through the `message` signal, queued to the receiver's thread in posting
// order. Only the atomics below are shared; everything else is the worker's
// until the `finished` signal.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "executables/archBits.h"
#include "executables/asrExecutable.h"
#include "framework/Expected.h"
#include "framework/Variant.h"
#include "services/ShellProcess.h"
#include "wraprun/RunContext.h"

Q_DECLARE_METATYPE(fw::Variant)

class WrapEngine;

// The run state that the phases and steps share, on top of the run context.
class WrapRun : public RunContext {
public:
    // What a run does: 0 wrap (user), 1 wrap (unattended), 3 verify.
    enum documentAction : int { kWrap = 0, kUnattendedWrap = 1, kVerify = 3 };

    WrapRun(std::shared_ptr<documentSnapshot> document, WrapEngine* engine);

    int wrappingAction = kWrap;
    bool diskSupportsACLs = false;
    QString identity; // the document's signing identity
    bool useSandbox = false;
    // Set by Cancel, File > Close or quitting; read at step boundaries.
    std::atomic<bool> stopRequested{false};
    // The completion script's content as the user confirmed it at the
    // start of the run (SHA-256, hex); empty: not confirmed, not run.
    QString confirmedScriptDigest;

    // Step boundaries and item counts for the window's progress bar: each
    // item added weighs one plain step.
    void stepDone();
    void addItems(int count);

    // While the wrap builds its outputs, success rows wait: they are shown
    // once the outputs they speak of are known to stay, and dropped when a
    // failed or cancelled run takes those outputs back.
    void holdSuccessRows();
    void releaseSuccessRows(bool show);

    // Where log lines go instead of the document's log (tests); unset: the log.
    std::function<void(const QString&)> logSink;

protected:
    void postMessage(int type, const fw::Variant& value) override;
    void writeLog(const QString& line) override;

private:
    WrapEngine* m_engine;
    QMutex m_heldMutex;
    bool m_holding = false;                  // under m_heldMutex
    std::vector<fw::Variant> m_heldRows;     // under m_heldMutex
};

// What the run calls of the other subsystems. The defaults are the real
// steps; each may be replaced.
class WrapSteps {
public:
    virtual ~WrapSteps();
    // Pre-flight checks on the processed application.
    virtual void processPropertyList(WrapRun& run);
    virtual void processEntitlements(WrapRun& run);
    virtual void processApplicationIcon(WrapRun& run);
    // The executables report of the application; empty when nothing was found.
    virtual std::optional<asrExecutable> scanExecutables(WrapRun& run, const fw::FileRef& application);
    // The names of the items of the application's Resources folder.
    virtual QStringList resourceNames(WrapRun& run);

    // Building the copy. copyFolder copies source into folder (keeping its
    // name); each answers why when it fails.
    virtual fw::Expected<void> moveToTrash(WrapRun& run, const fw::FileRef& folder);
    virtual fw::Expected<void> copyFolder(WrapRun& run, const fw::FileRef& source, const fw::FileRef& folder);
    virtual fw::Expected<void> copyItem(WrapRun& run, const fw::FileRef& source, const fw::FileRef& target);
    virtual void insertCustomIcons(WrapRun& run, const fw::FileRef& resources);
    // Right after the copy: items of one folder whose names differ only in
    // letter case are reported and left alone by the later steps.
    virtual void checkLetterCase(WrapRun& run);
    virtual void resetPermissions(WrapRun& run);
    virtual void performCleaning(WrapRun& run);
    // Marks the copy as changed for the Finder; the failure holds touch's
    // output (its exit code when it said nothing).
    virtual fw::Expected<void> touch(WrapRun& run);

    // Signing and its checks.
    virtual void codeSign(WrapRun& run);
    virtual QString signatureAuthority(WrapRun& run);
    virtual QString gateKeeperVerify(WrapRun& run);
    virtual QString codeSignVerify(WrapRun& run);
    // The store's own check: a deep, strict verification that must pass;
    // the failure holds codesign's output, the copy's path taken out.
    virtual fw::Expected<void> strictVerify(WrapRun& run);
    virtual void packageApplication(WrapRun& run);
    // Runs a tool whose outcome the run only logs; its exit code and output.
    virtual int runCommand(WrapRun& run, const QString& tool, const QStringList& arguments, QString& output);
    // Runs the completion script in folder; its exit code and output.
    virtual int runScript(WrapRun& run, const fw::FileRef& script, QString& output);
    virtual void reveal(WrapRun& run, const fw::FileRef& item);
    virtual void beep();

    // Stops the tools that the run's thread runs now, if any, and keeps
    // further ones from starting; callable from any thread.
    virtual void stopTools();
    // The tools of the run's thread: the engine installs it on its worker.
    const std::shared_ptr<ShellProcess::StopGroup>& toolGroup() const { return m_tools; }

protected:
    // Runs a tool (a macOS path) to its end; its merged output and exit code.
    int runTool(const QString& tool, const QStringList& arguments, QString& output,
                const QString& workingFolder = {});

private:
    std::shared_ptr<ShellProcess::StopGroup> m_tools = std::make_shared<ShellProcess::StopGroup>();
};

class WrapEngine : public QObject {
    Q_OBJECT
public:
    WrapEngine(std::shared_ptr<documentSnapshot> document, std::unique_ptr<WrapSteps> steps,
               QObject* parent = nullptr);
    ~WrapEngine() override; // stops and joins the worker

    WrapRun& run() { return *m_run; }
    WrapSteps& steps() { return *m_steps; }

    // Runs the phases on the worker thread.
    void start();
    // Runs the phases on the calling thread (tests and benchmarks).
    void runHere();
    // Asks the worker to stop at its next boundary and stops a running tool.
    void cancel();
    // Waits for the worker to end; true when it has.
    bool wait(unsigned long milliseconds = ULONG_MAX);
    bool isRunning() const;
    bool wasCancelled() const { return m_cancelled; }

    // The banner subtitle, chosen by the action and `aborted` alone.
    static QString bannerSubtitle(int action, bool aborted);

    // Turns the executables report into messages and path tables.
    static void readReport(WrapRun& run, const asrExecutable& node);

signals:
    // Queued to the receiver in posting order.
    void message(int type, fw::Variant value);
    // The banner of the finished run: title and subtitle.
    void banner(QString title, QString subtitle);
    // How far the run has got, in work units: a plain step is 1000 units;
    // the copy, the signing and the packaging weigh what they have to work
    // through (the application's bytes), so a long tool moves the bar
    // across its share. done grows at each step boundary and as a step's
    // tool reports its bytes; total grows as steps report their items.
    // done never goes back.
    void progress(int done, int total);
    // The worker ended; cancelled when it stopped on request. An exception
    // that escaped a step arrives as its text in error.
    void finished(bool cancelled, QString error);

private:
    friend class WrapRun;
    void execute();
    bool stopping() const { return m_run->stopRequested.load(); }
    void preflight();
    void buildCopy();
    void signAndPackage();
    void complete();
    void bumpProgress(int items);
    void stepFraction(double fraction);
    void emitProgress();
    // Weighs the copy, the signing and the packaging by the application's bytes.
    void planWork();
    // The step under way (up to the next boundary) weighs units.
    void weighRunningStep(int units);
    // The signed items share the planned signing work.
    void beginSignedItems(int count);
    void signedItemDone();
    void endSignedItems();
    // The names of this application's own outputs in the destination: its
    // copy and the packages named after it. Another application's outputs
    // in the same folder are never touched.
    QStringList ownOutputNames() const;

    std::unique_ptr<WrapRun> m_run;
    std::unique_ptr<WrapSteps> m_steps;
    std::thread m_worker;
    mutable std::mutex m_endMutex;
    std::condition_variable m_endCondition;
    bool m_workerEnded = false; // under m_endMutex
    QElapsedTimer m_clock;
    // Work units (see `progress`); the worker's alone.
    std::atomic<int> m_done{0};
    std::atomic<int> m_total{0};
    std::atomic<int> m_part{0};        // units of the running step done
    std::atomic<int> m_stepWeight{1000}; // units of the running step
    int m_copyWork = 1000, m_signWork = 0, m_packWork = 1000;
    int m_itemWeight = 0, m_itemsLeft = 0;
    std::atomic<bool> m_cancelled{false};
    // This application's earlier outputs have left the destination: those
    // of its names found there later are this run's own, and go again when
    // the run is cancelled or fails. The folder itself goes only when this
    // run made it and nothing else is in it.
    bool m_ownOutputsCleared = false;
    bool m_madeTarget = false;
    void removeUnfinishedOutput();
};
