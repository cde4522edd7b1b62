#include "wraprun/codeSignFile.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/FilesAndWorkspace.h"
#include "framework/SafeFiles.h"
#include "services/ShellProcess.h"
#include "wraprun/StepTools.h"

namespace wraprun {

namespace {
bool isCodeFolderName(const QString& name) {
    static const std::array<QString, 5> names{QStringLiteral("MacOS"), QStringLiteral("frameworks"),
                                              QStringLiteral("libs"), QStringLiteral("helpers"),
                                              QStringLiteral("plugins")};
    for (const QString& n : names)
        if (name.compare(n, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isLink(const QString& path) {
    struct stat st {};
    return itemStatus(path, st) && S_ISLNK(st.st_mode);
}

bool isRealFolder(const QString& path) {
    struct stat st {};
    return itemStatus(path, st) && S_ISDIR(st.st_mode);
}

// The names of a folder the walk signs, without those of saves'
// temporary files: the calls started ahead replace the files of folders
// the walk still lists, and each replacement holds the old file under such
// a name for a moment. The seal's walk and the copy pass them by too.
QStringList walkedItems(const QString& folderPath) {
    QStringList names = folderItems(folderPath);
    names.removeIf([](const QString& name) { return fw::isSaveTemporary(QFile::encodeName(name)); });
    return names;
}

bool isMainItem(const RunContext& run, const fw::FileRef& item) {
    return run.wrappedApplication
           && item->nativePath().compare(run.wrappedApplication->nativePath(), Qt::CaseInsensitive) == 0;
}

QString signingName(const RunContext& run, const fw::FileRef& item) {
    const QString r = run.relativePath(item);
    return r.isEmpty() ? item->name() : r;
}

void report(RunContext& run, const QString& n, const QString& reason, const QString& command, const fw::FileRef& item) {
    if (!reason.isEmpty()) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("Failed to sign ") + n + QLatin1Char(' ') + reason);
        run.addLogMessage(command);
    } else if (run.displaySignedItems) {
        run.addMessage(RunContext::kCodeSigned, RunContext::signedItem(n, item));
    } else {
        run.addLogMessage(QStringLiteral("codeSigned: ") + n);
    }
}

// Signing calls of one walk that may run side by side: files whose
// signature nothing else seals yet. A bundle is signed only after the calls
// for what it holds have ended, since its seal covers them: those calls
// start when the walk reaches the bundle and the bundle's own item waits
// for them, while the walk goes on and calls for items outside it stay
// queued, to share the calls that follow. Once a full call's worth of
// items waits, it starts on a thread of its own while the walk goes on, so
// that what the batch holds stays bounded whatever the count of files.
// Results are reported in the walk's order. With one thread each call runs
// and is reported where the walk reaches it.
class SigningBatch {
public:
    explicit SigningBatch(RunContext& run) : m_run(run), m_threads(size_t(std::max(1, run.signingThreads))) {}
    ~SigningBatch() { flush(); }
    SigningBatch(const SigningBatch&) = delete;
    SigningBatch& operator=(const SigningBatch&) = delete;

    // A line or message of the walk: held while calls before it are queued,
    // so that every report keeps its place.
    void note(const QString& line) {
        if (m_jobs.empty())
            m_run.addLogMessage(line);
        else
            m_jobs.push_back(Job{{}, {}, {}, {}, line, -1, {}, false, {}});
    }
    void notify(int type, const QString& text) {
        if (m_jobs.empty())
            m_run.addMessage(type, text);
        else
            m_jobs.push_back(Job{{}, {}, {}, {}, text, type, {}, false, {}});
    }

    // The ends of the calls that a bundle's item waits for.
    using Waits = std::vector<std::shared_ptr<std::atomic<bool>>>;

    // after: what runInside gave for the item (a bundle).
    void add(const fw::FileRef& item, bool isMain, bool forced, const QString& name, Waits after = {}) {
        Job job{name, {}, {}, {}, {}, kSigning, item, false, std::move(after)};
        if (m_run.prepareSigning && m_run.signingThreads > 1)
            job.call = m_run.prepareSigning(item, isMain, forced);
        else
            job.reason = m_run.codesignFile ? m_run.codesignFile(item, isMain, job.command, forced)
                                            : QStringLiteral("No signing service.");
        m_jobs.push_back(std::move(job));
        if (!m_jobs.back().call)
            return flush();
        if (++m_waiting >= kMostItems)
            startWaiting();
        else
            settleFinished();
    }

    void flush() {
        runQueued();
        reportDone();
    }

    // Starts the queued calls for the items inside folder (a bundle about
    // to be signed), and reports what is done up to the first call still
    // queued. Returns the calls holding an item inside, for the bundle's
    // item to wait for. An item inside that still waits for calls of its
    // own (a bundle in the bundle) starts once those have ended, after the
    // others inside have started.
    Waits runInside(const QString& folder) {
        const QString within = folder + QLatin1Char('/');
        startCalls(queuedJobs(within));
        Waits awaited;
        for (const Job& job : m_jobs)
            if (waiting(job) && inside(job, within))
                awaited.insert(awaited.end(), job.after.begin(), job.after.end());
        if (!awaited.empty()) {
            settleWhere([&](const Flight& flight) { return std::find(awaited.begin(), awaited.end(), flight.ended) != awaited.end(); });
            startCalls(queuedJobs(within));
        }
        m_waiting = size_t(std::count_if(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return waiting(job); }));
        Waits after;
        for (const Flight& flight : m_flights)
            if (std::any_of(flight.jobs.begin(), flight.jobs.end(), [&](const Job* job) { return inside(*job, within); }))
                after.push_back(flight.ended);
        reportDone();
        return after;
    }

private:
    static constexpr int kSigning = -2;
    static constexpr size_t kMostItems = 256; // bounds the cost of a failed call's repeat
    // Calls started ahead. Each spreads its items over every core, yet its
    // start and its end run on one: a few side by side keep the cores busy
    // while another starts or ends.
    size_t mostFlights() const { return std::clamp<size_t>(m_threads / 2, 2, 4); }

    // A signing call, or a held line (type -1) or message (its type).
    struct Job {
        QString name;
        QString reason;
        QString command;
        std::optional<codeSigningSettings::SigningJob> call; // set: not settled yet
        QString text;
        int type = kSigning;
        fw::FileRef item; // the signed item, for its icon
        bool started = false; // its call runs or ran: only reason and command change, on its thread
        Waits after;          // the calls it waits for before its own can start
    };
    // A call started while the walk goes on.
    struct Flight {
        std::vector<Job*> jobs;
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };

    static bool waiting(const Job& job) { return job.call && !job.started; }
    static bool ready(const Job& job) {
        return std::all_of(job.after.begin(), job.after.end(), [](const auto& ended) { return ended->load(); });
    }
    // The jobs inside within whose calls may start.
    std::vector<Job*> queuedJobs(const QString& within) {
        std::vector<Job*> queued;
        for (Job& job : m_jobs)
            if (waiting(job) && inside(job, within) && ready(job))
                queued.push_back(&job);
        return queued;
    }

    // Starts every waiting item that may start in calls of their own
    // threads; what still waits for other calls stays queued.
    void startWaiting() {
        startCalls(queuedJobs(QString()));
        m_waiting = size_t(std::count_if(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return waiting(job); }));
        reportDone();
    }

    // Starts the jobs in calls of their own threads, after the oldest
    // calls, when too many run, have ended.
    void startCalls(const std::vector<Job*>& jobs) {
        if (jobs.empty())
            return;
        const std::vector<std::vector<Job*>> calls = signingCalls(jobs);
        const auto group = ShellProcess::StopGroup::current();
        for (const std::vector<Job*>& call : calls) {
            while (m_flights.size() >= mostFlights())
                settleOldest();
            for (Job* job : call)
                job->started = true;
            auto ended = std::make_shared<std::atomic<bool>>(false);
            const size_t threads = m_threads;
            m_flights.push_back(Flight{call, ended, std::thread([call, threads, group, ended] {
                                           const ShellProcess::StopGroup::Scope scope(group);
                                           runCall(call, threads);
                                           ended->store(true);
                                       })});
        }
    }

    void settleOldest() {
        Flight& flight = m_flights.front();
        flight.thread.join();
        settle(flight.jobs);
        m_flights.pop_front();
    }
    static bool inside(const Job& job, const QString& within) {
        return within.isEmpty() || (job.item && job.item->nativePath().startsWith(within));
    }
    // Ends the calls started ahead that chosen picks, whatever their place
    // among the others: each job is reported in the walk's order all the same.
    template <typename Choice>
    void settleWhere(const Choice& chosen) {
        for (auto flight = m_flights.begin(); flight != m_flights.end();) {
            if (!chosen(*flight)) {
                ++flight;
                continue;
            }
            flight->thread.join();
            settle(flight->jobs);
            flight = m_flights.erase(flight);
        }
    }
    // Ends the calls that have ended at the front, and reports what is done.
    void settleFinished() {
        bool settled = false;
        while (!m_flights.empty() && m_flights.front().ended->load()) {
            settleOldest();
            settled = true;
        }
        if (settled)
            reportDone();
    }
    static void settle(const std::vector<Job*>& jobs) {
        for (Job* job : jobs)
            job->call.reset();
    }

    // Queued calls that differ only in the item are made as one call of the
    // tool for several items (the tool signs them side by side on every
    // core), since a call's start costs more than signing a small file. A
    // call that fails is made again item by item, so that each item gets its
    // own answer and command line; the calls replace signatures (-f), so
    // repeating one signs the same way again.
    // Runs every queued call, once the calls started ahead have ended (what
    // a queued item waits for among them, and what its call would share
    // the cores with).
    void runQueued() {
        while (!m_flights.empty())
            settleOldest();
        const std::vector<Job*> queued = queuedJobs(QString());
        m_waiting = 0;
        if (queued.empty())
            return;
        const std::vector<std::vector<Job*>> calls = signingCalls(queued);
        sideBySide(calls.size(), m_threads, [&](size_t i) { runCall(calls[i], m_threads); });
        for (const std::vector<Job*>& call : calls)
            settle(call);
    }

    // Calls work(i) for every i in [0, count) on up to threads threads (the
    // caller's among them). The workers' tools stop with the run, as the
    // walking thread's do.
    static void sideBySide(size_t count, size_t threads, const std::function<void(size_t)>& work) {
        const auto group = ShellProcess::StopGroup::current();
        std::atomic<size_t> next{0};
        auto worker = [&] {
            const ShellProcess::StopGroup::Scope scope(group);
            for (size_t i = next++; i < count; i = next++)
                work(i);
        };
        std::vector<std::thread> workers;
        for (size_t t = 1; t < std::min(count, threads); ++t)
            workers.emplace_back(worker);
        worker();
        for (std::thread& t : workers)
            t.join();
    }

    // Where the item stands in a call's arguments: its last mention; -1 when
    // the call can't take further items (refused, no tool, or not forced).
    static qsizetype itemIndex(const codeSigningSettings::SigningJob& call) {
        if (!call.refusal.isEmpty() || call.tool.isEmpty() || !call.arguments.contains(QStringLiteral("-f")) ||
            !call.itemPath.startsWith(QLatin1Char('/')))
            return -1;
        return call.arguments.lastIndexOf(call.itemPath);
    }

    // The queued jobs as calls of the tool: jobs whose calls differ only in
    // the item share as few calls as the bounds allow, of even shares (one
    // tool spreads its items over every core; several such calls side by
    // side only make their saves queue for the same folders and disk); any
    // other job is a call of its own.
    static std::vector<std::vector<Job*>> signingCalls(const std::vector<Job*>& queued) {
        constexpr qsizetype kMostBytes = 96 * 1024; // well inside the system's argument room
        std::vector<std::vector<Job*>> calls;
        std::vector<std::pair<QStringList, std::vector<Job*>>> shapes;
        for (Job* job : queued) {
            const qsizetype at = itemIndex(*job->call);
            if (at < 0) {
                calls.push_back({job});
                continue;
            }
            QStringList shape = job->call->arguments;
            shape[at] = QString();
            shape.prepend(QString::number(at));
            shape.prepend(job->call->tool);
            auto same = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.first == shape; });
            if (same == shapes.end())
                shapes.push_back({shape, {job}});
            else
                same->second.push_back(job);
        }
        for (const auto& [shape, jobs] : shapes) {
            const size_t pieces = (jobs.size() + kMostItems - 1) / kMostItems;
            const size_t share = (jobs.size() + pieces - 1) / pieces;
            std::vector<Job*> call;
            qsizetype bytes = 0;
            for (Job* job : jobs) {
                const qsizetype size = job->call->itemPath.size() + 1;
                if (!call.empty() && (call.size() == share || bytes + size > kMostBytes)) {
                    calls.push_back(std::move(call));
                    call.clear();
                    bytes = 0;
                }
                call.push_back(job);
                bytes += size;
            }
            calls.push_back(std::move(call));
        }
        return calls;
    }

    // Sets the job's reason (empty: signed) and command.
    static void runOne(Job* job) { job->reason = job->call->run(job->command); }

    static void runCall(const std::vector<Job*>& call, size_t threads) {
        if (call.size() == 1)
            return runOne(call.front());
        const codeSigningSettings::SigningJob& first = *call.front()->call;
        const qsizetype at = itemIndex(first);
        QStringList arguments = first.arguments.mid(0, at);
        for (const Job* job : call)
            arguments << job->call->itemPath;
        arguments << first.arguments.mid(at + 1);
        ShellProcess shell;
        shell.execute(first.tool, arguments);
        if (shell.exitCode() != 0) {
            sideBySide(call.size(), threads, [&](size_t i) { runOne(call[i]); });
            return;
        }
        for (Job* job : call) {
            job->command = job->call->command;
        }
    }

    // Reports the jobs at the front of the queue that are done, in order.
    void reportDone() {
        size_t done = 0;
        while (done < m_jobs.size() && !m_jobs[done].call)
            ++done;
        std::vector<Job> reported(std::make_move_iterator(m_jobs.begin()),
                                  std::make_move_iterator(m_jobs.begin() + qsizetype(done)));
        m_jobs.erase(m_jobs.begin(), m_jobs.begin() + qsizetype(done));
        for (const Job& job : reported) {
            if (job.type == kSigning) {
                report(m_run, job.name, job.reason, job.command, job.item);
                if (m_run.signedOne)
                    m_run.signedOne();
            }
            else if (job.type < 0)
                m_run.addLogMessage(job.text);
            else
                m_run.addMessage(job.type, job.text);
        }
    }

    RunContext& m_run;
    const size_t m_threads;
    // Held and queued jobs in the walk's order; their addresses stay put
    // while calls run on them.
    std::deque<Job> m_jobs;
    std::deque<Flight> m_flights;
    size_t m_waiting = 0; // queued jobs not started
};

thread_local SigningBatch* currentBatch = nullptr;

// The batch of the outermost walk call; nested calls share it.
class BatchScope {
public:
    explicit BatchScope(RunContext& run) {
        if (!currentBatch) {
            m_own = std::make_unique<SigningBatch>(run);
            currentBatch = m_own.get();
        }
    }
    ~BatchScope() {
        if (m_own) {
            currentBatch = nullptr;
            m_own.reset(); // runs and reports what is still queued
        }
    }

private:
    std::unique_ptr<SigningBatch> m_own;
};

void note(RunContext& run, const QString& line) {
    if (currentBatch)
        currentBatch->note(line);
    else
        run.addLogMessage(line);
}
void notify(RunContext& run, int type, const QString& text) {
    if (currentBatch)
        currentBatch->notify(type, text);
    else
        run.addMessage(type, text);
}

void signStep(RunContext& run, const fw::FileRef& item, bool forced) {
    const QString n = signingName(run, item);
    // What a folder seals must be signed before it.
    SigningBatch::Waits after;
    if (isRealFolder(item->nativePath()))
        after = currentBatch->runInside(item->nativePath());
    currentBatch->add(item, isMainItem(run, item), forced, n, std::move(after));
    run.signedFiles.insert(n);
    run.signingAttempts.insert(n);
}

void walkFolder(RunContext& run, const fw::FileRef& folder) {
    const QStringList names = walkedItems(folder->nativePath());
    for (qsizetype k = 0; k < names.size(); ++k) {
        const QString path = folder->nativePath() + QLatin1Char('/') + names.at(k);
        struct stat st {};
        // A listed name that leads to no item (gone, or not in the
        // file system's encoding) is noted and passed over.
        if (!itemStatus(path, st)) {
            note(run, QStringLiteral("item ") + QString::number(k + 1) + QStringLiteral(" of ") + run.relativePath(folder) +
                          QStringLiteral(" is NIL!"));
            continue;
        }
        codeSignFile(run, fw::FileHandle::make(path));
    }
}

// A framework's version folders: the items at their top, the version
// executables after them. Without a scanner entry for its executable the
// executable is the file named like the framework.
void walkVersions(RunContext& run, const fw::FileRef& framework, const ExecutableTable::Entry& entry) {
    QString mainName = entry.items.isEmpty() ? QString() : fw::FileHandle(entry.items.first()).name();
    if (mainName.isEmpty()) {
        const QString base = framework->name();
        mainName = base.left(base.size() - nameExtension(base).size() - 1);
    }
    const QString versions = framework->nativePath() + QStringLiteral("/Versions");
    QList<fw::FileRef> executables;
    for (const QString& version : walkedItems(versions)) {
        const QString versionPath = versions + QLatin1Char('/') + version;
        if (!isRealFolder(versionPath))
            continue;
        for (const QString& name : walkedItems(versionPath)) {
            const QString path = versionPath + QLatin1Char('/') + name;
            if (name.compare(mainName, Qt::CaseInsensitive) == 0)
                executables.append(fw::FileHandle::make(path));
            else if (!isRealFolder(path))
                codeSignFile(run, fw::FileHandle::make(path));
        }
    }
    for (const fw::FileRef& executable : executables)
        codeSignFile(run, executable);
}
} // namespace

void codeSignFile(RunContext& run, const fw::FileRef& item) {
    const BatchScope batch(run);
    if (!item) {
        note(run, QStringLiteral("Nil item passed to the codesign routine."));
        return;
    }
    const QString r = run.relativePath(item);
    const QString n = r.isEmpty() ? item->name() : r;
    const bool framework = nameExtension(item->name()).compare(QStringLiteral("framework"), Qt::CaseInsensitive) == 0;
    if (isLink(item->nativePath()))
        return;
    const bool forced = run.forceIdentityForFile.contains(n);
    // A Requires Identity item is signed even after the walk recorded it (a
    // bundle's main executable): the user asked for its own signature.
    if (run.signedFiles.contains(n) && !(forced && !run.signingAttempts.contains(n)))
        return;
    if (run.searchIgnoreFiles.contains(r)) {
        note(run, QStringLiteral("Codesign Ignored: ") + r);
        return;
    }
    if (run.letterCaseClashes.contains(r))
        return;
    const bool folder = isRealFolder(item->nativePath());
    if (const ExecutableTable::Entry* entry = run.executableFile.find(r)) {
        if (!entry->items.isEmpty() && !framework)
            run.signedFiles.insert(entry->items.first());
        if (framework)
            walkVersions(run, item, *entry);
        else if (folder)
            walkFolder(run, item);
        signStep(run, item, forced);
        return;
    }
    if (!folder) {
        if (forced)
            signStep(run, item, true);
        return;
    }
    const bool helpBook = nameExtension(item->name()).compare(QStringLiteral("help"), Qt::CaseInsensitive) == 0;
    walkFolder(run, item);
    if (isCodeFolderName(item->name())) {
        note(run, QStringLiteral("Scanning executable folder: ") + r);
        forceCodesignItem(run, item);
    }
    if (helpBook || forced)
        signStep(run, item, forced);
}

void forceCodesignItem(RunContext& run, const fw::FileRef& item) {
    const BatchScope batch(run);
    const QString r = run.relativePath(item);
    if (run.signedFiles.contains(r)) {
        note(run, QStringLiteral("Already code signed: ") + r);
        return;
    }
    if (run.searchIgnoreFiles.contains(r)) {
        note(run, QStringLiteral("Codesign Ignored: ") + r);
        return;
    }
    if (isLink(item->nativePath())) {
        note(run, QStringLiteral("Item is an Alias: ") + r);
        return;
    }
    if (run.letterCaseClashes.contains(r))
        return;
    const bool folder = isRealFolder(item->nativePath());
    if (folder && Halyard2015::isPackage(item)) {
        note(run, QStringLiteral("Item is a package: ") + r);
        return;
    }
    if (nameExtension(item->name()).compare(QStringLiteral("framework"), Qt::CaseInsensitive) == 0) {
        note(run, QStringLiteral("item is a framework: ") + r);
        return;
    }
    if (folder) {
        for (const QString& name : walkedItems(item->nativePath()))
            forceCodesignItem(run, fw::FileHandle::make(item->nativePath() + QLatin1Char('/') + name));
        return;
    }
    const bool forced = run.forceIdentityForFile.contains(r);
    if (Halyard2015::isExecutable(item)) {
        note(run, QStringLiteral("Found an executable file: ") + r);
    } else {
        notify(run, RunContext::kAutoFix, r + QStringLiteral("  -will be code signed (in wrong location)."));
    }
    signStep(run, item, forced);
}

} // namespace wraprun
