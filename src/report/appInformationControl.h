#pragma once
// The Report pane of the editor window: what the processed application
// really is (identifier, versions, development tool, framework and
// architectures, minimum system, code signature, sandbox, Gatekeeper) and
// every executable inside, from which single files are left out of signing
// or marked not executable.
//
// The facts are gathered on a worker thread from copies taken on the main
// thread; the worker never touches a widget. Its result comes back by a
// queued call tagged with the gathering's number; only the completion
// timer's handler fills the labels. The timer is armed as the gathering
// starts, and a result that comes after its pause is shown at once. A
// refresh, closing the pane and quitting stop the running worker (its
// tools, its scan) and join it, so a gathering always ends and never
// outlives its pane.
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>

#include "editor/EditorParts.h"
#include "executables/AppScanner2014r2NTV.h"
#include "framework/Dictionary.h"
#include "framework/ThreadJob.h"
#include "report/ApplicationFacts.h"
#include "report/ReportTexts.h"

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class SegmentedControl;
class asrViewer;
class crateloomDocument;
class XojoVersionDatabase;

class appInformationControl : public editor::ReportPane, public appInformationControlTexts {
    Q_OBJECT
public:
    explicit appInformationControl(QWidget* parent = nullptr);
    ~appInformationControl() override;

    // --- The pane's contract with the editor window --------------------------------
    // Binds once; later assignments do nothing.
    void setDocument(const std::shared_ptr<crateloomDocument>& document) override;
    bool hasDocument() const override { return bool(mfile); }
    void updateDetails() override;
    QWidget* executableReportType() const override;
    std::shared_ptr<crateloomDocument> document() const { return mfile; }

    // --- Report state ----------------------------------------------------------------
    // The report of the last completed gathering (keys ignore letter case).
    std::shared_ptr<fw::Dictionary> applicationReport() const { return m_applicationReport; }
    // Whether a worker runs now.
    bool isGathering() const;
    // Stops the running worker and waits for it; the pane keeps what it shows.
    void stopGathering();
    // The number of the gathering that started last.
    int gatheringNumber() const { return m_generation; }

    static std::shared_ptr<const XojoVersionDatabase> XojoVersionDB();

    // --- Controls ----------------------------------------------------------------------
    QLabel* TextLabel(int index) const;
    QLabel* bundleID() const { return m_bundleID; }
    QLabel* bundleVersion() const { return m_bundleVersion; }
    QLabel* framework() const { return m_framework; }
    QLabel* developmentTool() const { return m_developmentTool; }
    QLabel* codeSignature() const { return m_codeSignature; }
    QPushButton* seePList() const { return m_seePList; }
    QLabel* minOSVersion() const { return m_minOSVersion; }
    QPushButton* seeEntitlemnts() const { return m_seeEntitlemnts; }
    QLabel* appSandboxed() const { return m_appSandboxed; }
    QLabel* gateKeeper() const { return m_gateKeeper; }
    QFrame* progressPane() const { return m_progressPane; }
    QLabel* applicationMissing() const { return m_missingNotice; }
    QTimer* completionTimer() const { return m_completionTimer; }
    asrViewer* containedExecutables() const { return m_list; }

    // --- Handlers ------------------------------------------------------------------------
    void seePList_Action();
    void seeEntitlemnts_Action();
    // The worker's body, on the worker thread: the facts of the copies.
    static std::shared_ptr<fw::Dictionary> informationObtainerThread_Run(const report::GatheringInput& input,
                                                                         const report::LogFunction& log,
                                                                         AppScanner2014r2NTV& scanner,
                                                                         const std::atomic<bool>& stop);
    void completionTimer_Action();

    // What the contextual menu shows of a node, asked of the signing tool
    // off the main thread.
    struct NodeQueries {
        bool answered = false;          // both queries came back in time
        bool signedWithAuthority = false;
        std::optional<QString> entitlements;
    };
    static NodeQueries queryNode(const fw::FileRef& file);
    // The node a menu is for, copied from its row when the menu was asked
    // for: the tool's answer may come seconds later, when another row is
    // selected or another report is on show.
    struct MenuNode {
        fw::FileRef file;
        QString relativePath;
    };
    std::optional<MenuNode> selectedNode() const;
    // Fills the menu for the node; false (nothing added) without one.
    bool containedExecutables_ConstructContextualMenu(QMenu* base, const std::optional<MenuNode>& node,
                                                      const NodeQueries& queries);
    // Carries out the chosen item of that menu.
    bool containedExecutables_ContextualMenuAction(QAction* item);
    void executableReportType_Open();
    void executableReportType_Action(int segment);

    // The node's per-file action in the document's cleaning options: 0 when
    // it has none or it can't be read as a small unsigned number.
    int64_t manualAction(const QString& relativePath) const;
    // Stores (or, with 0, removes) the node's action, changing only "action"
    // of an existing entry, and tells the cleaning options pane.
    void setManualAction(const QString& relativePath, int64_t action);

    // Opened viewers (tests close them).
    static constexpr const char* kViewerProperty = "reportViewer";

signals:
    // A gathering's facts are on show.
    void gatheringShown(int generation);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What stops a running gathering: its flag, its scanner and its tools.
    class Stopper;
    // What a gathering hands over; no report when it was stopped.
    struct Gathered {
        std::shared_ptr<fw::Dictionary> report;
        std::shared_ptr<const asrExecutable> executables;
    };
    void startGathering();
    // In place of a gathering when the application is not where the
    // document says: a line below the facts says so, every fact reads
    // unknown and no progress shows.
    void showApplicationMissing();
    void showContextMenu(const QPoint& position);
    QString fileDisplayName() const;

    std::shared_ptr<crateloomDocument> mfile;
    std::shared_ptr<fw::Dictionary> m_applicationReport = fw::Dictionary::make();
    std::shared_ptr<AppScanner2014r2NTV> executableScanner;

    // The gathering and what it handed over.
    std::shared_ptr<Stopper> m_stopper;
    fw::ThreadJob<Gathered> m_gathering;
    int m_generation = 0;
    std::shared_ptr<fw::Dictionary> m_pendingReport;
    std::shared_ptr<const asrExecutable> m_pendingExecutables;
    // The signing tool asked about the row a menu is to open on.
    fw::ThreadJob<NodeQueries> m_menuQuery;

    QLabel* m_textLabels[16] = {};
    QLabel* m_bundleID;
    QLabel* m_bundleVersion;
    QLabel* m_framework;
    QLabel* m_developmentTool;
    QLabel* m_codeSignature;
    QPushButton* m_seePList;
    QLabel* m_minOSVersion;
    QPushButton* m_seeEntitlemnts;
    QLabel* m_appSandboxed;
    QLabel* m_gateKeeper;
    QFrame* m_progressPane;
    QLabel* m_missingNotice;
    QTimer* m_completionTimer;
    asrViewer* m_list;
    SegmentedControl* m_reportType;
};
