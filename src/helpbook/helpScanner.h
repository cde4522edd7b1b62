#pragma once
// The window of one help-book validation: the progress of the validator at
// the top while it runs, then the findings by file, each file a collapsible
// group with a red badge of its count, and the files that nothing links to
// under "Possibly Orphaned Files". A refresh button starts again; a
// contextual menu opens a finding's file in an editor or shows it in the
// file manager.
//
// The validator's events arrive on its thread; their handlers only queue a
// message (under one lock) and arm the drain, a single-shot main-thread
// timer, through a queued call. The drain alone touches the controls.
// Closing the window stops and joins the validator and drops the queue.
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/NativeServices.h"
#include "controls/groupListBox.h"
#include "framework/FileHandle.h"

class HTMLValidator;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidgetItem;
class TWBookmark;

// One finding as the window keeps it.
struct helpFinding {
    int type = 0;
    QString filePath;
    QString message;
    fw::FileRef file;
    QString lineNumber;
    std::optional<DWPicture> icon;
};
Q_DECLARE_METATYPE(helpFinding)

class helpScanner : public QWidget {
    Q_OBJECT
public:
    explicit helpScanner(QWidget* parent = nullptr);
    ~helpScanner() override;

    // Validates the language folders and shows the window.
    // mainPage: the book's main page, which no page needs to link to.
    void scan(const QList<std::shared_ptr<TWBookmark>>& bookmarks, const QString& title, const QString& mainPage = {});
    // The contextual menu of a row, and what its chosen item does.
    void displayContextualMenu(QTreeWidgetItem* row);
    static void carryOutMenuItem(const fw::FileRef& file, const QString& itemText, const QString& itemTag);
    // The file of a row's group; nil for the orphan group and for findings without one.
    static fw::FileRef fileOfRow(const QTreeWidgetItem* row);

    static QString kprogressTitle();
    static QString kScanningMessage();
    static QString kOrphanedFiles() { return QStringLiteral("Possibly Orphaned Files"); }
    // The label's text for a number of findings.
    static QString errorCountText(int findings);

    // The messages one turn of the drain applies at most, so the window
    // answers between slices of a long queue.
    static constexpr int kDrainSlice = 200;

    QStackedWidget* PagePanel1 = nullptr;
    QLabel* progressTitle = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* progressSubMessage = nullptr;
    groupListBox* Listbox1 = nullptr;
    QPushButton* refreshButton = nullptr;
    QLabel* errorCount = nullptr;
    std::unique_ptr<HTMLValidator> scanner;
    QTimer messageTimer;

    void performScan();
    void refreshButton_Action() { performScan(); }
    void messageTimer_Action();
    // Messages waiting for the drain.
    int pendingMessages();
    // The findings the list holds.
    int listedFindings() const { return mListed; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Message {
        QString name;
        QVariant value;
    };
    static void carryOut(const fw::FileRef& file, const QString& itemText, const QString& itemTag);
    void postMessage(const QString& name, const QVariant& value);
    void applyMessage(const Message& message);
    void addFinding(const helpFinding& finding);
    void showResults();
    void stopValidation();
    void layoutControls();
    std::optional<DWPicture> pictureOfType(int type) const;

    void scanner_displayError(const QString& path, const QString& message, const fw::FileRef& file, int type,
                              const QString& lineNumber);

    void Listbox1_updateGroupSummary(listboxGroup* group);
    void Listbox1_paintGroup(listboxGroup* group, QPainter& g, const QSize& cell, int& x, int& y, QTreeWidgetItem* row,
                             bool& painted);
    void Listbox1_paintItem(const std::optional<DWPicture>& icon, const QString& text, QPainter& g, const QSize& cell,
                            int& x, int& y, QTreeWidgetItem* row, bool& painted);

    std::mutex mLock;            // guards messages and mArmed
    std::deque<Message> messages;
    bool mArmed = false;         // the drain is armed or running
    std::vector<std::optional<DWPicture>> icons;
    std::optional<DWPicture> mOrphanPicture, mSearchPicture, mLinkPicture;
    int mListed = 0;
    bool mResults = false;       // the results layout
    QWidget* m_content = nullptr; // the controls' area below the menu bar
};
