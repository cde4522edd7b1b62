/*
 * Keeps a list of disk images with their signing state and a first-in, first-out queue of test and
 * sign tasks, run one after another. A test reads the signature on a worker thread, while signing
 * and the system's assessment run as outside tools with a time limit. Control circles through
 * executeFirstAction: a finished check or tool records its outcome and calls it again, until the
 * queue is empty and queueDrained is emitted. Adding an image only queues its test, so somebody
 * must then call executeFirstAction. Outcomes find their entry by path, not row, because rows can
 * go while a task runs.
 */
#include "tools/DMGSignerQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/VersionNumbers.h"
#include "docframework/TWDocumentController.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "identities/Security.h"
#include "macos/Runtime.h"
#include "macos/VolumeInfo.h"
#include "services/TWRecentItems.h"
#include "signing/DiskImage.h"

const QString DMGSignerQueue::kcaptionSign = QStringLiteral("Sign");
const QString DMGSignerQueue::kCaptionSignDMG = QStringLiteral("Sign DMG");
const QString DMGSignerQueue::kCaptionSignAll = QStringLiteral("Sign All");
const QString DMGSignerQueue::kCaptionSignThisDMG = QStringLiteral("Sign \"%dmg\"");
const QString DMGSignerQueue::kCaptionRetest = QStringLiteral("Refresh \"%dmg\"");
const QString DMGSignerQueue::kCaptionCSUntested = QStringLiteral("Untested");
const QString DMGSignerQueue::kCaptionCSNotSigned = QStringLiteral("Not code signed");
const QString DMGSignerQueue::kCaptionCSError = QStringLiteral("An error occured");
const QString DMGSignerQueue::kErrorMEssageLocked = QStringLiteral("Disk Image is locked, or permissions prevent editing.");
const QString DMGSignerQueue::kErrorMessageFileMissing =
    QStringLiteral("The DMG file no longer exists, may have been moved or deleted.");
const QString DMGSignerQueue::kDiskImageType = QStringLiteral("com.apple.disk-image-udif");
// Matched without regard to letter case against a certificate's short name, both when an identity
// is chosen and when a found signature is judged.
const QString DMGSignerQueue::kDeveloperIDApplication = QStringLiteral("Developer ID Application");

namespace {

const QString kCodesign = QStringLiteral("/usr/bin/codesign");
const QString kSpctl = QStringLiteral("/usr/sbin/spctl");
// kSecCSStrictValidate, 0x40, kSecCSRestrictSymlinks and kSecCSNoNetworkAccess.
constexpr uint32_t kCheckFlags = 0x200000d0;
// checkSignature singles out these two statuses: the first gets a text of its own, and the second
// is no error but the ordinary answer for an image still to be signed.
constexpr int32_t kWeakResourceRules = -67013;
constexpr int32_t kUnsigned = -67062;

bool sameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

} // namespace

DMGSignerQueue::DMGSignerQueue(QObject* parent)
    : QObject(parent), canSign(Halyard2015::operatingSystemIsAtLeastVersion(10, 11, 5)) {
    newTerminal();
    m_toolTimer.setSingleShot(true);
    connect(&m_toolTimer, &QTimer::timeout, this, [this] {
        // Set before stop(), so that the completion which follows reports the time limit rather
        // than the stopped tool's exit code.
        m_timedOut = true;
        maTerminal->stop();
    });
}

DMGSignerQueue::~DMGSignerQueue() {
    // Detached first, because stopping the tool could otherwise call maTerminal_Completed on an
    // object being torn down. The worker is joined last: its function uses this object, and
    // destroying a joinable std::thread ends the program.
    maTerminal->completed = nullptr;
    stopAll();
    joinWorker();
}

void DMGSignerQueue::stopAll() {
    // Emptied before the stop, so that the completion finds no next task to start. A check on the
    // worker is not interrupted; it runs to its end and still reports.
    m_queue.clear();
    if (maTerminal->isRunning())
        maTerminal->stop(500);
}

void DMGSignerQueue::newTerminal() {
    // Kept rather than destroyed, since this can run inside the old terminal's own completed
    // callback, by way of executeFirstAction and runTool. The terminal retired before it is
    // destroyed by this assignment.
    m_retiredTerminal = std::move(maTerminal);
    maTerminal = std::make_unique<ShellProcess>();
    maTerminal->mode = ShellProcess::asynchronous;
    maTerminal->outputLimit = kMaxToolOutput;
    maTerminal->completed = [this] { maTerminal_Completed(); };
}

void DMGSignerQueue::joinWorker() {
    // Blocks until the worker's function has returned; does nothing when no thread was started or
    // it is already joined.
    if (m_worker.joinable())
        m_worker.join();
}

// Only stores the values. The signer status and the sign button keep their earlier state until
// updateSignerStatus runs.
void DMGSignerQueue::setIdentity(const QString& name, bool usable, const QString& signingName) {
    m_identityName = name;
    m_signingName = signingName;
    m_identityUsable = usable;
}

bool DMGSignerQueue::usableIdentity(Security::SecCertificate& certificate) {
    return sameText(certificate.status(), Security::SecCertificate::kStatusAllGood()) && !certificate.isAppStore() &&
           sameText(certificate.shortName(), kDeveloperIDApplication);
}

// --- Entries ---------------------------------------------------------------------------------

int DMGSignerQueue::findIndexViaPath(const QString& path) const {
    // An exact comparison, letter case included; addDMG looks for other spellings of the same file
    // itself.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].path == path)
            return int(i);
    return -1;
}

void DMGSignerQueue::addDMG(const fw::FileRef& file) {
    if (!file)
        return;
    int row = findIndexViaPath(file->nativePath());
    // Another path of a listed file (a link, or letter case where the file
    // system folds it) is that file's entry.
    for (size_t i = 0; row < 0 && i < m_entries.size(); ++i)
        if (TWDocumentController::sameFile(m_entries[i].file, file))
            row = int(i);
    if (row >= 0) {
        emit entrySelected(row);
        // The retest uses the entry's own file, because updateDMGStatus would find no row under
        // another spelling of the path. Entries made by addDMGFromPath hold no file, so there the
        // given one serves.
        const fw::FileRef listed = m_entries[size_t(row)].file ? m_entries[size_t(row)].file : file;
        addTask(test, listed, false);
        return;
    }
    Entry e;
    e.file = file;
    e.fileName = file->name();
    e.path = file->nativePath();
    e.displayPath = Halyard2015::prettyPath(e.path);
    e.message = QStringLiteral("Awaiting testing");
    e.codeSignature = QLatin1Char('[') + kCaptionCSUntested + QLatin1Char(']');
    e.status = untested;
    m_entries.push_back(std::move(e));
    // Emitted after the push, so that a receiver can already read the new last row.
    emit entryAdded(count() - 1);
    addTask(test, file, false);
    updateSignerStatus();
    // Open Recent lists what the signer takes, not what it refuses (a pipe,
    // a link, an image in the Trash).
    if (!refusal(file))
        if (const CocoaObjectRef document = Halyard2015::NSDocumentRef(file))
            TWRecentItems::addNSDocument(document->ID());
}

// Lists a path without a file reference, as failed and with no test queued. A path already listed
// is only selected, and its state is left alone.
void DMGSignerQueue::addDMGFromPath(const QString& path) {
    if (const int row = findIndexViaPath(path); row >= 0) {
        emit entrySelected(row);
        return;
    }
    Entry e;
    e.fileName = path.section(QLatin1Char('/'), -1);
    e.path = path;
    e.displayPath = Halyard2015::prettyPath(path);
    e.message = kErrorMessageFileMissing;
    e.codeSignature = QLatin1Char('[') + kCaptionCSError + QLatin1Char(']');
    e.status = failed;
    m_entries.push_back(std::move(e));
    emit entryAdded(count() - 1);
}

void DMGSignerQueue::updateDMGStatus(const QString& path, int status, const QString& message,
                                     const QString& codeSignature) {
    // An image removed from the list while its task ran has no row any more, and its outcome is
    // dropped here.
    const int row = findIndexViaPath(path);
    if (row < 0)
        return;
    Entry& e = m_entries[size_t(row)];
    e.status = status;
    e.message = message;
    // An empty text keeps the former one: after a successful assessment the signer's name set by
    // checkFinished stays in place.
    if (!codeSignature.isEmpty())
        e.codeSignature = QLatin1Char('[') + codeSignature + QLatin1Char(']');
    emit entryChanged(row);
}

void DMGSignerQueue::fail(const QString& path, const QString& message) {
    updateDMGStatus(path, failed, message, kCaptionCSError);
}

void DMGSignerQueue::removeRows(QList<int> rows) {
    // Erasing from the highest row down keeps the lower indexes valid, and duplicates must go or a
    // neighbour would be erased too. With A, B, C, D and rows 1, 3, 1 the list becomes 3, 1: D
    // goes, then B, leaving A and C. No signal names the removed rows, so the caller has to update
    // its own view.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows)
        if (row >= 0 && row < count())
            m_entries.erase(m_entries.begin() + row);
    updateSignerStatus();
}

// --- The queue ---------------------------------------------------------------------------------

void DMGSignerQueue::addTask(int action, const fw::FileRef& file, bool startNow) {
    if (!file)
        return;
    m_queue.append({action, file});
    // While something is running the task just waits; the completion of the running one reaches it
    // through executeFirstAction.
    if (startNow && !isBusy())
        executeFirstAction();
}

// Gives the reason an image is not accepted, or nullopt when it may be worked on. Existence is
// tested first, so that a missing file gets its own message and not the one for irregular files.
std::optional<QString> DMGSignerQueue::refusal(const fw::FileRef& file) const {
    const QString path = file->nativePath();
    if (!file->exists())
        return kErrorMessageFileMissing;
    if (!trashPath.isEmpty()) {
        // The closing slash limits the match to whole folder names: with a trash of /a/.Trash, the
        // file /a/.Trash2/x.dmg is not taken to be inside it.
        const QString trash = trashPath.endsWith(QLatin1Char('/')) ? trashPath : trashPath + QLatin1Char('/');
        if (path.startsWith(trash, Qt::CaseInsensitive) || sameText(path, trashPath))
            return QStringLiteral("DMG file is in the Trash, please move out and try again.");
    }
    // Pipes, sockets, devices, folders and links are refused by what lstat
    // says, before anything opens them.
    struct stat st {};
    // lstat judges a link itself instead of its target, so a link to a good image is refused too.
    // A failing lstat also counts as a refusal.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file.").arg(file->name());
    // Write access is demanded for tests as well as for signing, so a read-only image is refused
    // before its signature is looked at.
    if (macos::isLocked(path) || ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
        return kErrorMEssageLocked;
    return std::nullopt;
}

void DMGSignerQueue::executeFirstAction() {
    while (true) {
        // Whatever is running calls back here when it ends, so returning loses nothing.
        if (isBusy())
            return;
        if (m_queue.isEmpty()) {
            updateSignerStatus();
            emit queueDrained();
            return;
        }
        const Task task = m_queue.takeFirst();
        const QString path = task.file->nativePath();
        // Looked up by path, so the row shows progress even if the checks below refuse the file
        // straight away.
        updateDMGStatus(path, processing, QStringLiteral("Processing"), QStringLiteral("processing..."));
        // Every task, however it was queued, passes the same checks: codesign
        // would otherwise follow a link or block on a pipe or device.
        if (const std::optional<QString> why = refusal(task.file)) {
            fail(path, *why);
            continue; // no command: the next task at once
        }
        if (task.action == sign) {
            fw::systemLog(QStringLiteral("DMGSigner.executeFirstAction sign: ") + task.file->shellPath());
            // With --force codesign replaces a signature already present instead of failing on it.
            // The signing name is preferred, and the identity's plain name is used when that is
            // empty.
            runTool(task, kCodesign, {QStringLiteral("--force"), QStringLiteral("--sign"),
                                       m_signingName.isEmpty() ? m_identityName : m_signingName, path});
            return;
        }
        // Any action other than sign is handled as a test.
        startCheck(task);
        return;
    }
}

// Runs on the worker thread and works from the path alone, leaving the entries untouched. The
// result has three readings, which checkFinished tries in this order: an error text, a signer, or
// neither, which is shown as not signed.
DMGSignerQueue::CheckResult DMGSignerQueue::checkSignature(const QString& path) {
    // A plain std::thread has no autorelease pool of its own, so Cocoa objects autoreleased by the
    // calls below would otherwise pile up.
    macos::AutoreleasePool pool;
    CheckResult result;
    // Only a UDIF image is this signer's to judge; anything else would be
    // signed as a plain file.
    {
        // The path is resolved afresh here, later than refusal and on another thread, so a link in
        // the last position is refused once more.
        const fw::CheckedOpen opened = fw::openRegularFile(path, fw::FinalLink::Refuse);
        if (opened.error) {
            result.error = opened.error->message;
            return result;
        }
        const auto layout = signing::parseDiskImageTrailer(uint64_t(opened.size),
                                                           signing::readTrailer(opened.fd.get(), uint64_t(opened.size)));
        if (!layout) {
            result.error = QFileInfo(path).fileName() + QStringLiteral(": ") + layout.message();
            return result;
        }
    }
    const std::shared_ptr<Security::SecStaticCode> code = Security::SecStaticCode::createWithPath(path);
    if (!code)
        return result;
    const int32_t status = code->checkValidity(kCheckFlags);
    if (status == kWeakResourceRules) {
        result.error = QStringLiteral("v1 Singature, needs resigning on 10.9 or newer");
    } else if (status == kUnsigned) {
    } else if (status != 0) {
        // Joins the system's text and the number, so that the status can be looked up even when
        // the text is vague.
        result.error = Security::SecCopyErrorMessageString(status) + QLatin1Char(' ') + QString::number(status);
    } else if (const auto certificates = code->certificates(); certificates && !certificates->empty()) {
        // The signing certificate comes first in the chain, followed by its issuers. A valid
        // signature by another kind of certificate is reported as an error, not as unsigned.
        Security::SecCertificate& leaf = *certificates->front();
        const QString kind = leaf.shortName();
        if (!sameText(kind, kDeveloperIDApplication))
            result.error = QLatin1Char('"') + kind + QStringLiteral("\" is NOT a \"Developer ID Application\" certificate.");
        else
            result.signer = leaf.longDescription();
    }
    return result;
}

void DMGSignerQueue::startCheck(const Task& task) {
    // Assigning to a std::thread that is still joinable ends the program, so the previous one is
    // joined first.
    joinWorker();
    m_checking = true;
    const QString path = task.file->nativePath();
    m_worker = std::thread([this, task, path] {
        const CheckResult result = checkSignature(path);
        // Queued delivery moves the result to this object's thread, which needs a running event
        // loop; entries and queue are thus changed there and not by the worker.
        QMetaObject::invokeMethod(this, [this, task, result] { checkFinished(task, result); }, Qt::QueuedConnection);
    });
}

void DMGSignerQueue::checkFinished(const Task& task, const CheckResult& result) {
    // The wait is short, as posting this call was the last thing the worker did.
    joinWorker();
    m_checking = false;
    const QString path = task.file->nativePath();
    if (!result.error.isEmpty()) {
        fail(path, result.error);
    } else if (!result.signer.isEmpty()) {
        // This verdict is final where isSierra is false; otherwise it stands until the outcome of
        // spctl overwrites it.
        updateDMGStatus(path, signedUnverified,
                        QStringLiteral("Signed, but unable to verify on this system. Please run macOS Sierra 10.12 or newer"),
                        result.signer);
        if (isSierra) {
            fw::systemLog(QStringLiteral("DMGSigner.executeFirstAction spctl: ") + task.file->shellPath());
            // Started directly rather than queued, so no other task comes between check and
            // assessment. The task keeps its test action, by which maTerminal_Completed tells
            // success here from a finished signing. The return is needed because that completion
            // moves the queue on.
            runTool(task, kSpctl,
                    {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("open"), QStringLiteral("--context"),
                     QStringLiteral("context:primary-signature"), QStringLiteral("-v"), path});
            return;
        }
    } else {
        updateDMGStatus(path, notSigned, kCaptionCSNotSigned, kCaptionCSNotSigned);
    }
    executeFirstAction();
}

void DMGSignerQueue::runTool(const Task& task, const QString& tool, const QStringList& arguments) {
    m_terminalTag = task;
    m_toolName = QFileInfo(tool).fileName();
    m_timedOut = false;
    // A terminal that was stopped is not used again; a fresh one takes its place before the timer
    // and the tool start.
    if (maTerminal->wasStopped())
        newTerminal();
    m_toolTimer.start(toolTimeLimitMs);
    // An argument vector: the identity's name and the path reach the tool
    // as they are, whatever they hold.
    maTerminal->execute(tool, arguments);
}

void DMGSignerQueue::maTerminal_Completed() {
    // Stopped first, or the limit of this tool could strike the one started next.
    m_toolTimer.stop();
    // Taking the tag out means an outcome is recorded once; a completion without a tag only moves
    // the queue on.
    if (const std::optional<Task> task = std::exchange(m_terminalTag, std::nullopt)) {
        const QString path = task->file->nativePath();
        fw::systemLog(QStringLiteral("DMGSigner.maTerminal.Completed completed: %1 %2")
                          .arg(task->action)
                          .arg(task->file->shellPath()));
        // Exit code and output are read before executeFirstAction, which may replace maTerminal.
        const int exitCode = maTerminal->exitCode();
        const QString output = maTerminal->result().trimmed();
        // Asked before the exit code, which for a stopped tool would say nothing about the time
        // limit.
        if (m_timedOut)
            fail(path, QStringLiteral("%1 did not finish within 10 minutes.").arg(m_toolName));
        else if (exitCode != 0)
            fail(path, output);
        else if (task->action == sign) {
            updateDMGStatus(path, signedUnverified, QStringLiteral("DMG has been signed - awaiting confirmation."),
                            QStringLiteral("awaiting confirmation"));
            // The new signature is confirmed by a test at the end of the queue. With sign A and
            // sign B waiting, the order becomes sign A, sign B, test A, test B.
            addTask(test, task->file, false);
        } else {
            updateDMGStatus(path, verified, QStringLiteral("DMG has been signed & verified."), QString());
        }
    }
    executeFirstAction();
}

// --- Readiness and the sign button -----------------------------------------------------------

void DMGSignerQueue::updateSignerStatus() {
    bool enabled = false;
    QString caption = kcaptionSign;
    if (isSierra) {
        m_signerStatus = signAndVerify;
        m_signerStatusMessage = QStringLiteral("Ready to sign & verify DMG image files");
    } else if (canSign) {
        m_signerStatus = signOnly;
        m_signerStatusMessage =
            QStringLiteral("Ready to sign DMG image files. \U0001F4AC Full verification requires macOS Sierra.");
    } else {
        m_signerStatus = unavailable;
        m_signerStatusMessage = QStringLiteral("DMG signing requires OS X 10.11.5 or newer");
    }
    if (m_signerStatus != unavailable) {
        // Lacking a usable identity overrides what the system allows, and the button stays off
        // whatever the list holds.
        if (!m_identityUsable) {
            m_signerStatus = unavailable;
            m_signerStatusMessage = QStringLiteral("Please select a valid Developer ID identity");
        } else {
            for (const Entry& e : m_entries) {
                if (e.status != notSigned)
                    continue;
                // Here enabled means that an unsigned image was already met. For notSigned,
                // failed, notSigned the caption goes to "Sign DMG" and then "Sign All"; with none
                // it stays "Sign" and the button is off.
                caption = enabled ? kCaptionSignAll : kCaptionSignDMG;
                enabled = true;
            }
        }
    }
    m_signEnabled = enabled;
    m_signCaption = caption;
    emit signerStatusChanged();
}

void DMGSignerQueue::signButton_Action() {
    fw::systemLog(QStringLiteral("DMGSigner.signButton.Action"));
    // Turned off at once, so that a second press does not queue the same images again;
    // updateSignerStatus decides anew when the queue has drained.
    m_signEnabled = false;
    emit signerStatusChanged();
    for (const Entry& e : m_entries)
        if (e.file && e.status == notSigned && (m_signerStatus == signOnly || m_signerStatus == signAndVerify))
            addTask(sign, e.file, false);
    // If a task is already running this call returns at once, and the new tasks follow when it
    // ends.
    if (hasTasks())
        executeFirstAction();
}
