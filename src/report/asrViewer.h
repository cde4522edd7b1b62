#pragma once
// The executables report of the Report pane: the bundle scanner's tree as
// an outline (a node's row expands to its information lines, then its
// children) or grouped by the libraries the nodes link ("Lib Usage"). Rows
// below a node are made when it is first expanded, so a report of thousands
// of executables shows at once. Findings are painted by colour, a node with a
// finding carries a coloured pill, and a path shows its folders dimmed.
// Main thread only; the list never changes the tree it shows.
#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <memory>
#include <vector>

#include "executables/asrExecutable.h"

namespace report {

// How a row's text is painted (the tests in this order).
enum class LineStyle { Normal, DarkRed, Disabled, DarkBlue, Path };
LineStyle lineStyle(const QString& text);
// The pill colour of a finding's severity; invalid for another value.
QColor severityColour(int severity);
// The groups of the Lib Usage report in the order first met (names compared
// ignoring letter case), each with the bundle-relative paths of its users.
std::vector<std::pair<QString, QStringList>> libraryUsage(const asrExecutable& root);

class ReportModel;

} // namespace report

class asrViewer : public QTreeView {
    Q_OBJECT
public:
    enum reportType { executableOutline = 0, libraryUsage = 1 };
    // Item data roles.
    enum Role { NodeRole = Qt::UserRole + 1, DepthRole, KindRole };
    enum RowKind { NodeRow = 0, InformationRow = 1, GroupRow = 2, UserRow = 3 };

    explicit asrViewer(QWidget* parent = nullptr);
    ~asrViewer() override;

    // Stores the root and shows the Executables report; nil empties the list.
    void setExecutableReport(std::shared_ptr<const asrExecutable> root);
    std::shared_ptr<const asrExecutable> executableReport() const { return mexecutableReport; }
    // Rebuilds the list for the report type from the stored root.
    void displayReport(int type);
    int currentReportType() const { return m_currentReportType; }

    // The node of the selected row; nullptr for none or a row without one.
    const asrExecutable* selectedExecutable() const;
    static const asrExecutable* nodeOf(const QModelIndex& index);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<const asrExecutable> mexecutableReport;
    int m_currentReportType = executableOutline;
    report::ReportModel* m_model;
};
