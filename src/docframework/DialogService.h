#pragma once
// Every question and message of the document framework goes through this one
// service, so that a test can answer save, revert, close and locked-file
// sheets without a person. The default shows Qt dialogs: a sheet is a
// window-modal dialog on its window; with no window the dialog is
// application-modal.
#include <QColor>
#include <QGuiApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "framework/FileHandle.h"

class QWidget;

namespace docframework {

enum class DialogIcon { Note, Caution, Stop, Question };
enum class DialogButton { Action, Cancel, Alternate };

struct MessageDialogRequest {
    QString message;
    QString explanation;
    QString actionCaption = QStringLiteral("OK");
    QString cancelCaption = QStringLiteral("Cancel");
    bool cancelShown = false;
    QString alternateCaption;
    bool alternateShown = false;
    DialogIcon icon = DialogIcon::Note;
    QWidget* sheetParent = nullptr; // the window it is a sheet on; nullptr: modal
};

struct SaveDialogRequest {
    QString suggestedFileName;
    QString fileTypes; // ";"-separated names of registered file types
    QWidget* sheetParent = nullptr;
};

// A choice among several texts (which of several applications was meant).
struct ChoiceDialogRequest {
    QString message;
    QString explanation;
    QStringList choices;
    QWidget* sheetParent = nullptr;
};
struct OpenDialogRequest {
    QString fileTypes; // ";"-separated names of registered file types; empty: any
    bool multipleSelection = true;
    QString title;
    // Folders that are documents: chosen whole, as files, never entered (as
    // the Mac's panel treats bundles). A folder whose name has the extension
    // of one of the requested types is one (an application, "X.app");
    // others are those this accepts (a settings folder); not set: none.
    std::function<bool(const QString& folderPath)> folderIsDocument;
    fw::FileRef startFolder;        // nullptr, or no folder: the panel's own start
    QWidget* sheetParent = nullptr; // the window it is a sheet on; nullptr: modal

    // Whether a folder is chosen as a file by this request.
    bool choosesFolder(const QString& folderPath) const;
    // Whether the request can answer the item: a file, or a folder it chooses.
    bool accepts(const QString& path) const;
};

// A folder to choose; the user may make a new folder in it first.
struct FolderDialogRequest {
    QString title;           // empty: the dialog's own
    QString message;         // why a folder is asked for, shown above the folders; empty: none
    QString prompt;          // the caption of the choosing button; empty: the dialog's own
    fw::FileRef startFolder; // nullptr, or no folder: the dialog's own start
    QWidget* sheetParent = nullptr;
};

// A colour to pick, starting from the given one.
struct ColorDialogRequest {
    QColor initial;
    QWidget* parent = nullptr;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual DialogButton showMessageDialog(const MessageDialogRequest& request) = 0;
    // A plain message box with an OK button.
    virtual void showMessageBox(const QString& text, QWidget* parent) = 0;
    // nullptr when the user cancels.
    virtual fw::FileRef showSaveDialog(const SaveDialogRequest& request) = 0;
    // Empty when the user cancels. Folders the request chooses come back as
    // files; other folders are entered, never answered.
    virtual QList<fw::FileRef> showOpenDialog(const OpenDialogRequest& request) = 0;
    // The folder chosen; nullptr when the user cancels.
    virtual fw::FileRef showFolderDialog(const FolderDialogRequest& request) = 0;
    // The index of the choice taken; -1 when the user cancels.
    virtual int showChoiceDialog(const ChoiceDialogRequest& request);
    // The colour confirmed; nullopt when the user cancels.
    virtual std::optional<QColor> showColorDialog(const ColorDialogRequest& request);
    // Whether the Option key (Alt here) is held down now; some questions are
    // asked only then.
    virtual bool optionKeyDown() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); }
};

// The service in use: the one installed, else the Qt dialogs.
DialogService& dialogs();
// nullptr goes back to the Qt dialogs. The caller keeps ownership.
void setDialogService(DialogService* service);

// Installs a service for its own lifetime and puts the previous one back.
class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService& service);
    ~ScopedDialogService();
    ScopedDialogService(const ScopedDialogService&) = delete;
    ScopedDialogService& operator=(const ScopedDialogService&) = delete;

private:
    DialogService* m_previous;
};

} // namespace docframework
