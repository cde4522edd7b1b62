/*
 * Carries one document from creation or opening, through editing, to saving and closing, with
 * subclasses supplying the reading, the writing and the window. Status drives it: a blank document
 * must first be marked as having data before it can become edited, and autosaving and closing
 * decide from the status whether there is anything to write. The file reference and the temporary
 * flag go together, since an autosave file made here may be deleted later while a file the user
 * chose must not be. Both ways of starting create the window before adding the document to the
 * registry, and closing takes it out again. User saves and autosaves both write through write(),
 * which clears the fault flag that selects the failure text.
 */
#include "framework/Localized.h"
#include "docframework/TWDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <cmath>

#include "bridge/FilesAndWorkspace.h"
#include "bridge/MenuItems.h"
#include "bridge/NSFileManager.h"
#include "docframework/AppleEvent.h"
#include "docframework/DialogService.h"
#include "docframework/DocServices.h"
#include "docframework/Localized.h"
#include "docframework/TWDocBasedApplication.h"
#include "docframework/TWDocBasedWindow.h"
#include "docframework/TWDocumentController.h"
#include "docframework/standardConstants.h"
#include "framework/SystemLog.h"

using docframework::DialogButton;
using docframework::DialogIcon;
using docframework::MessageDialogRequest;

namespace {

bool trace() { return TWDocBasedApplication::debugDocBasedFrameWork; }

// Changes the text in place, at each occurrence and ignoring letter case, so "<AppName>" in a
// translation is filled as well as "<appName>".
void replaceAll(QString& text, const QString& placeholder, const QString& value) {
    text.replace(placeholder, value, Qt::CaseInsensitive);
}

void replaceFirst(QString& text, const QString& placeholder, const QString& value) {
    text = fw::replaceFirst(text, placeholder, value);
}

// macOS's locked flag has no twin here; a file whose owner may not write it
// is the closest kind of "locked".
bool isLocked(const fw::FileRef& file) {
    // A missing file reports no permissions and would therefore count as locked, which is why both
    // callers test exists() before they ask.
    const QFileDevice::Permissions p = QFileInfo(file->nativePath()).permissions();
    return !(p & QFileDevice::WriteOwner);
}

// A file that does not exist yet is writable when its folder is.
bool canWrite(const fw::FileRef& target) {
    // For an existing file both the general write test and the owner's write bit must pass. A
    // target with no parent, or whose parent isn't a folder, is refused.
    if (target->exists())
        return target->isWriteable() && !isLocked(target);
    fw::FileRef folder = target->parent();
    return folder && folder->isFolder() && folder->isWriteable();
}

// Null when there is no application object or no file; callers must cope with a null type, as the
// failure text does by falling back to kindName().
FileTypeRef fileTypeForExtensionOf(const fw::FileRef& file) {
    TWDocBasedApplication* app = TWDocBasedApplication::instance();
    if (!app || !file)
        return nullptr;
    return app->getFileTypeFromExtension(TWDocumentController::fileExtension(file));
}

void setWindowIdentifier(QWidget* window, const QString& identifier) {
    if (window)
        window->setProperty("identifier", identifier);
}

} // namespace

// --- Texts ----------------------------------------------------------------------

DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kUntitled, QStringLiteral("Untitled"))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kSaveErrorMessage,
                      QStringLiteral("The <fileType> file \"<folderitem>\" was not saved correctly.\r\r<appName> wasn't able to save "
                                     "the file correctly, would suggest trying again to a different folder or disk.\r\rError "
                                     "Message: <message>"))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kSaveRefusedMessage,
                      QStringLiteral("The <fileType> file \"<folderitem>\" was not saved correctly.\r\rError Message: <message>"))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kSaveChangesMessage,
                      QStringLiteral("Do you want to save the changes you made in the document "
                                     "\"<docName>\"?"))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kSaveChangesExplaination,
                      QStringLiteral("Your changes will be lost if you don't save them."))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kDontSave, QStringLiteral("&Don't Save"))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kSave, QStringLiteral("&Save"))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kfailedToOpen,
                      QStringLiteral("<appName> failed to open the file \"<folderitem>\" correctly.\n\nError message while trying: "
                                     "<message>"))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kunableToReadFileMessage,
                      QStringLiteral("Unable to open the file \"<folderitem>\" as <appName> doesn't have permission to read the file."))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", kunableToReadFileExplaination,
                      QStringLiteral("Please try manually opening this file, by clicking the \"Show File\" button below, then "
                                     "dragging the file icon to the <appName> dock icon. If this error shows again, then the "
                                     "permissions on the file are actually preventing you from accessing it and you need to use "
                                     "\"Get Info\" on the \"File\" menu within the \"Finder\" to change them."))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", klockedExplaintation,
                      QStringLiteral("You can duplicate this document and edit the duplicate. Only the duplicate will include your "
                                     "changes."))
DOCFRAMEWORK_CONSTANT(TWDocument::, "TWDocument", klockedMesssage,
                      QStringLiteral("You don't have the ability to write to the file \"<fileName>\"."))

QString TWDocument::localizeMessage(const QString& text, const fw::FileRef& file, const QString& error,
                                    const FileTypeRef& type) {
    // A placeholder whose value is absent stays in the text: without a type, "<fileType>"
    // survives, and saveFailureMessage() relies on that to fill it in itself.
    QString out = text;
    replaceAll(out, QStringLiteral("<appName>"), Halyard2015::localizedAppName());
    if (file) {
        replaceAll(out, QStringLiteral("<folderitem>"), file->name());
        replaceAll(out, QStringLiteral("<filePath>"), file->nativePath());
    }
    if (!error.isEmpty())
        replaceAll(out, QStringLiteral("<message>"), error);
    if (type)
        replaceAll(out, QStringLiteral("<fileType>"), type->name);
    // The pairs go first; otherwise the next line would turn the "\r" of each "\r\n" into a second
    // line break. "a\r\nb\rc" ends as "a\nb\nc".
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// --- Life -----------------------------------------------------------------------

QString TWDocument::makeIdentifier() {
    // Identifiers must never repeat within the process: the registry tells
    // documents apart by them, so a random draw that was issued before is
    // drawn again.
    static QMutex lock;
    // Entries are not taken out when a document goes away, so an identifier isn't reused even
    // after its document has closed. The mutex guards this set, which is shared by all callers.
    static QSet<QString> issued;
    QMutexLocker guard(&lock);
    for (;;) {
        // The draw is at least 0 and below 1, so the identifier is a whole number of up to about
        // 1e13 written in decimal: 0.5 gives "5000000000000".
        const double r = QRandomGenerator::global()->generateDouble();
        const QString id = QString::number(qint64(std::llround(r * 1e13)));
        if (!issued.contains(id)) {
            issued.insert(id);
            return id;
        }
    }
}

TWDocument::TWDocument() : m_id(makeIdentifier()) {}

// Hiding takes effect at once, so the user sees the window vanish now, while the widget itself
// lives until the event loop gets to the deferred delete.
TWDocument::~TWDocument() {
    // The document owns its window. It may be released from inside the
    // window's own close handling, so the window goes on the next turn.
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
    }
}

// Adopting a file also declares it the user's own. Anything that needs the old file or the
// temporary flag must run before this call, and a caller that wants a temporary file must set the
// flag after it.
void TWDocument::setFile(const fw::FileRef& file) {
    m_file = file;
    m_isTemporaryFile = false;
}

// shared_from_this() needs a shared_ptr that already owns the document, so this can't be called
// from a constructor. The window keeps only a weak reference, which avoids an ownership cycle
// between the two.
void TWDocument::setWindow(TWDocBasedWindow* window) {
    m_window = window;
    if (window)
        window->setDocument(shared_from_this());
}

// Takes the first entry of the semicolon-separated list and drops its first dot, because callers
// add their own: ".txt;.md" gives "txt". Without a type the result is empty.
QString TWDocument::defaultFileExtension() const {
    if (!currentFileType)
        return {};
    QString first = currentFileType->extensions.split(QLatin1Char(';')).first();
    const qsizetype dot = first.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        first.remove(dot, 1);
    return first;
}

// The window title is the only store for the name, so a document without a window has an empty
// one.
QString TWDocument::name() const { return m_window ? m_window->windowTitle() : QString(); }

// The hook runs on each call, even when the new status equals the old one, so an override of
// statusChanged() must bear repeated calls.
void TWDocument::setStatus(documentStatus status) {
    m_status = status;
    statusChanged();
}

void TWDocument::showWindow() {
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// The defaults fail without setting an error text; a subclass must override the direction it
// supports, or each save or open ends in the failure path.
bool TWDocument::writeToFolderitem(const fw::FileRef&, const FileTypeRef&, writeAction, QString&) { return false; }
bool TWDocument::readFromFolderitem(const fw::FileRef&, const FileTypeRef&, QString&) { return false; }

// Starts a blank document. On false the document isn't usable: either no window was made, or the
// registry refused it and the window has been closed again.
bool TWDocument::initWithFileType(const FileTypeRef& type) {
    if (trace())
        fw::systemLog(QStringLiteral("TWDocument.initWithFileType"));
    currentFileType = type;
    setStatus(statusEmpty);
    // While this flag is up, markAsDirty() and markAsHavingData() leave the status alone, so
    // filling in the blank content doesn't make the document look as if the user had typed
    // something.
    m_readingFromFile = true;
    createdBlankDocument();
    m_readingFromFile = false;

    // Registered only once the window exists: a document the user can't see
    // must not sit in the registry.
    setWindow(createWindow());
    if (!m_window) {
        fw::systemLog(QStringLiteral("TWDocument.initWithFileType failed to get a window"));
        return false;
    }
    setWindowIdentifier(m_window, m_id);
    m_window->setWindowTitle(kUntitled());
    if (!TWDocumentController::addDocument(shared_from_this())) {
        closeWindowAfterFailure();
        return false;
    }
    return true;
}

// The window is detached before it closes, so its document() is null by then and it can't put the
// save question to a document that never got started. Without a window this does nothing.
void TWDocument::closeWindowAfterFailure() {
    if (!m_window)
        return;
    QPointer<TWDocBasedWindow> window = m_window;
    window->setDocument(nullptr);
    window->close();
}

namespace {
// Opening runs on the main thread only.
TWDocument::UnattendedOpening* g_unattendedOpening = nullptr;
} // namespace

// Scopes nest: each one remembers the scope that was current and its destructor puts that back, so
// they must be destroyed in the reverse order of their creation. While one is current, read
// failures are noted in it instead of being shown.
TWDocument::UnattendedOpening::UnattendedOpening() : m_outer(g_unattendedOpening) { g_unattendedOpening = this; }

TWDocument::UnattendedOpening::~UnattendedOpening() { g_unattendedOpening = m_outer; }

// Tells a read failure in one of two ways: noted in the current unattended scope with no box on
// screen, or sent as a refusal and then shown to the user. The log entry is written in both cases.
void TWDocument::tellReadFailure(const fw::FileRef& file, const QString& error) {
    fw::systemLog(QStringLiteral("TWDocument.initWithFile failed to open the file \"") +
                  (file ? file->nativePath() : QString()) + QStringLiteral("\"."));
    const QString message = localizeMessage(kfailedToOpen(), file, error, nullptr);
    QString line = message;
    // The box keeps the paragraph break, while the noted or replied text joins its paragraphs with
    // a space so that it reads as one line.
    line.replace(QStringLiteral("\n\n"), QStringLiteral(" "));
    if (g_unattendedOpening) {
        // The first failure wins: if two files fail within one scope, the text of the second
        // reaches only the log.
        if (g_unattendedOpening->m_failure.isEmpty())
            g_unattendedOpening->m_failure = line;
        return;
    }
    // A start that handed the file over hears it now, not once somebody
    // has closed the box.
    AppleEventReply::refused(line);
    docframework::dialogs().showMessageBox(message, nullptr);
}

// For a failure that shows up after the document has its file and registration; initWithFile()
// handles its own read error without touching the registry. The window is closed before the
// document is unregistered.
void TWDocument::readFailed(const QString& error) {
    // The registry's reference may be the last one.
    const std::shared_ptr<TWDocument> keep = shared_from_this();
    tellReadFailure(m_file, error);
    closeWindowAfterFailure();
    TWDocumentController::removeDocument(this);
}

// Reads the content before any window exists, so a file that can't be read doesn't flash an empty
// window. File, window and registration follow in that order, and the locked question comes last
// because it needs a complete document to duplicate.
bool TWDocument::initWithFile(const fw::FileRef& file, const FileTypeRef& type, bool openedAsTemporary) {
    if (trace())
        fw::systemLog(QStringLiteral("TWDocument.initWithFile"));
    if (!file)
        return false;

    if (!file->exists()) {
        // A true answer from fileNotFound() lets opening go on with a path that doesn't exist, and
        // the readability test is then skipped, since it belongs to the other branch.
        if (!fileNotFound(file->nativePath())) {
            MessageDialogRequest r;
            r.message = localizeMessage(QStringLiteral("Unable to restore \"<folderitem>\" as it cannot be found."), file,
                                        {}, nullptr);
            r.explanation =
                localizeMessage(QStringLiteral("The file doesn't appear to exist at \"<filePath>\""), file, {}, nullptr);
            docframework::dialogs().showMessageDialog(r);
            return false;
        }
    } else if (!file->isReadable()) {
        MessageDialogRequest r;
        r.message = localizeMessage(kunableToReadFileMessage(), file, {}, nullptr);
        r.explanation = localizeMessage(kunableToReadFileExplaination(), file, {}, nullptr);
        r.actionCaption = QStringLiteral("Show File");
        r.cancelShown = true;
        r.cancelCaption = QStringLiteral("Cancel");
        // Showing the file doesn't retry the opening; the result is false whichever button is
        // chosen.
        if (docframework::dialogs().showMessageDialog(r) == DialogButton::Action)
            Halyard2015::showInFinder(file);
        return false;
    }

    currentFileType = type;
    // Stays up through the reading and the making of the window, so that filling controls with the
    // loaded content can't mark the document as edited.
    m_readingFromFile = true;
    // A missing file that fileNotFound() let through must not count as locked, hence the exists()
    // test. ignoreFileLocked() lets a document be editable despite the missing write permission.
    const bool lockedFile = file->exists() && isLocked(file) && !ignoreFileLocked(file);
    setStatus(lockedFile ? statusLocked : statusHasData);

    QString error;
    if (!readFromFolderitem(file, type, error)) {
        tellReadFailure(file, error);
        closeWindowAfterFailure();
        return false;
    }

    // The file is taken over only after a successful read, and before the temporary flag is set
    // further down, because setFile() clears that flag.
    setFile(file);
    setWindow(createWindow());
    if (!m_window) {
        m_readingFromFile = false;
        fw::systemLog(QStringLiteral("TWDocument.initWithFile failed to create the window."));
        return false;
    }
    setWindowIdentifier(m_window, m_id);
    m_readingFromFile = false;
    if (!TWDocumentController::addDocument(shared_from_this())) {
        closeWindowAfterFailure();
        return false;
    }

    // An autosave file opened again still holds work the user hasn't placed anywhere. The
    // autosaved status makes cancelClose() ask about it, the flag makes Save() ask for a location,
    // and the file stays out of the recent menu. A locked status is kept.
    if (openedAsTemporary) {
        if (m_status != statusLocked)
            setStatus(statusAutosaved);
        m_isTemporaryFile = true;
    } else {
        docframework::addToRecentMenu(file);
        docframework::setRepresentedFile(m_window, file);
    }
    loadedFile(file);

    if (locked()) {
        // The question is attached to this window as a sheet, so the window has to be on screen
        // first.
        showWindow();
        MessageDialogRequest r;
        r.icon = DialogIcon::Question;
        r.message = klockedMesssage();
        replaceFirst(r.message, QStringLiteral("<fileName>"), name());
        r.explanation = klockedExplaintation();
        r.actionCaption = standardConstants::fileDuplicate();
        r.cancelShown = true;
        r.cancelCaption = QStringLiteral("Cancel");
        r.sheetParent = m_window;
        // The sheet offers a duplicate; choosing it makes one. The locked
        // document itself stays open and locked either way.
        if (docframework::dialogs().showMessageDialog(r) == DialogButton::Action)
            duplicateDocument();
    }
    return true;
}

// --- Marking --------------------------------------------------------------------

void TWDocument::markAsDirty() {
    // An empty document stays empty here: markAsHavingData() has to move it on before an edit
    // counts. A locked document never becomes edited, so its file isn't written by autoSave().
    if (!m_readingFromFile && m_status != statusEmpty && m_status != statusLocked) {
        setStatus(statusEdited);
    } else if (trace()) {
        fw::systemLog(QStringLiteral("TWDocument.markAsDirty was called when the doc data cannot be modified status:") +
                      QString::number(int(m_status)));
    }
    // The edited mark is set only where closing always asks about changes; elsewhere closing a
    // document with its own file writes the changes by itself.
    if (docframework::closeAlwaysConfirmsChanges() && m_status == statusEdited && m_window)
        m_window->setContentsChanged(true);
}

void TWDocument::markAsHavingData() {
    if (trace())
        fw::systemLog(QStringLiteral("TWDocument.markAsHavingData"));
    // Only an empty document moves on; an edited, saved or locked one keeps its status, so
    // repeated calls do no harm.
    if (!m_readingFromFile && m_status == statusEmpty)
        setStatus(statusHasData);
}

void TWDocument::lockDocument() {
    if (trace())
        fw::systemLog(QStringLiteral("TWDocument.lockDocument"));
    setStatus(statusLocked);
}

// --- Duplicate ------------------------------------------------------------------

std::shared_ptr<TWDocument> TWDocument::duplicateDocument() {
    // Builds a blank document of the same class and file type, complete with window and
    // registration, and then lets duplicate() fill it. The new window is shown only once that has
    // succeeded. Null means no duplicate was made.
    TWDocBasedApplication* app = TWDocBasedApplication::instance();
    if (!app)
        return nullptr;
    std::shared_ptr<TWDocument> copy = app->getDocument(nullptr, className());
    if (!copy)
        return nullptr;
    if (!copy->initWithFileType(currentFileType)) {
        copy->closeWindowAfterFailure();
        return nullptr;
    }
    // The hook may put another document in this variable, so both references are kept: on failure
    // the window of each is closed, and the comparison keeps a single document from being closed
    // twice.
    std::shared_ptr<TWDocument> result = copy;
    if (duplicate(result) && result) {
        result->showWindow();
        return result;
    }
    if (result && result->m_window)
        result->m_window->close();
    if (copy != result && copy->m_window)
        copy->m_window->close();
    return nullptr;
}

// --- Saving ---------------------------------------------------------------------

fw::FileRef TWDocument::runSaveDialog() {
    docframework::SaveDialogRequest r;
    r.fileTypes = saveFormats();
    r.suggestedFileName = name() + QLatin1Char('.') + defaultFileExtension();
    r.sheetParent = m_window;
    return docframework::dialogs().showSaveDialog(r);
}

// An autosave file doesn't count as the user's choice, so a document that has only that goes
// through the save dialog like one with no file. False covers both a cancelled dialog and a failed
// write.
bool TWDocument::Save() {
    if (!m_file || m_isTemporaryFile) {
        const fw::FileRef chosen = runSaveDialog();
        if (!chosen)
            return false;
        return userSavedDocument(chosen, actionSave);
    }
    return userSavedDocument(m_file, actionSave);
}

// Saves without opening a dialog: failures go to the report function, which must be callable
// because it is called directly when there is no file. A temporary file is refused, since only the
// user can pick a real location.
bool TWDocument::saveUnattended(const std::function<void(const QString&)>& report) {
    if (!m_file || m_isTemporaryFile) {
        report(QStringLiteral("The document \"") + name() + QStringLiteral("\" has no file to save to."));
        return false;
    }
    return userSavedDocument(m_file, actionSave, report);
}

void TWDocument::saveAs() {
    if (const fw::FileRef chosen = runSaveDialog())
        userSavedDocument(chosen, actionSaveAs);
}

// Checks permission, writes, and only then updates type, file, mark and status, so after a failure
// the document still refers to its former file and still counts as unsaved.
bool TWDocument::userSavedDocument(const fw::FileRef& target, writeAction action,
                                   const std::function<void(const QString&)>& report) {
    const FileTypeRef type = fileTypeForExtensionOf(target);
    const auto tell = [&](const QString& text) {
        if (report)
            report(text);
        else
            docframework::dialogs().showMessageBox(text, m_window);
    };
    // The place actually written may differ from the one chosen, so the permission test and its
    // message use this location, while the write and the document's file reference keep the chosen
    // target.
    const fw::FileRef written = savedLocation(target);
    if (!written || !canWrite(written)) {
        tell(localizeMessage(QStringLiteral("Unable to save the file \"<folderitem>\" as <appName> doesn't have "
                                            "permission to write to the file.\n\nPlease try saving to a different "
                                            "location."),
                             written ? written : target, {}, nullptr));
        return false;
    }
    QString error;
    if (!write(target, type, action, error)) {
        fw::systemLog(QStringLiteral("TWDocument.userSavedDocument failed to save the \"") +
                      (type ? type->name : kindName()) + QStringLiteral("\" file \"") + target->name() +
                      QStringLiteral("\"."));
        tell(saveFailureMessage(target, error, type));
        return false;
    }
    currentFileType = type;
    if (m_window && m_window->contentsChanged())
        m_window->setContentsChanged(false);
    // This compares the reference objects, not the paths: a plain Save passes m_file itself and
    // skips the block, while a file picked in the dialog enters it even when it names the same
    // path.
    if (target.get() != m_file.get()) {
        // The autosave file goes, unless the user saved right onto it.
        if (!(m_file && m_file->nativePath() == target->nativePath()))
            cleanUpTemporaryFile();
        else
            removeTemporaryFiles();
        setFile(target);
        docframework::addToRecentMenu(target);
        docframework::setRepresentedFile(m_window, target);
    }
    setStatus(statusSaved);
    return true;
}

bool TWDocument::write(const fw::FileRef& file, const FileTypeRef& type, writeAction action, QString& error) {
    // Cleared before each write so that a fault noted by an earlier one can't choose the wrong
    // failure text for this one.
    m_faultIsInTheContent = false;
    return writeToFolderitem(file, type, action, error);
}

// When the content itself is at fault, the text leaves out the advice to try another folder or
// disk, as that wouldn't help.
QString TWDocument::saveFailureMessage(const fw::FileRef& file, const QString& error, const FileTypeRef& type) const {
    QString message =
        localizeMessage(m_faultIsInTheContent ? kSaveRefusedMessage() : kSaveErrorMessage(), file, error, type);
    // A document opened from a file no type names (a settings document from
    // its application) is named by what it is.
    if (!type)
        message.replace(QStringLiteral("<fileType>"), kindName(), Qt::CaseInsensitive);
    return message;
}

bool TWDocument::autoSave() {
    if (trace())
        fw::systemLog(QStringLiteral("TWDocument.autoSave autoSave: docStatus:") + QString::number(int(m_status)));
    // Only unsaved changes are written: an edited document, or a blank one
    // that was given data and has no file yet. A document opened and left
    // unchanged is never rewritten.
    const bool unsaved = m_status == statusEdited || (m_status == statusHasData && !m_file);
    // Having nothing to write counts as success, and so does a document whose changes are already
    // autosaved; cancelClose() depends on this to let such a window close.
    if (!unsaved)
        return true;

    if (!m_file) {
        const fw::FileRef folder = Halyard2015::autosavedInformation();
        // The folder is created on demand, with its missing parents.
        if (!folder || !(folder->isFolder() || QDir().mkpath(folder->nativePath()))) {
            fw::systemLog(QStringLiteral("TWDocument.autoSave failed to Auto Save the file \"") + name() +
                          QStringLiteral("\"."));
            // No write has run in this branch, so the flag could still hold the result of an
            // earlier one.
            m_faultIsInTheContent = false;
            docframework::dialogs().showMessageBox(
                saveFailureMessage(nullptr, QStringLiteral("The autosave folder cannot be created."), currentFileType),
                m_window);
            return false;
        }
        const QString stem = QStringLiteral("Unsaved ") + Halyard2015::localizedAppName() + QStringLiteral(" document ");
        // Takes the lowest free number: if "document 1" and "document 2" exist in the folder, the
        // new file gets 3, and no earlier autosave file is overwritten.
        for (int n = 1;; ++n) {
            fw::FileRef candidate =
                folder->child(stem + QString::number(n) + QLatin1Char('.') + defaultFileExtension());
            if (!candidate->exists()) {
                m_file = candidate;
                break;
            }
        }
        // From here on the document has a file but not one the user chose: Save() still asks for a
        // location, closing still asks about the changes, and cleanUpTemporaryFile() may delete
        // it.
        m_isTemporaryFile = true;
    }

    QString error;
    // For a document with a file of its own this writes straight into that file; the separate
    // autosave file exists only for untitled ones.
    if (!write(m_file, currentFileType, actionAutosave, error)) {
        fw::systemLog(QStringLiteral("TWDocument.autoSave failed to Auto Save the file \"") + m_file->name() +
                      QStringLiteral("\"."));
        docframework::dialogs().showMessageBox(saveFailureMessage(m_file, error, currentFileType), m_window);
        return false;
    }
    if (trace())
        fw::systemLog(QStringLiteral("TWDocument.autoSave written to autosavefile \"") + m_file->name() +
                      QStringLiteral("\"."));
    // The hidden-extension flag of macOS has no counterpart here.
    setStatus(statusAutosaved);
    return true;
}

// Deletes the document's file only when the temporary flag is set, so a file the user chose is
// left alone. The hook for further temporary files runs in either case, and a failed delete is
// only logged.
void TWDocument::cleanUpTemporaryFile() {
    removeTemporaryFiles();
    if (trace())
        fw::systemLog(QStringLiteral("TWDocument.cleanUpTemporaryFile"));
    if (m_isTemporaryFile && m_file && m_file->exists()) {
        if (!NSFileManager::removeItem(m_file))
            fw::systemLog(QStringLiteral("TWDocument.cleanUpTemporaryFile clean up temporary file \"") + m_file->name() +
                          QStringLiteral("\" has failed."));
    }
}

// --- Closing and revert ---------------------------------------------------------

bool TWDocument::cancelClose() {
    const bool untitledWithData = m_status == statusHasData && !m_file;
    if (m_status == statusEdited || m_status == statusAutosaved || untitledWithData) {
        // A document with its own file is asked about only where the application always confirms;
        // otherwise its changes are written silently. Without a real file there is no place to
        // write them unasked, so the user must decide.
        const bool ask = !m_file || m_isTemporaryFile || docframework::closeAlwaysConfirmsChanges();
        if (ask) {
            MessageDialogRequest r;
            r.message = kSaveChangesMessage();
            replaceFirst(r.message, QStringLiteral("<docName>"), name());
            r.explanation = kSaveChangesExplaination();
            r.actionCaption = kSave();
            r.cancelCaption = standardConstants::cancel();
            r.cancelShown = true;
            r.alternateCaption = kDontSave();
            r.alternateShown = true;
            r.icon = DialogIcon::Question;
            r.sheetParent = m_window;
            if (TWDocBasedApplication* app = TWDocBasedApplication::instance())
                app->activateInFront(true);
            switch (docframework::dialogs().showMessageDialog(r)) {
            case DialogButton::Action:
                // A cancelled save dialog or a failed write also stops the close, so the changes
                // aren't lost.
                if (!Save())
                    return true;
                break;
            case DialogButton::Cancel:
                return true;
            case DialogButton::Alternate:
                // Discarding deletes only an autosave file. A document with its own file keeps
                // that file as it was last written.
                cleanUpTemporaryFile();
                break;
            }
        } else if (!autoSave()) {
            // The changes could not be written: closing now would lose them.
            // The user has been told; the document stays open.
            return true;
        }
    }
    // The registry may hold the last reference, so no member is used after this line.
    TWDocumentController::removeDocument(this);
    return false;
}

// A version browser that reports true has dealt with the request. Otherwise the content is read
// again from the file after a confirmation, and a document without a file has nothing to go back
// to.
void TWDocument::revertToSaved() {
    if (browseDocumentVersions())
        return;
    if (!m_file)
        return;
    MessageDialogRequest r;
    r.message = QStringLiteral("Are you sure you want to revert the last saved version?");
    r.explanation = QStringLiteral("This will lose any changes you've made and can not be undone.");
    r.actionCaption = QStringLiteral("Revert");
    r.cancelCaption = QStringLiteral("Cancel");
    r.cancelShown = true;
    r.sheetParent = m_window;
    if (docframework::dialogs().showMessageDialog(r) != DialogButton::Action)
        return;
    QString error;
    // The type is looked up again from the file's extension, and the content goes through the same
    // reader as on opening. A failure is shown on the window, which stays open.
    if (!readFromFolderitem(m_file, fileTypeForExtensionOf(m_file), error))
        docframework::dialogs().showMessageBox(localizeMessage(kfailedToOpen(), m_file, error, nullptr), m_window);
}
