#pragma once
// The window of one wrapping or verification run: progress while the
// worker runs, the grouped findings as they arrive, and the completion with
// the after-run actions. It drives a WrapEngine and touches widgets only on
// the main thread; the engine's messages reach it by a queued signal.
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/NativeServices.h"

#include "document/SigningServices.h"
#include "framework/Dictionary.h"
#include "wraprun/RunDisplays.h"
#include "wraprun/WrapEngine.h"

class QPainter;
class QTreeWidgetItem;
class QProgressBar;
class QPushButton;
class QToolButton;
class QMenu;
class crateloomDocument;
class groupListBox;
class listboxGroup;

namespace wrappingWindow {

// Captions of the run window.
QString kMacAppStoreRejectionReason();
QString kFixesAppliedToTheApplication();
QString kCritialIssuesThatNeedFixing();
QString kPotentialIssues();
QString kMustNotifyAppleWhyTheseEntitlementAreUsed();
QString kWrappingCompleted();
QString kTestApplication();
QString kTestInstaller();
QString kSubmitToApple();
QString kMail();
QString kPackageTypeInstaller();
QString kPackageTypeZipFile();

// The display preferences under "wrappingPreferences"; false when missing.
bool displayPreference(const QString& key);
void setDisplayPreference(const QString& key, bool on);

// "<x> seconds", "m:s" or "h:m:s" of whole seconds.
QString completionTime(double seconds);

// The outside checker offered in the actions menu: its identifier (the row
// shows when an application of that identifier is installed) and its name
// (the row's text, and the application the wrapped one is opened with).
struct OutsideChecker {
    QString bundleIdentifier;
    QString displayName;
};
OutsideChecker& outsideChecker();

// A line of text that never widens its window: what doesn't fit its
// rectangle ends in an ellipsis, and the whole text is its tool tip. text()
// stays the whole text.
class ElidedLine : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    // The text as painted in the line's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class Window : public QDialog {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    // Takes the engine (its run filled) and starts it. document may be nil
    // (tests): then nothing is written back or saved.
    void start(std::unique_ptr<WrapEngine> engine, const std::shared_ptr<crateloomDocument>& document);
    WrapEngine* engine() const { return m_engine.get(); }
    bool isFinished() const { return m_finished; }
    bool workerEnded() const { return m_workerEnded; }
    std::shared_ptr<crateloomDocument> document() const { return m_document.lock(); }
    bool isUnattended() const;
    // A run of the same document asked for while this one works: started
    // once this run has ended, after its own ending (an unattended run's
    // close keeps the document's window for it).
    void startWhenEnded(std::function<void()> start);

    // Test access to the controls.
    QLabel* progressTitle() const { return m_progressTitle; }
    QLabel* progressSubTitle() const { return m_progressSubTitle; }
    ProgressWheel* ProgressWheel1() const { return m_wheel; }
    QProgressBar* stepProgress() const { return m_steps; }
    QPushButton* CancelButton() const { return m_cancel; }
    groupListBox* notices() const { return m_notices; }
    QToolButton* revealButton() const { return m_reveal; }
    QToolButton* TestButton() const { return m_test; }
    QToolButton* viewLogButton() const { return m_viewLog; }
    QToolButton* popoutReport() const { return m_popout; }
    // The identity pop-up of the identities subsystem; nullptr without one.
    IdentityPopup* identityDisplay() const { return m_identity; }
    QStringList actionRows() const;
    void chooseAction(const QString& row);

    // Handles one run message (the engine's signal lands here).
    void notificationReceived(int type, const fw::Variant& value);
    // The menu items this window answers while it is in front: File > Close
    // and View > Log; false for any other.
    Q_INVOKABLE bool handleMenuItem(const QString& name);
    // The text cancelling shows until the window closes.
    static QString kWrappingCancelled(); // "Wrapping cancelled by the user."

    // Where a failed "wrapping.log" write is shown (tests read it).
    static QString writeRunLog(const fw::FileRef& folder, const QString& text);

signals:
    // The window closed; its worker has ended.
    void closedAfterRun();
    // The worker has ended; the window may still show the results.
    void runEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override; // Escape
    void paintEvent(QPaintEvent* event) override;

private:
    void addGroupedRow(int type, const fw::Variant& value);
    void updateGroupSummary(listboxGroup* group);
    void paintNoticeItem(const std::optional<DWPicture>& icon, const QString& text, QPainter& g, const QSize& cell,
                         int& x, int& y, QTreeWidgetItem* row, bool& painted);
    void paintNoticeGroup(listboxGroup* group, QPainter& g, const QSize& cell, int& x, int& y, QTreeWidgetItem* row,
                          bool& painted);
    void complete(double seconds);
    void buildActionMenu();
    void unattendedClose();
    void cancelRun();
    void workerFinished(bool cancelled, const QString& error);
    void popout();
    // Rows whose text does not fit the list show it whole as their tip
    // (after an addition, only the rows that may be new are measured).
    void updateRowTips(bool newestOnly);

    std::unique_ptr<WrapEngine> m_engine;
    std::weak_ptr<crateloomDocument> m_document;
    QLabel* m_progressTitle;
    ProgressWheel* m_wheel;
    QPushButton* m_cancel;
    QLabel* m_progressSubTitle;
    QProgressBar* m_steps;
    groupListBox* m_notices;
    QToolButton* m_reveal;
    QToolButton* m_test;
    QMenu* m_testMenu;
    QToolButton* m_viewLog;
    QToolButton* m_popout;
    IdentityPopup* m_identity;
    QIcon m_resultIcon;
    bool m_finished = false;
    bool m_workerEnded = true;
    bool m_closeWhenEnded = false;
    bool m_cancelPressed = false;
    bool m_closeDocumentWindow = false;
    std::vector<std::function<void()>> m_waitingRuns;
    bool m_runsWaited = false; // some were handed on: the document's window stays for them
};

// Opens a run for the document on its window: checks the bundle and the
// destination, starts the run and shows the window. Unattended runs
// (action 1) ask nothing: what stops them goes to the logs.
void showWithDocumentAndWindow(const std::shared_ptr<crateloomDocument>& document, QWidget* parent, int action,
                               const std::shared_ptr<fw::Dictionary>& options);

// Ends an unattended run that could not start: the reason logged, the
// banner a failed run posts, the document's window closed.
void endUnstartedRun(const std::shared_ptr<crateloomDocument>& document, const QString& reason);

// The steps a run of the program uses; tests replace the maker.
std::function<std::unique_ptr<WrapSteps>()>& stepsMaker();
// Opens an installer tester on a package; set at start-up by the program.
std::function<void(const fw::FileRef&)>& installerTesterOpener();

// Registers the run window with the settings document.
void registerRunWindow();

} // namespace wrappingWindow
