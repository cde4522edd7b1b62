// Starting a run of the settings document: the one-time signing test per
// identity and launch, and the folder that receives the wrapped application.
#include <QApplication>
#include <QSet>
#include <QDir>

#include "bridge/ApplicationResources.h"
#include "bridge/FilesAndWorkspace.h"
#include "docframework/DialogService.h"
#include "document/DocumentServices.h"
#include "document/SigningServices.h"
#include "docframework/TWDocBasedWindow.h"
#include "document/crateloomDocument.h"
#include "framework/SafeFiles.h"
#include "framework/SystemLog.h"
#include "services/TWShell.h"
#include "signing/IdentityStore.h"

using namespace document;

namespace {

// Identities whose test passed in this launch, compared ignoring letter case.
QSet<QString>& testedIdentifiers() {
    // Created on first use and kept until the program ends, so the record spans all documents of
    // one launch. Entries are stored in lower case; a lookup must lower its text too, as
    // performAction does.
    static QSet<QString> tested;
    return tested;
}

// The signing tests' private folders in the temporary folder.
constexpr const char* kSigningTestFolderPrefix = "crateloom-signing-test-";

const QString kSampleName = QStringLiteral("Sample Apple Script.app");
const QString kSampleArchive = QStringLiteral("Sample_Apple_Script.zip");
// Searched for as a piece of codesign's output, ignoring letter case. Changing a word here would
// send a licence refusal to the general failure branch, which offers to ignore the error.
const QString kLicenceComplaint =
    QStringLiteral("Agreeing to the Xcode/iOS license requires admin privileges, please re-run as root via sudo.");

// The beep sounds in any case, while the alert needs an active window to attach to. The duration 0
// keeps the alert up until that window becomes active again.
void getAttention() {
    QApplication::beep();
    if (QWidget* w = QApplication::activeWindow())
        QApplication::alert(w, 0);
}

// Unpacks the sample into its own private folder and prepares it as a
// freshly copied bundle would be; nil (logged) when it could not be unpacked.
fw::FileRef unpackSample(const fw::WorkFolder& folder) {
    // A missing resources folder leaves the archive null, and the test below then stops before
    // unzipTo is called with it.
    const fw::FileRef resources = Halyard2014::resources();
    const fw::FileRef archive = resources ? resources->child(kSampleArchive) : nullptr;
    QString output;
    const fw::FileRef destination = fw::FileHandle::make(folder.path());
    if (!archive || !Halyard2015::unzipTo(archive, destination, output)) {
        fw::systemLog(QStringLiteral("crateloomDocument.performAction unable to decompress the sample application."));
        return destination->child(kSampleName);
    }
    const fw::FileRef sample = destination->child(kSampleName);
    // Their results do not matter: codesign's own answer tells.
    TWShell shell;
    // Extended attributes go first and access control lists next, both through the whole bundle,
    // because codesign refuses bundles that carry Finder information or resource forks.
    shell.execute(QStringLiteral("/usr/bin/xattr"), {QStringLiteral("-r"), QStringLiteral("-c"), sample->nativePath()});
    shell.execute(QStringLiteral("/bin/chmod"), {QStringLiteral("-RN"), sample->nativePath()});
    // Applies to the bundle folder alone, without -R: the owner may do everything, others may read
    // and enter.
    shell.execute(QStringLiteral("/bin/chmod"), {QStringLiteral("755"), sample->nativePath()});
    return sample;
}

} // namespace

// After this the next run of an identity goes through the codesign test again, even if it passed
// earlier in the launch.
void crateloomDocument::forgetTestedIdentities() { testedIdentifiers().clear(); }

// Finds leftovers by the same prefix and folder that performAction uses for its tests, so the two
// must change together.
void crateloomDocument::removeAbandonedSigningTests() {
    fw::removeAbandonedWorkFolders(QDir::tempPath(), QString::fromLatin1(kSigningTestFolderPrefix));
}

// Works in two stages: a trial signing when the identity is set and has not passed yet, then the
// hand-over to the run window. An empty identity skips the trial. A return inside the first stage
// means that no run starts.
void crateloomDocument::performAction(documentAction action, const std::shared_ptr<fw::Dictionary>& options) {
    // Nobody is there to answer a box: what would ask ends the run instead.
    const auto endUnattended = [this, action](const QString& reason) {
        // False tells the caller that somebody is at the screen and the dialog may be shown; true
        // means that the run has been ended here and performAction must return at once.
        if (action != actionWrapUnattended)
            return false;
        if (services().endUnstartedRun) {
            services().endUnstartedRun(std::static_pointer_cast<crateloomDocument>(shared_from_this()), reason);
        } else {
            addLogMessage(QStringLiteral("The run was not started: ") + reason);
            fw::systemLog(QStringLiteral("The run was not started: ") + reason);
        }
        return true;
    };
    const QString identity = signingIdentity();
    if (!identity.isEmpty() && !testedIdentifiers().contains(identity.toLower())) {
        // A private folder per test, removed when the test ends (Cancel
        // included), or by a later start when the program was killed:
        // nothing in the shared temporary folder is trusted.
        const fw::WorkFolder folder(QDir::tempPath(), QString::fromLatin1(kSigningTestFolderPrefix));
        // A null sample is not an error yet: status then stays at -1 and the chain below picks the
        // message.
        const fw::FileRef sample = folder.valid() ? unpackSample(folder) : nullptr;
        if (sample) {
            // The call to cleanContents sits inside the log argument, so removing this log line
            // would also remove the call.
            fw::systemLog(QStringLiteral("crateloomDocument.performActionClean file result:\n") +
                          Sierra::cleanContents(sample));
        }
        QString output;
        // Stays -1 unless codesign ran and left an exit code, so a tool that could not be started
        // can't pass for a success.
        int status = -1;
        const QString codesign = codeSigningFunctions::codesignPath();
        if (codesign.isEmpty()) {
            output = QStringLiteral("The codesign tool was not found at /usr/bin/codesign.");
        } else if (!sample) {
            output = QStringLiteral("No private folder could be made for the signing test.");
        } else {
            TWShell shell;
            // The dry run goes through signing without writing a signature. The option -f accepts
            // a sample that is already signed, and --timestamp=none keeps the test from depending
            // on Apple's timestamp server.
            shell.execute(codesign, {QStringLiteral("--dryrun"), QStringLiteral("-f"), QStringLiteral("--timestamp=none"),
                                     QStringLiteral("-s"), signing::IdentityStore::signingNameFor(identity),
                                     sample->nativePath()});
            output = shell.result();
            status = shell.ShellRef ? shell.ShellRef->exitCode() : -1;
        }
        if (status == 0) {
            fw::systemLog(QStringLiteral("crateloomDocument.performAction Code signing test passed"));
            // Recorded on exit code 0 alone. A failure that the user chose to ignore is not
            // stored, so the next run tests that identity again.
            testedIdentifiers().insert(identity.toLower());
        } else if (output.contains(kLicenceComplaint, Qt::CaseInsensitive)) {
            const QString agree = QStringLiteral("You need to agree to the Xcode terms and conditions before you can codesign.");
            if (endUnattended(agree))
                return;
            getAttention();
            docframework::MessageDialogRequest ask;
            ask.message = agree;
            ask.explanation = QStringLiteral(
                "The codesign function will not operate until the terms and conditions set by the newer version of "
                "Xcode have been agreed to, please open Xcode and agree to the terms before code signing can resume.");
            ask.actionCaption = QStringLiteral("Open Xcode");
            ask.cancelShown = true;
            ask.icon = docframework::DialogIcon::Caution;
            // Either button ends this run, since signing can't work before the licence is
            // accepted; the user starts again afterwards.
            if (docframework::dialogs().showMessageDialog(ask) == docframework::DialogButton::Action)
                Halyard2015::NSWorkspaceLaunchAppWithName(QStringLiteral("Xcode"));
            return;
        } else {
            const QString failed = QStringLiteral("Codesigning error occured while testing");
            // The tool's output is joined to the reason when there is some: " no identity found\n"
            // gives "Codesigning error occured while testing: no identity found", and blank output
            // leaves the sentence alone.
            if (endUnattended(output.trimmed().isEmpty() ? failed : failed + QStringLiteral(": ") + output.trimmed()))
                return;
            getAttention();
            docframework::MessageDialogRequest ask;
            ask.message = failed;
            ask.explanation = output.trimmed();
            ask.actionCaption = QStringLiteral("Ignore Error");
            ask.cancelShown = true;
            ask.icon = docframework::DialogIcon::Stop;
            // Just the "Ignore Error" button falls through to the run window below; any other
            // answer stops here.
            if (docframework::dialogs().showMessageDialog(ask) != docframework::DialogButton::Action)
                return;
        }
    }

    if (!services().showWrappingWindow) {
        addLogMessage(QStringLiteral("The run was not started: no run window is available."));
        return;
    }
    services().showWrappingWindow(std::static_pointer_cast<crateloomDocument>(shared_from_this()), window(), action,
                                  options);
}

// Names the folder without checking that it exists. For a document /Work/Demo.x with the custom
// location /Out the answer is /Out/Demo wrapped; without one it is /Work/Wrapped Application. A
// document that has no file yet gets null.
fw::FileRef crateloomDocument::wrappedFolder() const {
    if (auto bookmark = customWrapToLocation()) {
        // A custom location that no longer resolves to an existing folder is passed over, and the
        // folder beside the document is used instead.
        const fw::FileRef folder = bookmark->folderitemValue(0);
        if (folder && folder->exists() && folder->isFolder() && file())
            return folder->child(Halyard2015::nameWithoutExtension(file()) + QStringLiteral(" wrapped"));
    }
    if (!file() || !file()->parent())
        return nullptr;
    return file()->parent()->child(QStringLiteral("Wrapped Application"));
}
