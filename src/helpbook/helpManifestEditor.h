#pragma once
// The help-book editor: a popover over the General pane's help well that
// edits the document's help-book manifest (index page, icon, display
// version and the language folders), publishes it as a ".help" bundle in
// the document's data folder, reveals it, and hands the folders to the
// help validator. It writes the manifest back when it closes, when its icon
// changes and before publishing. Every opening makes a new editor; the
// popover deletes it when it closes.
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "bridge/NativeServices.h"
#include "document/HelpServices.h"
#include "framework/FileHandle.h"
#include "helpbook/helpBookPublish.h"
#include "nativeui/NSPopover.h"
#include "services/TWBookmark.h"

class QLabel;
class QProgressBar;
class TWScrollView;
class crateloomDocument;
class dynamicListBox;
class fileWell;
class iconOnlyListController;
class multiErrorDialog;
class helpManifestEditorTest;

class helpManifestEditor : public NSPopover {
    Q_OBJECT
public:
    explicit helpManifestEditor(QWidget* parent = nullptr);
    ~helpManifestEditor() override;

    void showEditor(const std::shared_ptr<crateloomDocument>& document, QWidget* anchor);
    void closeEditor();

    std::shared_ptr<crateloomDocument> document() const { return mdocument; }
    void setDocument(const std::shared_ptr<crateloomDocument>& document);
    std::shared_ptr<helpManifest> manifest() const { return mmanifest; }
    void setManifest(const std::shared_ptr<helpManifest>& manifest);

    void updateBook();
    void addHelpFolderToList(const std::shared_ptr<TWBookmark>& folder, const QString& languageIdentifier);
    void updatePageNames();
    // A folder the user chose or dropped: a language folder ("xx.lproj")
    // gets its own language, any other the default; a help book's folder
    // without pages of its own adds the language folders it holds.
    void addChosenFolder(const fw::FileRef& folder);
    fw::FileRef HelpBookFile() const;
    void updateRevealButton();
    // Asks whether to delete the help book; true for "Delete".
    static bool deleteHelpBook();

    // One row of the language list.
    struct Row {
        std::shared_ptr<TWBookmark> BookDataBookMark;
        QString BookDataLanguage;
        std::optional<DWPicture> BookDataIcon;
        QString bookDataShortPath;
    };

    // The controls.
    QComboBox* bookIndexPage = nullptr;
    fileWell* iconFileWell = nullptr;
    QLineEdit* bookDisplayVersion = nullptr;
    TWScrollView* bookLanguagesHolder = nullptr;
    dynamicListBox* bookContents = nullptr;
    iconOnlyListController* languageControl = nullptr;
    QPushButton* revealInFinder = nullptr;
    QPushButton* helpButton = nullptr;
    QPushButton* actionButton = nullptr;
    QPushButton* validateButton = nullptr;
    QPushButton* publishButton = nullptr;
    QProgressBar* publishProgress = nullptr;
    QTimer folderScanner;

    // The state.
    QList<Row> bookContentsData;
    QList<fw::FileRef> foldersToScan;
    QMap<QString, QString> htmlFiles; // lower-cased page name to the name as first found
    QList<std::pair<QString, QString>> availableLanguages; // display name, identifier; the first is the default
    QHash<QString, QString> languageDisplayNames;          // identifier (lower-cased) to display name
    QColor altRowColor;

    static QString kNotAvailable();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ::helpManifestEditorTest;
    // Handlers.
    // Starts publishing on a worker and returns at once; the results arrive
    // on the main thread, also when the editor has closed meanwhile.
    void publishButton_Action();
    // The document's book is being published (from this editor or another).
    bool isPublishing() const;
    void validateButton_Action();
    void helpButton_Action();
    void revealInFinder_Action();
    void languageControl_addRow();
    void languageControl_removeSelected();
    void queueDroppedFolders(const QList<fw::FileRef>& folders);
    void folderScanner_Action();
    void chooseLanguage(int row, const QString& identifier);
    void iconFileWell_showActionMenu();
    void chooseIconMenuItem(const QString& item);
    QStringList iconMenuItems() const;

    // The last report of refused or failed items shown.
    QPointer<multiErrorDialog> lastReport;

    void paintRow(QPainter& g, int row, const QRect& r);
    bool rowClick(int row, const QRect& r, int x, int y);
    void iconChanged(const fw::FileRef& file);
    QString languageOfFolder(const fw::FileRef& folder);
    static QList<fw::FileRef> languageFoldersInside(const fw::FileRef& folder);
    bool mHasManifest() const { return bool(mmanifest); }

    void watchPublish();
    void showPublishing(bool publishing);
    void publishFinished(const helpBookPublish::Result& result, multiErrorDialog* report);

    std::shared_ptr<crateloomDocument> mdocument;
    std::shared_ptr<helpManifest> mmanifest;
    // Writes the edits to the document once per showing.
    void writeBack();
    bool mWrittenBack = false;
};

namespace helpbook {
// The validator window's maker, registered by the validator: opens it on the
// folders with the name and the book's main page. Until one is registered
// Validate says the validator is not available.
using ValidatorMaker =
    std::function<void(const QList<std::shared_ptr<TWBookmark>>& folders, const QString& name, const QString& mainPage)>;
void registerValidator(ValidatorMaker maker);
// Registers the well and the editor's menu command with the editor window.
void registerHelpBookParts();
} // namespace helpbook
