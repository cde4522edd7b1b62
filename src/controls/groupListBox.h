#pragma once
// A one-column list of collapsible titled groups and their rows; rows
// outside every group follow as plain rows. Group headings compare without
// regard to letter case. The owner sets each group's summary (shown at the
// right of the group row) from updateGroupSummary.
#include <QIcon>
#include <QString>
#include <QTreeWidget>
#include <QVariant>
#include <memory>
#include <utility>
#include <vector>

class listboxGroup {
public:
    explicit listboxGroup(const QString& heading) : heading(heading) {}
    QString heading;
    QString summary;
    QIcon icon;
    std::vector<std::pair<QString, QIcon>> item; // rows in the order added
    bool exposed = false;
};

class groupListBox : public QTreeWidget {
    Q_OBJECT
public:
    explicit groupListBox(QWidget* parent = nullptr);

    bool hasGroup(const QString& heading) const;
    std::shared_ptr<listboxGroup> group(const QString& heading) const;
    void addGroup(const std::shared_ptr<listboxGroup>& group);
    // Nothing happens (false) when no group has that heading.
    bool additemToGroup(const QString& heading, const QString& text, const QIcon& picture = {},
                        const QVariant& tag = {});
    void addNonGroupItem(const QString& text, const QIcon& picture = {}, const QVariant& tag = {});
    // Appends the other list's groups (same heading, rows, expansion) and plain rows.
    void copyFrom(const groupListBox& other);

    // The group of a group row; nil for a plain row.
    std::shared_ptr<listboxGroup> groupOf(const QTreeWidgetItem* row) const;
    int groupCount() const { return int(m_groups.size()); }

    static QIcon stopIcon();
    static QIcon noteIcon();
    static QIcon cautionIcon();

signals:
    void updateGroupSummary(listboxGroup* group);

private:
    QTreeWidgetItem* groupRow(const QString& heading) const;
    void refreshGroupRow(QTreeWidgetItem* row, const listboxGroup& group);

    std::vector<std::pair<QTreeWidgetItem*, std::shared_ptr<listboxGroup>>> m_groups;
};
