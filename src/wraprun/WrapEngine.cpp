/*
 * Takes an application through a verification or a full wrap. WrapEngine::execute, on its own
 * thread or the caller's, does the pre-flight checks, builds the copy, signs and packages it and
 * completes the run, in that order. The single operations go through WrapSteps, which the creator
 * of the engine may supply, while WrapRun holds the state the phases share and passes messages to
 * the engine's signals. The later phases do no work once run.aborted is set, and a stop request
 * travels as StopRequested up to execute. In both cases the output made so far is removed.
 */
#include "wraprun/WrapEngine.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <memory>
#include <QFileInfo>
#include <QFile>
#include <chrono>
#include <exception>
#include <thread>
#include <sys/stat.h>

#include "bridge/ApplicationObject.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/NSDictionary.h"
#include "document/DocumentSettings.h"
#include "document/ScriptConsent.h"
#include "document/SettingsView.h"
#include "document/codeSigningSettings.h"
#include "document/crateloomDocument.h"
#include "document/helpSettings.h"
#include "document/otherOptions.h"
#include "document/packagingSettings.h"
#include "executables/AppScanner2014r2NTV.h"
#include "executables/frameworkValidator2014r2.h"
#include "framework/Dictionary.h"
#include "framework/Processors.h"
#include "framework/SafeFiles.h"
#include "framework/ToolProgress.h"
#include "services/TWBookmark.h"
#include "services/TWBundle.h"
#include "wraprun/BundleChecks.h"
#include "wraprun/checkLetterCase.h"
#include "wraprun/codeSignFile.h"
#include "wraprun/codeSignFileWithMavericks.h"
#include "wraprun/codeSigningFunctions.h"
#include "wraprun/copyFolder.h"
#include "wraprun/packageApplication.h"
#include "wraprun/performCleaning.h"
#include "wraprun/resetPermissions.h"

namespace {

const QString kSlashes = QString(49, QLatin1Char('/'));

void sectionBanner(WrapRun& run, const QString& title) {
    run.addLogMessage(QString());
    run.addLogMessage(kSlashes);
    run.addLogMessage(QStringLiteral("//  ") + title);
    run.addLogMessage(kSlashes);
    run.addLogMessage(QString());
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

const QStringList kImageExtensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp")};

// Raised at a boundary when the run was asked to stop; caught in execute().
struct StopRequested {};

// A per-file path of the settings: "/" and names inside the application,
// never "." or "..", so no setting can name a place outside the copy.
bool staysInside(const QString& relativePath) {
    // The text after the first slash is split at every slash: "/Contents/a" passes, "/", "//a" and
    // "/a/" fail on an empty part, and "/a/../b" fails on "..". A zero character is refused
    // because a path handed to the system as a C string would end there.
    if (!relativePath.startsWith(QLatin1Char('/')) || relativePath.contains(QChar(0)))
        return false;
    const QStringList parts = relativePath.mid(1).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

// The cleaning rules as the steps read them: the view's derived lists,
// looked up ignoring letter case like the rest of the run's tables.
void takeCleaningRules(WrapRun& run, const otherOptions& rules) {
    run.codesignature = rules.codesignature;
    // The sets are emptied first, so they hold only what these rules say, even if an earlier call
    // had filled them.
    run.searchExtensions.clear();
    run.searchIgnoreFiles.clear();
    run.cleanTheseLanguages.clear();
    if (rules.searchExtensions)
        for (const fw::Variant& key : rules.searchExtensions->keys())
            run.searchExtensions.insert(key.toText());
    if (rules.searchIgnoreFiles)
        for (const fw::Variant& key : rules.searchIgnoreFiles->keys())
            if (staysInside(key.toText())) // the others were reported with the per-file settings
                run.searchIgnoreFiles.insert(key.toText());
    if (const NSDictionaryRef languages = rules.cleanTheseLanguages())
        for (const QString& name : languages->allKeys())
            run.cleanTheseLanguages.insert(name);
    run.cleanLanguages = rules.applyCleaning(rules.cleanLanguageTarget());
}

// Fills in what signing reads of the document: the bundle identifier, the
// entitlements files and whether signed items are shown; in the snapshot,
// which the signing service reads, and in the document by write-back.
// True when the copy is signed in one deep call.
bool prepareSigningSettings(WrapRun& run) {
    NSDictionaryRef signingDictionary = settings::dictionaryAt(run.settings(), QStringLiteral("codesigning"));
    // False here only means that no deep call was asked for. The missing settings are reported by
    // WrapSteps::codeSign, which looks them up again.
    if (!signingDictionary)
        return false;
    const auto signing = SettingsView::over<codeSigningSettings>(signingDictionary);
    const QString identifier = run.document->bundle ? run.document->bundle->bundleIdentifier() : QString();
    const fw::FileRef mainFile = run.document->entitlementsMainFile;
    const fw::FileRef inherited = run.document->entitlementsInheritedFile;
    const bool show = run.displaySignedItems;
    const bool inheritance = signing->useInhertiance();
    // Everything is captured by value because the function is used twice: at once on the snapshot,
    // and again on the live document in a write-back that can run after this function has
    // returned.
    auto apply = [identifier, mainFile, inherited, show, inheritance](codeSigningSettings& view) {
        view.bundleIdentifier(identifier);
        view.entitlementsFile(mainFile);
        view.showSignedFiles(show);
        if (inheritance && inherited)
            view.inheritedEntitlements(inherited->nativePath());
    };
    apply(*signing);
    if (inheritance)
        run.addLogMessage(QStringLiteral("Using \"Inheritance\" for signing sub executable files."));
    run.document->writeBack([apply](crateloomDocument& live) {
        if (const auto view = live.codesigning())
            apply(*view);
    });
    return signing->useMavericks();
}

// The name the packages of this application take, without extension: the
// document's naming rule over the application's name and the copy's version.
QString packageBaseName(const WrapRun& run, packagingSettings& packaging, const QString& applicationName) {
    // The version has to be in the settings before processThisName applies the naming rule, so
    // this call changes the packaging settings it was given. Without a property list the version
    // is empty. completeBaseName drops the last extension only: "My.Tool.app" gives "My.Tool".
    packaging.appVersionNumber(run.applicationPropertyList
                                   ? settings::textAt(run.applicationPropertyList,
                                                      QStringLiteral("CFBundleShortVersionString"), {})
                                   : QString());
    return packaging.processThisName(QFileInfo(applicationName).completeBaseName());
}

} // namespace

// --- WrapRun -------------------------------------------------------------------------

WrapRun::WrapRun(std::shared_ptr<documentSnapshot> doc, WrapEngine* engine)
    : RunContext(std::move(doc)), m_engine(engine) {
    // A run made without an engine gets no progress function from here, and its messages and steps
    // go nowhere.
    if (engine)
        stepFraction = [engine](double fraction) { engine->stepFraction(fraction); };
    // Read as the editor stores them: the sandbox mode resolved with the
    // kind of identity, not a key of their own.
    if (const auto signing = settings() ? SettingsView::overKey<codeSigningSettings>(*settings(), QStringLiteral("codesigning"))
                                        : nullptr) {
        identity = signing->signingIdentity();
        useSandbox = signing->useSandbox();
    }
}

// Turns a message of the run into the engine's signal, with two exceptions: failures that come
// after a stop are dropped, and success rows are kept back while m_holding is set.
void WrapRun::postMessage(int type, const fw::Variant& value) {
    if (!m_engine)
        return;
    // After a stop, a tool that was ended reads as failed: that failure is
    // the stop itself, not a finding (the log still has the line).
    if (stopRequested.load() &&
        (type == kCriticalError || type == kPotentialIssue || type == kMASRejection))
        return;
    if (type == kSuccessRow) {
        // The lock covers the held rows only and is gone before the emit below, so a slot that is
        // called directly can post another message without blocking on the same mutex.
        QMutexLocker lock(&m_heldMutex);
        if (m_holding) {
            m_heldRows.push_back(value);
            return;
        }
    }
    emit m_engine->message(type, value);
}

// Has its counterpart in releaseSuccessRows. A run that ends by a stop or an exception in between
// does not get there, so its held rows are not shown.
void WrapRun::holdSuccessRows() {
    QMutexLocker lock(&m_heldMutex);
    m_holding = true;
}

// The rows are swapped out under the lock and sent after it is released, in the order they came.
// With show false they are dropped, which is how a failed wrap keeps its earlier successes to
// itself.
void WrapRun::releaseSuccessRows(bool show) {
    std::vector<fw::Variant> rows;
    {
        QMutexLocker lock(&m_heldMutex);
        m_holding = false;
        rows.swap(m_heldRows);
    }
    if (show && m_engine)
        for (const fw::Variant& row : rows)
            emit m_engine->message(kSuccessRow, row);
}

// A sink takes the lines in place of the base class's log, not in addition to it.
void WrapRun::writeLog(const QString& line) {
    if (logSink)
        logSink(line);
    else
        RunContext::writeLog(line);
}

// Zero tells bumpProgress that the running step has ended, while a positive count adds that many
// plain steps to the total.
void WrapRun::stepDone() {
    if (m_engine)
        m_engine->bumpProgress(0);
}
void WrapRun::addItems(int count) {
    if (m_engine)
        m_engine->bumpProgress(count);
}

// --- Default steps ---------------------------------------------------------------------

WrapSteps::~WrapSteps() = default;
void WrapSteps::processPropertyList(WrapRun& run) { wrappingWindow::processPropertyList(run); }
void WrapSteps::processEntitlements(WrapRun& run) { wrappingWindow::processEntitlements(run); }
void WrapSteps::processApplicationIcon(WrapRun& run) { wrappingWindow::processApplicationIcon(run); }
std::optional<asrExecutable> WrapSteps::scanExecutables(WrapRun&, const fw::FileRef& application) {
    AppScanner2014r2NTV scanner;
    scanner.scan(application);
    return scanner.executableReport;
}
QStringList WrapSteps::resourceNames(WrapRun& run) {
    if (!run.document->bundle || !run.document->bundle->ResourcesFolder)
        return {};
    // The folder's own items only; links are listed by their own names.
    return QDir(run.document->bundle->ResourcesFolder->nativePath())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}
fw::Expected<void> WrapSteps::moveToTrash(WrapRun&, const fw::FileRef& folder) {
    if (Halyard2015::moveToTrash(folder))
        return {};
    return fw::failure(QStringLiteral("it could not be moved to the Trash"));
}
fw::Expected<void> WrapSteps::copyFolder(WrapRun& run, const fw::FileRef& source, const fw::FileRef& folder) {
    return wraprun::copyFolder(run, source, folder);
}
fw::Expected<void> WrapSteps::copyItem(WrapRun& run, const fw::FileRef& source, const fw::FileRef& target) {
    return wraprun::copyItem(run, source, target);
}
void WrapSteps::insertCustomIcons(WrapRun& run, const fw::FileRef& resources) {
    wrappingWindow::insertCustomIcons(run, resources);
}
void WrapSteps::checkLetterCase(WrapRun& run) { wraprun::checkLetterCase(run); }
void WrapSteps::resetPermissions(WrapRun& run) {
    wraprun::resetPermissions(run, run.wrappedApplication, run.displayPermissionCorrections);
}
void WrapSteps::performCleaning(WrapRun& run) {
    // A function that was set beforehand is kept, so the validator is only the default.
    if (!run.repairFramework)
        run.repairFramework = [](const fw::FileRef& framework, QString& text) {
            return int(frameworkValidator2014r2::validate(framework, false, text));
        };
    wraprun::performCleaning(run, run.wrappedApplication);
}
fw::Expected<void> WrapSteps::touch(WrapRun& run) {
    QString output;
    // The options set both the access and the modification time, and -c keeps touch from creating
    // a file if the path is not there.
    const int code = runTool(QStringLiteral("/usr/bin/touch"), {QStringLiteral("-acm"), run.wrappedApplication->nativePath()}, output);
    // The exit status decides; a tool that could not run says why.
    if (code == 0)
        return {};
    return fw::failure(output.isEmpty() ? QStringLiteral("touch ended with %1").arg(code) : output);
}
// Gives the run the functions it signs its items with, then hands the copy either to the deep
// signing call or to the engine that signs item by item. It relies on prepareSigningSettings
// having filled the snapshot.
void WrapSteps::codeSign(WrapRun& run) {
    // The snapshot's own settings were prepared by the engine: the signing
    // service reads them for every item.
    const auto signing = SettingsView::overKey<codeSigningSettings>(*run.settings(), QStringLiteral("codesigning"));
    if (!signing) {
        run.addMessage(RunContext::kCriticalError, QStringLiteral("The document has no code-signing settings."));
        return;
    }
    // The captured pointer keeps the settings view alive for as long as the run holds this
    // function.
    run.codesignFile = [signing](const fw::FileRef& item, bool isMain, QString& command, bool forced) {
        return signing->codesignFile(item, isMain, command, forced);
    };
    // Files are signed side by side, bundles after what they hold. The
    // settings and the identity store are read once for the run's calls,
    // not again for each of its thousands of items.
    const auto calls = std::make_shared<const std::array<codeSigningSettings::SigningCall, 2>>(
        std::array{signing->signingCall(false), signing->signingCall(true)});
    // Index 0 is the call made with signingCall(false) for items inside the application, index 1
    // the one made with signingCall(true) for the application itself. The array is constant once
    // built, so several signing threads can read it without a lock.
    run.prepareSigning = [calls](const fw::FileRef& item, bool isMain, bool) {
        return codeSigningSettings::prepareSigning(item, (*calls)[isMain ? 1 : 0]);
    };
    run.signingThreads = fw::availableProcessors();
    if (signing->useMavericks()) {
        wraprun::DeepSigningSettings deep;
        deep.signingIdentity = signing->signingIdentity();
        deep.useSandbox = signing->useSandbox();
        deep.useInhertiance = signing->useInhertiance();
        deep.timeStamp = signing->timeStamp();
        deep.mainEntitlements = run.document->entitlementsMainFile;
        deep.inheritedEntitlements = run.document->entitlementsInheritedFile;
        wraprun::codeSignFileWithMavericks(run, run.wrappedApplication, deep);
    } else {
        wraprun::codeSignFile(run, run.wrappedApplication);
    }
}
QString WrapSteps::signatureAuthority(WrapRun& run) {
    QString authority;
    wraprun::codeSigningFunctions::codeSignature(run.wrappedApplication, authority);
    return authority;
}
QString WrapSteps::gateKeeperVerify(WrapRun& run) {
    return wraprun::codeSigningFunctions::gateKeeperVerify(run.wrappedApplication);
}
fw::Expected<void> WrapSteps::strictVerify(WrapRun& run) {
    const QString path = run.wrappedApplication->nativePath();
    QString output;
    const int code = runTool(QStringLiteral("/usr/bin/codesign"),
                             {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), path}, output);
    if (code == 0)
        return {};
    // The path is taken out of the output so that the message is left with what codesign found.
    return fw::failure(output.replace(path, QString()));
}
QString WrapSteps::codeSignVerify(WrapRun& run) {
    return wraprun::codeSigningFunctions::codeSignVerify(run.wrappedApplication);
}
void WrapSteps::packageApplication(WrapRun& run) {
    auto packaging = SettingsView::overKey<packagingSettings>(*run.settings(), QStringLiteral("packaging"));
    const auto signing = SettingsView::overKey<codeSigningSettings>(*run.settings(), QStringLiteral("codesigning"));
    if (!packaging) {
        if (!run.buildingForMAS)
            return; // the document asks for no package
        // A store build is always an installer package, named by the defaults.
        packaging = std::make_shared<packagingSettings>();
    }
    wraprun::PackagingRequest request;
    request.type = int(packaging->type());
    request.buildingForMAS = run.buildingForMAS;
    request.versionNumber = run.applicationPropertyList
                                ? settings::textAt(run.applicationPropertyList, QStringLiteral("CFBundleShortVersionString"), {})
                                : QString();
    // The name reads the version from the settings: set it in the snapshot
    // first, and in the document by write-back (its settings are the main
    // thread's).
    packaging->appVersionNumber(request.versionNumber);
    // The inner function takes the version by value, because the write-back can run on the main
    // thread after this call has returned.
    request.storeVersionNumber = [document = run.document](const QString& version) {
        document->writeBack([version](crateloomDocument& live) {
            if (const auto view = live.packaging())
                view->appVersionNumber(version);
        });
    };
    request.baseName = packageBaseName(run, *packaging, run.wrappedApplication->name());
    // Without signing settings the identities in the request stay as they were initialised, and
    // packaging still goes ahead.
    if (signing) {
        request.installerIdentity = signing->installerIdentity();
        request.signingIdentity = signing->signingIdentity();
        request.timeStamp = signing->timeStamp();
    }
    // Whether a template was chosen is kept apart from the file itself: a bookmark that leads to
    // no file leaves templateChosen true with a null dmgTemplate, which differs from no template
    // at all.
    const auto dmgTemplate = packaging->DMGCanvasTemplate();
    request.templateChosen = dmgTemplate != nullptr;
    request.dmgTemplate = dmgTemplate ? dmgTemplate->folderitemValue(0) : nullptr;
    wraprun::packageApplication(run, request);
}
int WrapSteps::runCommand(WrapRun&, const QString& tool, const QStringList& arguments, QString& output) {
    return runTool(tool, arguments, output);
}
int WrapSteps::runScript(WrapRun& run, const fw::FileRef& script, QString& output) {
    // Run by bash in the destination folder; the script's mode is left alone.
    const QString folder = run.targetFolder ? run.targetFolder->nativePath() : QString();
    return runTool(QStringLiteral("/bin/bash"), {script->nativePath()}, output, folder);
}
void WrapSteps::reveal(WrapRun&, const fw::FileRef& item) { Halyard2015::showInFinder(item); }
void WrapSteps::beep() {}
// Tools get half a second to end on their own, then are killed: a stopped
// run is over within a second.
void WrapSteps::stopTools() { m_tools->stop(500); }

int WrapSteps::runTool(const QString& tool, const QStringList& arguments, QString& output, const QString& workingFolder) {
    // The run's own tools stop with it on whatever thread they run; the
    // engine installs the group on its worker for the other steps' tools.
    const ShellProcess::StopGroup::Scope scope(m_tools);
    ShellProcess shell;
    shell.workingFolder = workingFolder;
    // The process is left in its default mode, where execute returns once the tool has ended, so
    // the output and the exit code read below are final.
    shell.execute(tool, arguments);
    output = shell.result();
    return shell.exitCode();
}

// --- WrapEngine --------------------------------------------------------------------------

WrapEngine::WrapEngine(std::shared_ptr<documentSnapshot> document, std::unique_ptr<WrapSteps> steps, QObject* parent)
    : QObject(parent), m_run(std::make_unique<WrapRun>(std::move(document), this)),
      m_steps(steps ? std::move(steps) : std::make_unique<WrapSteps>()) {
    // The worker emits message with an fw::Variant, and Qt can only carry an argument over a
    // queued connection to another thread if its type is registered.
    qRegisterMetaType<fw::Variant>("fw::Variant");
}

// The stop comes before the join so that the join does not last for the rest of the wrap. The join
// itself is needed because the worker uses this object's members and a std::thread destroyed while
// joinable ends the program.
WrapEngine::~WrapEngine() {
    cancel();
    wait();
}

void WrapEngine::start() {
    // A thread stays joinable after its function has returned, so a second start is ignored until
    // wait has joined the first worker.
    if (m_worker.joinable())
        return;
    // A plain thread: joining it is a real join, so nothing of the worker
    // outlives wait(), and tools that check threads see the hand-over.
    m_worker = std::thread([this] {
        execute();
        {
            // The flag is set under the mutex that wait holds while it tests it. Otherwise the
            // notification could fall between the test and the sleep and be lost.
            std::lock_guard lock(m_endMutex);
            m_workerEnded = true;
        }
        m_endCondition.notify_all();
    });
}

// Runs everything in the calling thread. m_worker is not used, so isRunning stays false and wait
// returns at once.
void WrapEngine::runHere() { execute(); }

// The flag is set before the tools are ended, so that postMessage already knows the failures of
// those tools as part of the stop. The call does not wait: the worker ends at its next check, and
// wait is there to join it.
void WrapEngine::cancel() {
    m_run->stopRequested = true;
    m_steps->stopTools();
    // A worker waiting for the document's save must not wait for ever.
    m_run->abandonWriteBacks();
}

// std::thread has no join with a time limit, so the limit is applied to a condition first. False
// means that time ran out and the thread still has to be joined by a later call.
bool WrapEngine::wait(unsigned long milliseconds) {
    if (!m_worker.joinable())
        return true;
    {
        std::unique_lock lock(m_endMutex);
        const auto ended = [this] { return m_workerEnded; };
        // ULONG_MAX stands for no limit and is kept away from wait_for, since a 64-bit value of
        // that size does not fit the signed count of a milliseconds duration.
        if (milliseconds == ULONG_MAX)
            m_endCondition.wait(lock, ended);
        else if (!m_endCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), ended))
            return false;
    }
    // The worker has set its flag and is about to return, so this is short. It also makes sure
    // that notify_all is done with the condition before the object can be destroyed.
    m_worker.join();
    return true;
}

// A worker that has finished but was not joined yet counts as not running.
bool WrapEngine::isRunning() const {
    std::lock_guard lock(m_endMutex);
    return m_worker.joinable() && !m_workerEnded;
}

// The names this run may create in the destination folder: the copy and its packages. buildCopy
// moves items with these names to the Trash and removeUnfinishedOutput deletes them, so a name
// that could belong to another application must not get in here. Where the naming rule uses the
// version, packages of an earlier version have other names and stay.
QStringList WrapEngine::ownOutputNames() const {
    const WrapRun& run = *m_run;
    if (!run.document->file)
        return {};
    QStringList names{run.document->file->name()};
    auto packaging = SettingsView::overKey<packagingSettings>(*run.settings(), QStringLiteral("packaging"));
    if (!packaging)
        packaging = std::make_shared<packagingSettings>(); // a store build's package takes the default name
    // The copy takes the application's own name, and so do its packages.
    names << wraprun::packageFileNames(packageBaseName(run, *packaging, run.document->file->name()));
    return names;
}

// m_ownOutputsCleared is the permission to delete. buildCopy sets it when no earlier output is
// left under these names, so what stands there afterwards came from this run; before that it could
// be a finished wrap from an earlier one.
void WrapEngine::removeUnfinishedOutput() {
    if (!m_ownOutputsCleared || !m_run->targetFolder)
        return;
    // Reset at once, because execute can call this a second time when a failed wrap is also
    // stopped, and that call then does nothing.
    m_ownOutputsCleared = false;
    const QString folder = m_run->targetFolder->nativePath();
    for (const QString& name : ownOutputNames()) {
        const QString item = folder + QLatin1Char('/') + name;
        struct stat st {};
        // lstat looks at the item itself, so a link whose target is gone is found and removed too.
        if (::lstat(QFile::encodeName(item).constData(), &st) != 0)
            continue;
        if (const auto problem = fw::removeTree(item))
            m_run->addLogMessage(QStringLiteral("Unable to remove the unfinished wrap ") + quoted(item) +
                                 QStringLiteral(": ") + problem->message);
        else
            m_run->addLogMessage(QStringLiteral("Removed the unfinished wrap ") + quoted(item) + QStringLiteral("."));
    }
    // Only an empty folder: another application's wrap may have arrived meanwhile.
    if (m_madeTarget)
        QDir().rmdir(folder);
    m_madeTarget = false;
}

namespace {
// Progress is counted in thousandths of a plain step, which leaves room to show how far a long
// step has come.
constexpr int kPlainStep = 1000;
// The bytes a plain step stands for: the copy, signing and packaging of
// that much take about as long as one of the run's quick checks.
constexpr quint64 kBytesPerStep = 8u << 20;
int workOf(quint64 bytes) {
    // An application of 80 MiB gives 10000, ten plain steps, while 1 MiB would give 125 and is
    // raised to 1000. The upper bound keeps a single value far below the limit of int, since these
    // values are added and multiplied later.
    return int(std::clamp<quint64>(bytes * kPlainStep / kBytesPerStep, kPlainStep, 100'000'000));
}
} // namespace

// The total sent is at least the end of the running step, so the position does not pass the end of
// the bar when a run turns out longer than planned.
void WrapEngine::emitProgress() {
    const int done = m_done.load();
    emit progress(done + m_part.load(), std::max(done + m_stepWeight.load(), m_total.load()));
}

// Has two uses: a positive count adds plain steps to the total, and zero or less ends the running
// step.
void WrapEngine::bumpProgress(int items) {
    if (items > 0) {
        m_total += items * kPlainStep;
    } else {
        // The whole weight of the ended step is added, whatever fraction was last reported. The
        // weight then falls back to a plain step, so each heavy step has to announce itself
        // through weighRunningStep.
        m_done += m_stepWeight.load();
        m_stepWeight = kPlainStep;
        m_part = 0;
    }
    emitProgress();
}

void WrapEngine::stepFraction(double fraction) {
    // Within the step, short of its end, and only forwards.
    const int weight = m_stepWeight.load();
    // With a weight of 10000, a fraction of 0.5 gives 5000 and 1.0 gives 9999, because the last
    // unit belongs to bumpProgress. The weight must be at least 1, or the upper bound of the clamp
    // would lie below its lower one.
    const int part = std::clamp(int(fraction * weight), 0, weight - 1);
    if (part <= m_part.load())
        return;
    m_part = part;
    emitProgress();
}

// Estimates the heavy work from the size of the application before the checks begin, so that the
// bar does not have to be stretched when the copy, the signing or the packaging starts.
void WrapEngine::planWork() {
    const WrapRun& run = *m_run;
    const int application = run.document->file ? workOf(fw::regularFileBytes(run.document->file->nativePath())) : kPlainStep;
    m_copyWork = application;
    // Without an identity nothing is signed, so no work is planned for it.
    m_signWork = run.identity.isEmpty() ? 0 : application;
    const auto packaging = SettingsView::overKey<packagingSettings>(*run.settings(), QStringLiteral("packaging"));
    const int products = packaging ? wraprun::productCount(int(packaging->type()), run.buildingForMAS)
                                   : (run.buildingForMAS ? 1 : 0);
    // With an application of 10000 units and two packages this is 20000, and with no package it
    // stays at one plain step. In that example a signed wrap adds 9000 for the copy, 19000 for
    // packaging and 10000 for signing to the 27000 of the fixed steps.
    m_packWork = std::max(kPlainStep, products * application);
    // The copy and the packaging are one plain step each of the fixed ones.
    m_total += (m_copyWork - kPlainStep) + (m_packWork - kPlainStep) + m_signWork;
}

// Applies to the step that is running now and lasts until the next STEP. The minimum of 1 is what
// the clamp in stepFraction needs.
void WrapEngine::weighRunningStep(int units) {
    m_stepWeight = std::max(1, units);
    m_part = 0;
}

// Spreads the planned signing work over the items and corrects the total for what rounding or the
// minimum weight adds. It is followed by signedItemDone for each reported item and by
// endSignedItems for the rest.
void WrapEngine::beginSignedItems(int count) {
    m_itemsLeft = std::max(0, count);
    if (m_itemsLeft == 0)
        return;
    // Each item its share of the planned signing work, at least one plain step.
    m_itemWeight = std::max(kPlainStep, (m_signWork + m_itemsLeft - 1) / m_itemsLeft);
    // With 10000 units planned, 4 items weigh 2500 each and the total stays the same. With 30
    // items each is raised to 1000, so the total grows by 20000.
    m_total += m_itemWeight * m_itemsLeft - m_signWork;
}

// Calls beyond the planned number are ignored, so signing cannot add more to the bar than was
// planned for it.
void WrapEngine::signedItemDone() {
    if (m_itemsLeft <= 0)
        return;
    --m_itemsLeft;
    m_done += m_itemWeight;
    m_part = 0;
    emitProgress();
}

void WrapEngine::endSignedItems() {
    // Items signed in one call (a deep signature) are done together.
    if (m_itemsLeft > 0) {
        m_done += m_itemWeight * m_itemsLeft;
        m_itemsLeft = 0;
        emitProgress();
    }
}

QString WrapEngine::bannerSubtitle(int action, bool aborted) {
    if (action == WrapRun::kVerify)
        return aborted ? QStringLiteral("Failed to verify") : QStringLiteral("Verified");
    return aborted ? QStringLiteral("Failed to wrap") : QStringLiteral("Wrapped Up");
}

void WrapEngine::execute() {
    // Fixed steps: pre-flight (9), building the copy (11), signing and
    // packaging (5), completion (2); the scan and the per-file loops add theirs.
    m_total = (m_run->wrappingAction == WrapRun::kVerify ? 11 : 27) * kPlainStep;
    // Stays empty after a normal end and after a stop. A text means that an exception broke the
    // run off, and it goes out with finished.
    QString error;
    // Every tool this thread starts, the steps' own included, stops with the run.
    const ShellProcess::StopGroup::Scope tools(m_steps->toolGroup());
    try {
        // Planning comes after the total was set, since it adds to it, and before the first
        // progress is sent. A verification copies, signs and packages nothing and keeps its fixed
        // total.
        if (m_run->wrappingAction != WrapRun::kVerify)
            planWork();
        preflight();
        if (m_run->wrappingAction != WrapRun::kVerify) {
            // From here on a success row might announce a part of a wrap that fails later, so the
            // rows wait until the outcome is known.
            m_run->holdSuccessRows();
            buildCopy();
            signAndPackage();
            // A wrap that failed leaves nothing that looks finished, and no
            // row says otherwise.
            const bool failed = m_run->aborted.load() != RunContext::notAborted;
            // The output goes before the stop is looked for, so a failed wrap is taken back
            // whether or not the user stopped it as well.
            if (failed)
                removeUnfinishedOutput();
            // Leaving here keeps the held rows from being shown and skips the completion.
            if (stopping())
                throw StopRequested{};
            m_run->releaseSuccessRows(!failed);
        }
        // A failed wrap comes here too and gets its banner with the text for a failure.
        complete();
    } catch (const StopRequested&) {
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("An unexpected error ended the run.");
    } catch (...) {
        error = QStringLiteral("An unexpected error ended the run.");
    }
    // The request is asked for again instead of being noted in the catch, so a stop that arrived
    // without any STEP seeing it also counts as a cancellation and has the output removed.
    m_cancelled = stopping();
    // A cancelled or broken-off run takes back what it made so far: the
    // tools it ran have ended by now (they were in the run's stop group).
    if (m_cancelled || !error.isEmpty())
        removeUnfinishedOutput();
    // Sent after the clean-up, so a receiver finds the destination folder in its final state.
    emit finished(m_cancelled.load(), error);
}

// Marks the boundary between two steps. The stop is tested before the step is counted, and the
// loop form makes the macro a single statement that takes a semicolon. Adding or removing a STEP
// means adjusting the fixed totals in execute as well.
#define STEP()                       \
    do {                             \
        if (stopping())              \
            throw StopRequested{};   \
        m_run->stepDone();           \
    } while (false)

// Gathers findings and fills the tables that the later phases read: the architectures, the files
// to remove and the executables. A critical error does not end the checks, so the others still
// report what they find, and buildCopy is the place that looks at run.aborted.
void WrapEngine::preflight() {
    WrapRun& run = *m_run;
    sectionBanner(run, QStringLiteral("Begin the pre-flight verification"));
    run.addLogMessage(QStringLiteral("Codesign Identity: ") + quoted(run.identity) + QStringLiteral(" (MAS:") +
                      (run.buildingForMAS ? QStringLiteral("YES") : QStringLiteral("NO")) + QStringLiteral(")"));
    const fw::FileRef entitlementsFile = run.document->entitlementsMainFile;
    if (!run.useSandbox)
        run.addLogMessage(QStringLiteral("Sandbox: NO"));
    else
        run.addLogMessage(QStringLiteral("Sandbox: YES  ") +
                          (entitlementsFile ? Halyard2015::shortpath(entitlementsFile->nativePath()) : QString()));
    m_clock.start();
    STEP();
    m_steps->processPropertyList(run);
    STEP();
    if (run.buildingForMAS && !run.useSandbox)
        run.addMessage(RunContext::kMASRejection,
                       fw::Variant(QStringLiteral("This app is not being Sandboxed, if this is a new app, Apple will reject it.")));
    // The entitlements are checked only when there is a file, the sandbox is on and an identity
    // will sign with them.
    if (run.useSandbox && entitlementsFile && !run.identity.isEmpty())
        m_steps->processEntitlements(run);
    STEP();
    m_steps->processApplicationIcon(run);
    STEP();
    run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Verifying the executable && sub executables...")));

    const auto options = run.others();
    // What the cleaning option removes from every executable; everything
    // else, arm64 included, stays as the application has it.
    constexpr qint32 kPowerPCFamily = archBits::kPowerPC | archBits::kPowerPC64;
    const int64_t cleanArchitecture = options ? options->cleanArchitecture() : 0;
    qint32 removed = 0;
    // Each choice is turned into the set to remove: 1 leaves Intel 32-bit, 2 leaves Intel 64-bit,
    // 3 removes nothing, and any other value, or a document without these options, removes PowerPC
    // alone.
    switch (cleanArchitecture) {
    case 1: removed = kPowerPCFamily | archBits::kIntel64; break;
    case 2: removed = kPowerPCFamily | archBits::kIntel32; break;
    case 3: removed = 0; break;
    default: removed = kPowerPCFamily; break;
    }
    // Only this run's set is changed here. buildCopy later changes the rule itself, in the
    // snapshot and in the document.
    if (!run.identity.isEmpty() && cleanArchitecture == 3) {
        removed |= kPowerPCFamily;
        run.addMessage(RunContext::kAutoFix, fw::Variant(QStringLiteral("PowerPC code _must_ be stripped to codesign this application.")));
        run.addLogMessage(QStringLiteral("We're codesigning, so PowerPC must go!"));
    }
    STEP();

    run.executableFile.clear();
    const std::optional<asrExecutable> report = m_steps->scanExecutables(run, run.document->file);
    run.addLogMessage(QStringLiteral("Processing the executable Report..."));
    STEP();
    // The scanner puts the main executable first; a report without items
    // leaves nothing to sign, which no wrap can go on with.
    const asrExecutable* mainItem = report && !report->item.empty() ? &report->item.front() : nullptr;
    // Without a readable main executable the option's own set stands.
    constexpr qint32 kKnown = archBits::kIntel32 | archBits::kIntel64 | archBits::kArm64 | kPowerPCFamily;
    // The full set stands in for an executable that could not be read. It holds both Intel kinds,
    // so neither of the corrections below replaces the chosen set.
    const archBits main = mainItem && mainItem->architectures ? *mainItem->architectures : archBits(kKnown);
    if (!mainItem) {
        run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("No executable found in the application.")));
    } else if (cleanArchitecture == 2 && !main.hasIntel64()) {
        // Choice 2 removes Intel 32-bit. For an application with PowerPC and Intel 32-bit code
        // nothing would be left, so the two Intel kinds change places and the 32-bit code stays.
        // Choice 1 is handled below in the mirrored way.
        if (main.hasIntel32()) {
            run.addMessage(RunContext::kAutoFix, fw::Variant(QStringLiteral("This app isn't a Intel 64-Bit app, trimming to Intel 32-Bit instead.")));
            removed = kPowerPCFamily | archBits::kIntel64;
        } else {
            run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("This app doesn't contain any Intel code.")));
        }
    } else if (cleanArchitecture == 1 && !main.hasIntel32()) {
        if (main.hasIntel64()) {
            run.addMessage(RunContext::kAutoFix, fw::Variant(QStringLiteral("This app isn't a Intel 32-Bit app, trimming to Intel 64-Bit instead.")));
            removed = kPowerPCFamily | archBits::kIntel32;
        } else {
            run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("This app doesn't contain any Intel code.")));
        }
    }
    run.removedArchitectures = archBits(removed);
    // What is left of the main executable: Intel 32-bit, Intel 64-bit and PowerPC with a removed
    // set of PowerPC and Intel 32-bit leaves Intel 64-bit. The mask drops bits that are not among
    // the known kinds.
    run.architectures = archBits(main.integerValue & kKnown & ~removed);
    run.addLogMessage(QStringLiteral("Allowed architectures: ") + run.architectures.stringValue());

    run.userSelectedFilesToRemove.clear();
    run.forceIdentityForFile.clear();
    run.injectUUIDFiles.clear();
    run.addLogMessage(QStringLiteral("// --- Processing Manual Control Options."));
    if (const auto list = options ? options->manualControlList() : nullptr) {
        const auto keys = list->keys();
        // The number of entries is added to the total first, because the loop below ends a step
        // for each of them.
        run.addItems(int(keys.size()));
        for (const fw::Variant& keyValue : keys) {
            const QString path = keyValue.toText();
            if (!staysInside(path)) {
                run.addMessage(RunContext::kPotentialIssue,
                               fw::Variant(QStringLiteral("The per-file setting for ") + quoted(path) +
                                           QStringLiteral(" names no place inside the application; it was ignored.")));
                // An ignored entry was counted by addItems too, so it has to use up its step
                // before the loop goes on.
                STEP();
                continue;
            }
            const auto entry = list->value(keyValue).dictionary();
            int64_t action = 0;
            if (entry) {
                try {
                    action = entry->lookup(fw::Variant(QStringLiteral("action")), fw::Variant(int64_t(0))).toInt64();
                } catch (...) {
                    action = 0; // an action that is no number is no action
                }
            }
            // Action 7 removes the file in every build, 2 only in a store build and 3 only outside
            // one.
            const bool remove = action == 7 || (action == 2 && run.buildingForMAS) || (action == 3 && !run.buildingForMAS);
            if (action == 7 || action == 2 || action == 3) {
                if (remove)
                    run.userSelectedFilesToRemove.insert(path);
                run.addLogMessage(QStringLiteral("- Marked for deletion: ") + path);
            } else if (action == 9) {
                run.forceIdentityForFile.insert(path);
                run.addLogMessage(QStringLiteral("- Marked to have identity forced: ") + path);
            }
            STEP();
        }
    }
    // This has to follow the manual options, because readReport leaves out what they marked for
    // removal.
    if (report)
        readReport(run, *report);
    STEP();

    if (options && options->validateRetinaAssests()) {
        run.addLogMessage(QStringLiteral("// --- Validating Retina Assests"));
        const QStringList names = m_steps->resourceNames(run);
        QSet<QString> known;
        for (const QString& name : names)
            known.insert(name.toLower());
        for (const QString& name : names) {
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            const QString extension = dot < 0 ? name : name.mid(dot + 1);
            // For a name without a dot the extension above is the whole name, so a file called
            // just "png" would pass as an image without the second test.
            if (!RunContext::isOne(extension, kImageExtensions) || dot < 0)
                continue;
            QString twin;
            if (!name.contains(QStringLiteral("@2x."), Qt::CaseInsensitive))
                twin = name.left(dot) + QStringLiteral("@2x.") + extension;
            else
                twin = QString(name).replace(name.indexOf(QStringLiteral("@2x."), 0, Qt::CaseInsensitive), 4, QStringLiteral("."));
            if (!twin.isEmpty() && !known.contains(twin.toLower()))
                run.addMessage(RunContext::kRetinaAsset, fw::Variant(QStringLiteral("Missing image ") + quoted(twin) +
                                                                     QStringLiteral(" to match ") + quoted(name) +
                                                                     QStringLiteral(".")));
            // This loop ends no steps, so it has to look for the stop itself.
            if (stopping())
                throw StopRequested{};
        }
    }
    STEP();
}

// Goes through the report depth first. A node without children gives its own findings, while a
// node with children passes the work down before it is entered itself.
void WrapEngine::readReport(WrapRun& run, const asrExecutable& node) {
    // Returning here also leaves out everything below the node, so a removed bundle adds neither
    // findings nor entries for its contents.
    if (run.userSelectedFilesToRemove.contains(node.relativePath))
        return;
    if (node.item.empty()) {
        // The second value decides who hears of the finding: 0 is critical in every build, 1 is a
        // rejection in store builds only, and other values are not reported.
        if (const auto finding = node.errorMessage()) {
            const QString text = node.relativePath + QStringLiteral(" -") + finding->first;
            if (finding->second == 1 && run.buildingForMAS)
                run.addMessage(RunContext::kMASRejection, fw::Variant(text));
            else if (finding->second == 0)
                run.addMessage(RunContext::kCriticalError, fw::Variant(text));
        }
        if (node.UUIDStatus == asrExecutable::kUUIDWillAdd)
            run.injectUUIDFiles.insert(node.relativePath);
        if (node.isClassicApp) {
            run.addMessage(RunContext::kAutoFix,
                           fw::Variant(QStringLiteral("Classic OS app, will be removed: ") + node.relativePath));
            run.userSelectedFilesToRemove.insert(node.relativePath);
        }
    } else {
        for (const asrExecutable& child : node.item)
            readReport(run, child);
    }
    // A bundle's entry lists what the scanner found inside it, its main
    // executable first.
    QStringList items;
    // The names come straight from the report, so a child that was left out above still stands in
    // the list of its parent, though it has no entry of its own.
    for (const asrExecutable& child : node.item)
        items << child.relativePath;
    run.executableFile.insert(node.relativePath, items, node.bundleStatus);
}

// Makes the copy and everything that goes into it. The icon name and the destination are tested
// before anything on disk changes. Then the earlier outputs leave, the application is copied, and
// the property list, icons, help and credits are written into the copy. Cleaning comes after
// these, so it meets the added files too.
void WrapEngine::buildCopy() {
    WrapRun& run = *m_run;
    if (run.aborted) {
        run.addLogMessage(QStringLiteral("ABORTED NOT PROCEDDING WITH WRAPPING"));
        return;
    }
    run.addMessage(RunContext::kPhaseTitle, fw::Variant(QStringLiteral("Wrapping the application...")));
    sectionBanner(run, QStringLiteral("Process the application"));

    // An icon name that is not one file name would lead the icon copy out of
    // Resources: refuse the wrap before anything is written.
    const QString iconName = run.applicationPropertyList
                                 ? settings::textAt(run.applicationPropertyList, QStringLiteral("CFBundleIconFile"), {})
                                 : QString();
    if (run.hasValidIcon() && !ApplicationObject::isSingleName(iconName)) {
        run.addMessage(RunContext::kPotentialIssue,
                       fw::Variant(QStringLiteral("The icon file name ") + quoted(iconName) +
                                   QStringLiteral(" does not name one file in the Resources folder.")));
        run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("The application was not copied.")));
        return;
    }

    fw::FileRef target = run.targetFolder;
    if (!target) {
        run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("No destination folder was given.")));
        return;
    }
    // The folder may be shared ("Wrapped Application" beside several
    // applications): only this application's earlier copy and packages go
    // to the Trash, never what another application's wrap left there.
    const QFileInfo targetInfo(target->nativePath());
    // The link is asked for separately because isDir follows it: a link to a folder would
    // otherwise pass as the folder itself.
    if (targetInfo.exists() && (!targetInfo.isDir() || targetInfo.isSymLink())) {
        run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Unable to create the destination folder ") +
                                                               quoted(target->nativePath()) + QStringLiteral(".")));
        return;
    }
    if (targetInfo.isDir()) {
        for (const QString& name : ownOutputNames()) {
            const fw::FileRef earlier = target->child(name);
            struct stat st {};
            // lstat is used so that a link left under one of these names counts as an earlier
            // output even when its target is gone.
            if (!earlier || ::lstat(QFile::encodeName(earlier->nativePath()).constData(), &st) != 0)
                continue;
            if (const auto moved = m_steps->moveToTrash(run, earlier); !moved) {
                run.addMessage(RunContext::kCriticalError,
                               fw::Variant(QStringLiteral("Unable to move the previous wrap ") +
                                           quoted(earlier->nativePath()) + QStringLiteral(" to the Trash: ") + moved.message()));
                return;
            }
            if (::lstat(QFile::encodeName(earlier->nativePath()).constData(), &st) == 0) {
                // Still there after the move to the Trash: not this run's to replace.
                run.addMessage(RunContext::kCriticalError,
                               fw::Variant(QStringLiteral("Unable to move the previous wrap ") +
                                           quoted(earlier->nativePath()) + QStringLiteral(" to the Trash.")));
                return;
            }
        }
    } else {
        // mkpath creates missing parents as well, and the second test makes sure that what stands
        // there now is a folder.
        if (!QDir().mkpath(target->nativePath()) || !QFileInfo(target->nativePath()).isDir()) {
            run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Unable to create the destination folder ") +
                                                                   quoted(target->nativePath()) + QStringLiteral(".")));
            return;
        }
        // Lets removeUnfinishedOutput take the folder away again. Parents that mkpath created with
        // it are left standing.
        m_madeTarget = true;
    }
    // Has to stand after the last earlier output has gone and before the first write. Set sooner,
    // a failure would delete a finished earlier wrap, and set later, a broken copy could be left
    // behind.
    m_ownOutputsCleared = true;
    STEP();
    const auto options = run.others();
    std::shared_ptr<otherOptions> rules = options;
    if (!rules) {
        run.addLogMessage(QStringLiteral("// --- Begin cleaning."));
        rules = std::make_shared<otherOptions>();
    } else {
        run.addLogMessage(QStringLiteral("// ---  Begin cleaning with users rules."));
    }
    run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Making a copy of the application...")));
    // Comes after the STEP above, which puts the weight back to plain. It holds until the STEP
    // that follows the letter case check.
    weighRunningStep(m_copyWork);
    if (const auto copied = m_steps->copyFolder(run, run.document->file, target); !copied) {
        run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Copy App Error: ") + copied.message()));
        return;
    }
    // Set only once the copy has succeeded, so the later phases can take a null value to mean that
    // there is nothing to sign, package or show.
    run.wrappedApplication = target->child(run.document->file->name());
    m_steps->checkLetterCase(run);
    STEP();
    if (run.aborted)
        return;

    const fw::FileRef contents = run.wrappedApplication->child(QStringLiteral("Contents"));
    const fw::FileRef resources = contents->child(QStringLiteral("Resources"));
    // The icon, help and credits below are copied into this folder, so an application without one
    // gets it first.
    if (!resources->exists()) {
        run.addLogMessage(QStringLiteral("Added a resources folder."));
        QDir().mkpath(resources->nativePath());
    }
    run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Saving the Property List to file...")));
    const fw::FileRef infoPlist = contents->child(QStringLiteral("Info.plist"));
    // The copy's own access lists and mode go before it is rewritten; the
    // outcome does not matter, the write below is what counts.
    QString ignored;
    m_steps->runCommand(run, QStringLiteral("/bin/chmod"), {QStringLiteral("-RN"), infoPlist->nativePath()}, ignored);
    m_steps->runCommand(run, QStringLiteral("/bin/chmod"), {QStringLiteral("644"), infoPlist->nativePath()}, ignored);
    if (run.applicationPropertyList && run.applicationPropertyList->writeToFolderitem(infoPlist, true))
        run.addLogMessage(QStringLiteral("Updated the application's property list file: ") +
                          Halyard2015::prettyPath(infoPlist->nativePath()));
    else if (const QString why = run.applicationPropertyList ? settings::propertyListFault(*run.applicationPropertyList)
                                                              : QString();
             !why.isEmpty())
        run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Unable to update the plist file. ") + why));
    else
        run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Unable to update the plist file.")));
    STEP();

    if (run.hasValidIcon()) {
        run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Adding icon file to the application...")));
        QString fileName = iconName;
        // "App" becomes "App.icns", while "App.ICNS" stays as it is. The property list was written
        // before and keeps the short name, which macOS completes with the extension itself.
        if (!fileName.endsWith(QStringLiteral(".icns"), Qt::CaseInsensitive)) {
            run.addMessage(RunContext::kAutoFix, fw::Variant(QStringLiteral("\".icns\" added to the icon file name.")));
            fileName += QStringLiteral(".icns");
        }
        const fw::FileRef iconTarget = resources->child(fileName);
        // An icon that came along with the application is removed first, so the chosen one takes
        // its place as a new file.
        if (iconTarget->exists())
            QFile::remove(iconTarget->nativePath());
        // The alias is followed first, so that the picture and not the alias file ends up in the
        // copy.
        const fw::FileRef source = Halyard2015::resolveAlias(run.customIconFile());
        if (const auto copied = m_steps->copyItem(run, source, iconTarget))
            run.addLogMessage(QStringLiteral("Copied ") + quoted(source->name()) + QStringLiteral(" to ") +
                              quoted(QStringLiteral("/Contents/Resources/") + fileName));
        else
            run.addMessage(RunContext::kPotentialIssue,
                           fw::Variant(source->name() + QStringLiteral(" wasn't copied into the resources folder. ") + copied.message()));
    }
    STEP();
    if (const auto help = run.help(); help && help->bookmark()) {
        run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Adding in the Help Package to the application...")));
        const auto bookmark = help->bookmark();
        const fw::FileRef helpFolder = bookmark->folderitemValue(0);
        // A failed help copy is critical, while an icon or credits file that could not be copied
        // is only reported as a potential issue.
        if (const auto copied = m_steps->copyFolder(run, helpFolder, resources))
            run.addLogMessage(QStringLiteral("Help ") + quoted(helpFolder->name()) + QStringLiteral(" copied in."));
        else
            run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Help Copy Error: ") + copied.message()));
    }
    STEP();
    m_steps->insertCustomIcons(run, resources);
    STEP();
    if (const fw::FileRef credits = run.document->creditsFile; credits && credits->exists()) {
        run.addLogMessage(QStringLiteral("Inserting the credits data ") + quoted(credits->name()) + QStringLiteral("."));
        if (const auto copied = m_steps->copyItem(run, credits, resources->child(credits->name())))
            run.addLogMessage(QStringLiteral("Copied ") + quoted(credits->name()) + QStringLiteral(" to ") +
                              quoted(QStringLiteral("/Contents/Resources/") + credits->name()));
        else
            run.addMessage(RunContext::kPotentialIssue,
                           fw::Variant(credits->name() + QStringLiteral(" wasn't copied into the resources folder. ") + copied.message()));
    }
    STEP();

    rules->codesignature = run.identity;
    // Choice 3 would keep PowerPC code, which a signed copy cannot have. The value 0 falls into
    // the default branch of the pre-flight switch, which removes PowerPC and nothing else.
    if (!run.identity.isEmpty() && rules->cleanArchitecture() == 3) {
        run.addLogMessage(QStringLiteral("We're codesigning, so PowerPC must go!"));
        rules->cleanArchitecture(0);
        // The document's own setting changes too, on the main thread.
        run.document->writeBack([](crateloomDocument& live) {
            if (const auto view = live.others())
                view->cleanArchitecture(0);
        });
    }
    // Stands after the last changes to the rules and before takeCleaningRules, which copies the
    // lists out of them. releaseEasy is the counterpart once cleaning is over.
    rules->makeEasy(run.identity);
    takeCleaningRules(run, *rules);
    if (!rules->searchFalseExecutables.isEmpty()) {
        run.addLogMessage(QStringLiteral("// --- These files are not executables."));
        for (const QString& path : rules->searchFalseExecutables) {
            // The result of remove says whether the path was listed at all, so only entries that
            // were really taken out are logged.
            if (run.executableFile.remove(path))
                run.addLogMessage(path);
            if (stopping())
                throw StopRequested{};
        }
    }
    if (const fw::FileRef migration = run.document->containerMigrationFile;
        run.document->useContainerMigration && migration && migration->exists()) {
        const fw::FileRef copied = resources->child(migration->name());
        if (copied->exists())
            QFile::remove(copied->nativePath());
        // The target is looked for again after the copy, so a copy that reported success without
        // leaving a file is not logged as done.
        if (m_steps->copyItem(run, migration, copied) && copied->exists())
            run.addLogMessage(QStringLiteral("Copied ") + quoted(copied->name()) + QStringLiteral(" to ") +
                              quoted(QStringLiteral("/Contents/Resources/") + copied->name()));
        else
            run.addMessage(RunContext::kPotentialIssue,
                           fw::Variant(copied->name() + QStringLiteral(" wasn't copied into the resources folder.")));
    }
    STEP();

    if (run.document->resetPermissions) {
        run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Resetting the applications permissions...")));
        m_steps->resetPermissions(run);
        run.addLogMessage(QStringLiteral("Permissions Reset Finished"));
    }
    STEP();
    run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Cleaning up the files in the application bundle...")));
    m_steps->performCleaning(run);
    STEP();
    run.addMessage(RunContext::kProgress, fw::Variant(QStringLiteral("Touching the application package...")));
    // Comes after cleaning, as the last change made to the copy before signing. A failure is only
    // a potential issue and does not hold up the wrap.
    if (const fw::Expected<void> touched = m_steps->touch(run); !touched) {
        QString output = touched.message();
        // Takes the first occurrence of the path out of the message. When the text does not
        // contain it the length is 0, and nothing is removed.
        output.replace(output.indexOf(run.wrappedApplication->nativePath()),
                       output.contains(run.wrappedApplication->nativePath()) ? run.wrappedApplication->nativePath().size() : 0,
                       QString());
        run.addMessage(RunContext::kPotentialIssue, fw::Variant(QStringLiteral("Touching failed: ") + output));
    }
    rules->releaseEasy();
    STEP();
}

// Every part asks for run.aborted again, so an error during signing also holds back the packaging,
// the script and the reveal, while the steps between them are still counted.
void WrapEngine::signAndPackage() {
    WrapRun& run = *m_run;
    if (!run.identity.isEmpty() && !run.aborted && run.wrappedApplication) {
        // Signing reads the entitlements the document saved: the changes
        // the run sent to the document must have landed first.
        run.waitForWriteBacks();
        // A cancel releases the wait through abandonWriteBacks, so returning from it does not
        // prove that the changes have landed. The stop has to be looked for before signing relies
        // on them.
        if (stopping())
            throw StopRequested{};
        // The lists start empty, so they describe this signing pass alone.
        run.signedFiles.clear();
        run.signingAttempts.clear();
        const bool deep = prepareSigningSettings(run);
        run.addMessage(RunContext::kProgress,
                       fw::Variant(deep ? QStringLiteral("Code signing the application with Apple's temp engine...")
                                        : QStringLiteral("Code signing the application with Crateloom Engine...")));
        // The bar moves with each signed item: about one per executable.
        beginSignedItems(int(run.executableFile.size()));
        // The function refers to this engine and is meant for this one call, so it is taken away
        // as soon as codeSign returns and nothing later can count towards the signed items.
        run.signedOne = [this] { signedItemDone(); };
        m_steps->codeSign(run);
        run.signedOne = nullptr;
        endSignedItems();
        STEP();
        const QString path = run.wrappedApplication->nativePath();
        // A function and not a value, because it runs another verification that is only needed
        // after a failure. It drops the path and joins the lines, so the result fits in one
        // message.
        auto diagnosis = [&] { return m_steps->codeSignVerify(run).replace(path, QString()).replace(QLatin1Char('\n'), QLatin1Char(' ')); };
        // The two builds are judged differently: a store build by the name of its signing
        // authority and a strict verification, any other build by the answer of Gatekeeper.
        if (run.buildingForMAS) {
            const QString authority = m_steps->signatureAuthority(run);
            // The authority alone does not show a broken seal: the store
            // also asks for a deep, strict verification to pass.
            const bool strict = m_steps->strictVerify(run).ok();
            // Letter case is ignored when the authority is compared with the identity, but apart
            // from that the whole name has to match.
            if (authority.isEmpty() || authority.compare(run.identity, Qt::CaseInsensitive) != 0 || !strict) {
                const QString text = diagnosis();
                run.addLogMessage(text);
                run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Code sign failed: ") + text));
                m_steps->beep();
            } else {
                run.addMessage(RunContext::kSuccessRow, fw::Variant(QStringLiteral("Code signature was approved.")));
            }
        } else {
            const QString answer = m_steps->gateKeeperVerify(run);
            // Any answer other than "Accepted", an empty one included, counts as a refusal. Two
            // critical messages follow, one with the answer and one with the codesign diagnosis
            // that explains it.
            if (answer.compare(QStringLiteral("Accepted"), Qt::CaseInsensitive) != 0) {
                run.addLogMessage(answer);
                run.addMessage(RunContext::kCriticalError,
                               fw::Variant(QStringLiteral("Gate Keeper ") + QString(answer).replace(path + QLatin1Char(':'), QString())));
                const QString text = diagnosis();
                run.addLogMessage(text);
                run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Code sign diagnosis: ") + text));
                m_steps->beep();
            } else {
                run.addMessage(RunContext::kSuccessRow, fw::Variant(QStringLiteral("Gate Keeper approved the application.")));
            }
        }
    }
    STEP();
    if (!run.aborted && run.wrappedApplication) {
        // The planned weight belongs to the step that ends right after this block. When packaging
        // is left out, that step keeps its plain weight.
        weighRunningStep(m_packWork);
        m_steps->packageApplication(run);
    }
    STEP();

    const auto options = run.others();
    const auto script = options ? options->bashScript() : nullptr;
    // The script comes after packaging, so a wrap that failed earlier does not start it.
    if (options && !run.aborted && script && run.wrappedApplication) {
        run.addLogMessage(QStringLiteral("Bash script bookmark present URL: ") + script->path());
        const fw::FileRef file = script->folderitemValue(0);
        // The branches depend on their order: a file of the wrong kind, a script that is not
        // confirmed, the run itself, and last a bookmark that leads to no existing file. The run
        // branch tests only for existence, so the two before it must stay in front. A script that
        // is not confirmed is only logged and does not make the wrap fail.
        if (file && file->exists() && !scriptConsent::isBashScript(file)) {
            // Settings written before the well checked its drops, or brought
            // from elsewhere, may name any file: that is never run.
            run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Unable to run bash script: ") +
                                                                   scriptConsent::notABashScript(file)));
        } else if (file && file->exists()
            && (run.confirmedScriptDigest.isEmpty() || scriptConsent::digest(file) != run.confirmedScriptDigest)) {
            // Consent covers the content the user saw at the start of the
            // run; a script not confirmed, or changed since, does not run.
            run.addLogMessage(QStringLiteral("The completion script was not run: it is not confirmed to run as it is now."));
        } else if (file && file->exists()) {
            QString output;
            const int code = m_steps->runScript(run, file, output);
            // A script ended by the stop also returns a failing code, so the stop is looked for
            // before the code is judged.
            if (stopping())
                throw StopRequested{};
            if (code != 0)
                run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Bash script failed: \"") +
                                                                       QString::number(code) + QStringLiteral(":") + output));
            else
                run.addMessage(RunContext::kSuccessRow, fw::Variant(QStringLiteral("Bash script executed.")));
        } else {
            run.addMessage(RunContext::kCriticalError, fw::Variant(QStringLiteral("Unable to run bash script: \"") + script->path() +
                                                                   QStringLiteral("\" because ") + script->error));
        }
    }
    STEP();
    // The copy is shown last, after the script has had its chance to change the folder.
    if (options && options->completedShowInFinder() && !run.aborted && run.wrappedApplication)
        m_steps->reveal(run, run.wrappedApplication);
    STEP();
}

// Sends the closing banner and then the duration. Only a stop keeps them back: a failed wrap and a
// verification get both.
void WrapEngine::complete() {
    WrapRun& run = *m_run;
    // A run the user stopped ends without a banner.
    if (stopping())
        throw StopRequested{};
    const QString subtitle = bannerSubtitle(run.wrappingAction, run.aborted.load() != RunContext::notAborted);
    // The banner shows the name without its last extension, so "My Tool.app" becomes "My Tool".
    // Without a file the title is empty.
    const QString title = run.document->file ? QFileInfo(run.document->file->name()).completeBaseName() : QString();
    emit banner(title, subtitle);
    STEP();
    // The clock was started in preflight and counts milliseconds, so 2500 is sent as 2.5 seconds.
    // A clock that was not started gives 0.
    run.addMessage(RunContext::kFinished, fw::Variant(double(m_clock.isValid() ? m_clock.elapsed() : 0) / 1000.0));
    STEP();
}
