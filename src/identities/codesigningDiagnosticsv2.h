#pragma once
// The code-signing diagnostics window: the identity survey as a list the
// user can read, copy and send, with a "Help" badge on each line that
// carries a known problem. One instance at a time; restored at launch.
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "framework/ThreadJob.h"
#include "identities/csIdentities.h"
#include "services/TWRestorableWindow.h"

class QLabel;
class QListView;
class QProgressBar;
class QStandardItemModel;
class QToolBar;
class QAction;
class QMenu;

namespace identities {

// The toolbar: Refresh, a space, Copy, Send via e-mail, a flexible space, View.
class diagnosticsV2Toolbar : public QWidget {
    Q_OBJECT
public:
    explicit diagnosticsV2Toolbar(QWidget* parent = nullptr);
    QAction* refreshButton = nullptr;
    QAction* copyButton = nullptr;
    QAction* sendViaEmail = nullptr;
    QAction* showSerialNumbersButton = nullptr;
    QToolBar* bar = nullptr;
    // Shown in the flexible space while a survey runs.
    QWidget* progress = nullptr;
signals:
    void Action(const QString& itemName);
};

// Draws the rows: even rows grey, a "Help" badge on rows with a help topic.
class diagnosticsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class codesigningDiagnosticsv2 : public QWidget, public TWRestorableWindow {
    Q_OBJECT
public:
    enum Roles { IndentRole = Qt::UserRole + 1, TagRole, BoldRole };

    // The open window, or a new hidden one with its list filled.
    static codesigningDiagnosticsv2* instance();
    static bool isOpen();
    static QString kWindowTitle(const QString& language = {});
    // The address of the troubleshooting page: the user default
    // "codesigningDiagnosticsv2.troubleshootingURL", else the guide's page.
    static QString troubleshootingURL();
    // Send via e-mail: asks the error reporter for a feedback message
    // (set at start-up; not set: nothing is sent).
    static std::function<void()>& sendFeedbackHook();
    // Joins a survey still running.
    ~codesigningDiagnosticsv2() override;

    void showWindow();
    // Starts a new survey on a thread of its own and returns at once: the
    // window stays usable, the toolbar shows that the keychain is being
    // read, and the rows are replaced when the survey is done. Asked while
    // one runs, the next starts when it ends (the keychain may have changed
    // after the running one read it).
    void updateList();
    // Whether a survey is still running.
    bool isSurveying() const;
    static std::optional<QString> helpAction(const Security::SecCertificateRef& certificate);
    // The list as text; waits for a running survey, so that a copy or a
    // report never carries a list that is still being made.
    QString stringResults() const;
    // What a toolbar item does, by its name.
    void toolbarAction(const QString& itemName);
    // The View menu (the caller owns it); choosing switches a setting.
    QMenu* viewMenu();
    // A click at x (from the row's left) on a row: opens the page over a badge.
    bool cellClick(int row, int x);

    QListView* Listbox1 = nullptr;
    diagnosticsV2Toolbar* maToolbar = nullptr;
    QStandardItemModel* model = nullptr;

signals:
    // A survey's rows are shown.
    void listUpdated();

public:
    std::optional<QJsonValue> storeData() override { return std::nullopt; }
    QString classIdentifier() override { return QStringLiteral("codesignDiagnostics"); }
    void restoreData(const std::optional<QJsonValue>&) override {}
    void prepareToShow() override {}

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Survey;
    codesigningDiagnosticsv2();
    void startSurvey();
    // Shows the survey's rows, and starts the one asked for meanwhile.
    void showSurvey(Survey survey);
    std::vector<csIdentities::Item> mItems; // the survey shown, kept until the next refresh
    fw::ThreadJob<Survey> m_survey;
    bool m_again = false;
};

// The application menu's caption for this window.
namespace codesignDiagnostics {
QString kWindowTitle(const QString& language = {});
}

} // namespace identities
