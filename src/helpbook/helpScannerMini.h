#pragma once
// The help-folder scanner: a sheet (a window-modal dialog) that scans a help
// bundle or help folder on a worker thread for the book's identifier, index
// page and icon, shows what the worker is doing every 300 ms, shows an
// error in place of the progress when the book is unusable, and can be
// cancelled at any time. The worker is joined before the sheet closes.
#include <QDialog>
#include <QTimer>

#include <memory>

#include "framework/Dictionary.h"
#include "framework/FileHandle.h"
#include "framework/ThreadJob.h"
#include "helpbook/HelpFolderScan.h"

class QLabel;
class QProgressBar;
class QPushButton;

class helpScannerMini : public QDialog {
    Q_OBJECT
public:
    explicit helpScannerMini(QWidget* parent = nullptr);
    ~helpScannerMini() override;

    // Shows the sheet on parent and returns when it has closed: the result
    // (always holding "AppleTitle") or nil when cancelled.
    std::shared_ptr<fw::Dictionary> scanHelp(const fw::FileRef& folder, QWidget* parent);

    static QString kScanning();
    static QString kSearchingForHtmlFilesFoundXSoFar();
    static QString kExaminingTheFileFilenameXOfY();
    static QString kFilenameDoesNotApeparToBeAValidHelpDocument();
    static QString kNoValidHtmlFilesWereFoundWithTheFolder();
    static QString kcantfindAppleTitle();

    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* errorExp = nullptr;
    QPushButton* cancelButton = nullptr;
    QTimer updateTimer;

    helpbook::ScanState& state() { return *mState; }

    // Called once the sheet is showing, before the wait (tests drive it here).
    static inline std::function<void(helpScannerMini&)> onShown;

    void cancelButton_Action();
    void updateTimer_Action();

protected:
    void reject() override; // Escape presses Cancel

private:
    void displayError(const QString& title, const QString& message);
    void stopWorker();

    std::shared_ptr<helpbook::ScanState> mState;
    // The walk and examination; what it finds stays in the state, which
    // the timer reads as it goes. Its result is the stage it ended in.
    fw::ThreadJob<helpbook::scanningStages> scanning;
    fw::FileRef rootFolder;
    std::shared_ptr<fw::Dictionary> rValue;
};
