#pragma once
// The base of every document: its file, its window, a unique identifier,
// its status and file type, and its life from creation or opening through
// edits, saving, autosave and closing. A subclass reads and writes the data,
// makes the window and answers the questions below (its events); an event it
// leaves alone answers False, nullptr or the empty text. Main thread only.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "docframework/FileTypes.h"
#include "framework/FileHandle.h"

class TWDocBasedWindow;

class TWDocument : public std::enable_shared_from_this<TWDocument> {
public:
    enum documentStatus : int32_t {
        statusEmpty = 0,     // a new blank document without data
        statusHasData = 1,   // opened, or a blank document given data; unchanged since
        statusEdited = 2,    // changed since opened, saved or autosaved
        statusAutosaved = 3, // changes written by an autosave, or opened as temporary
        statusSaved = 4,     // written by Save or Save As
        statusLocked = 5,    // opened from a locked file or locked; edits and autosave pass it by
    };
    enum writeAction : int32_t { actionSave = 0, actionSaveAs = 1, actionAutosave = 2 };

    TWDocument();
    virtual ~TWDocument();
    TWDocument(const TWDocument&) = delete;
    TWDocument& operator=(const TWDocument&) = delete;

    // --- Properties ---------------------------------------------------------
    fw::FileRef file() const { return m_file; }
    void setFile(const fw::FileRef& file); // also clears the temporary flag
    TWDocBasedWindow* window() const { return m_window; }
    void setWindow(TWDocBasedWindow* window); // the document owns it from now on
    QString identifier() const { return m_id; }
    bool temporarilyIgnoringEdits() const { return m_readingFromFile; }
    documentStatus status() const { return m_status; }
    bool isInTemporaryLocation() const { return m_isTemporaryFile; }
    QString defaultFileExtension() const;
    QString name() const; // the window's title; empty without a window
    FileTypeRef currentFileType;

    // --- Methods ------------------------------------------------------------
    // Writes unsaved changes without asking; false when that was needed and
    // failed (the user has been told, and the document stays edited).
    bool autoSave();
    bool initWithFileType(const FileTypeRef& type);
    bool cancelClose(); // true keeps the document open
    bool initWithFile(const fw::FileRef& file, const FileTypeRef& type, bool openedAsTemporary);
    void revertToSaved();
    void markAsDirty();
    void markAsHavingData();
    void lockDocument();
    bool Save();
    // Save for a run nobody watches: what would be a message box goes to
    // report, and no save panel is offered. False when nothing was saved.
    bool saveUnattended(const std::function<void(const QString&)>& report);
    std::shared_ptr<TWDocument> duplicateDocument();
    void saveAs();
    QString documentSubClassName() const { return className(); }
    bool locked() const { return m_status == statusLocked; }
    void showWindow();

    // --- Localisable texts ----------------------------------------------------
    static QString kUntitled(const QString& language = {});
    static QString kSaveErrorMessage(const QString& language = {});
    // The same without the advice about folders and disks, when neither is
    // at fault: the content can't be written in the file's format.
    static QString kSaveRefusedMessage(const QString& language = {});
    static QString kSaveChangesMessage(const QString& language = {});
    static QString kSaveChangesExplaination(const QString& language = {});
    static QString kDontSave(const QString& language = {});
    static QString kSave(const QString& language = {});
    static QString kfailedToOpen(const QString& language = {});
    static QString kunableToReadFileMessage(const QString& language = {});
    static QString kunableToReadFileExplaination(const QString& language = {});
    static QString klockedExplaintation(const QString& language = {});
    static QString klockedMesssage(const QString& language = {});

    // Fills "<appName>", "<folderitem>", "<filePath>", "<message>" and
    // "<fileType>" (letter case ignored); a missing value leaves its
    // placeholder as it is.
    static QString localizeMessage(const QString& text, const fw::FileRef& file, const QString& error,
                                   const FileTypeRef& type);

    // While one lives, a file that fails to open is told to its holder, not
    // in a box: what a link opens has nobody at the screen to close one.
    class UnattendedOpening {
    public:
        UnattendedOpening();
        ~UnattendedOpening();
        UnattendedOpening(const UnattendedOpening&) = delete;
        UnattendedOpening& operator=(const UnattendedOpening&) = delete;
        // The first failure met; empty when every file opened.
        QString failure() const { return m_failure; }

    private:
        friend class TWDocument;
        UnattendedOpening* m_outer;
        QString m_failure;
    };

protected:
    // --- Events for the subclass ---------------------------------------------
    virtual bool writeToFolderitem(const fw::FileRef& file, const FileTypeRef& type, writeAction action,
                                   QString& error);
    virtual bool readFromFolderitem(const fw::FileRef& file, const FileTypeRef& type, QString& error);
    // A new window; the document takes ownership.
    virtual TWDocBasedWindow* createWindow() { return nullptr; }
    virtual QString className() const { return {}; }
    virtual QString saveFormats() const { return {}; }
    virtual bool browseDocumentVersions() { return false; }
    virtual bool duplicate(std::shared_ptr<TWDocument>& newDocument) { return false; }
    virtual void loadedFile(const fw::FileRef& file) {}
    virtual void createdBlankDocument() {}
    virtual void removeTemporaryFiles() {}
    virtual void statusChanged() {}
    virtual bool fileNotFound(const QString& nativePath) { return false; }
    virtual bool ignoreFileLocked(const fw::FileRef& file) { return false; }
    // What a save to target really writes, whose writability is checked
    // before it; a document kept beside what it describes answers that.
    virtual fw::FileRef savedLocation(const fw::FileRef& target) const { return target; }

    // What the document is, where a message names its type and the
    // document has none (opened from a file no type of the program names):
    // "document" unless the subclass says better.
    virtual QString kindName() const { return QStringLiteral("document"); }
    // Called from writeToFolderitem when every fault of the write lies in
    // the content (a value the file's format can't hold), none in the disk:
    // the message then gives the reason without advice about folders.
    void faultIsInTheContent() { m_faultIsInTheContent = true; }

    // A read that goes on after the window is up (a large file parsed on a
    // thread of its own) and then failed: the user is told as a failed open
    // tells, and the window and the document go.
    void readFailed(const QString& error);

private:
    // What a failed read of the file tells the user and the log.
    static void tellReadFailure(const fw::FileRef& file, const QString& error);
    void setStatus(documentStatus status);
    bool userSavedDocument(const fw::FileRef& target, writeAction action,
                           const std::function<void(const QString&)>& report = {});
    void cleanUpTemporaryFile();
    fw::FileRef runSaveDialog();
    void closeWindowAfterFailure();
    static QString makeIdentifier();
    // The message of a failed save or autosave of file.
    QString saveFailureMessage(const fw::FileRef& file, const QString& error, const FileTypeRef& type) const;
    // The subclass's write, with the fault's kind reset before it.
    bool write(const fw::FileRef& file, const FileTypeRef& type, writeAction action, QString& error);

    fw::FileRef m_file;
    QPointer<TWDocBasedWindow> m_window;
    QString m_id;
    bool m_readingFromFile = false;
    documentStatus m_status = statusEmpty;
    bool m_isTemporaryFile = false;
    bool m_faultIsInTheContent = false;
};
using TWDocumentRef = std::shared_ptr<TWDocument>;
