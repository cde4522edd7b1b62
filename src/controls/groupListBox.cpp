#include "controls/groupListBox.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>

namespace {
// Column 1 holds the summary of a group row, right-aligned.
constexpr int kSummaryColumn = 1;
} // namespace

groupListBox::groupListBox(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideMiddle);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(kSummaryColumn, QHeaderView::ResizeToContents);
}

QTreeWidgetItem* groupListBox::groupRow(const QString& heading) const {
    for (const auto& [row, group] : m_groups)
        if (group->heading.compare(heading, Qt::CaseInsensitive) == 0)
            return row;
    return nullptr;
}

bool groupListBox::hasGroup(const QString& heading) const { return groupRow(heading) != nullptr; }

std::shared_ptr<listboxGroup> groupListBox::group(const QString& heading) const {
    for (const auto& [row, group] : m_groups)
        if (group->heading.compare(heading, Qt::CaseInsensitive) == 0)
            return group;
    return nullptr;
}

std::shared_ptr<listboxGroup> groupListBox::groupOf(const QTreeWidgetItem* row) const {
    for (const auto& [groupRowItem, group] : m_groups)
        if (groupRowItem == row)
            return group;
    return nullptr;
}

void groupListBox::refreshGroupRow(QTreeWidgetItem* row, const listboxGroup& group) {
    row->setText(0, group.heading);
    row->setIcon(0, group.icon);
    row->setText(kSummaryColumn, group.summary.isEmpty() ? QString() : QStringLiteral("  ") + group.summary + QStringLiteral("  "));
    row->setTextAlignment(kSummaryColumn, Qt::AlignRight | Qt::AlignVCenter);
    QFont font = row->font(0);
    font.setBold(true);
    row->setFont(0, font);
}

void groupListBox::addGroup(const std::shared_ptr<listboxGroup>& group) {
    if (!group)
        return;
    // Groups come before the plain rows, which stay at the end.
    int position = 0;
    for (; position < topLevelItemCount(); ++position)
        if (!groupOf(topLevelItem(position)))
            break;
    auto* row = new QTreeWidgetItem();
    row->setFirstColumnSpanned(false);
    insertTopLevelItem(position, row);
    m_groups.emplace_back(row, group);
    refreshGroupRow(row, *group);
    row->setExpanded(group->exposed);
}

bool groupListBox::additemToGroup(const QString& heading, const QString& text, const QIcon& picture, const QVariant& tag) {
    QTreeWidgetItem* row = groupRow(heading);
    if (!row)
        return false;
    auto group = groupOf(row);
    group->item.emplace_back(text, picture);
    auto* child = new QTreeWidgetItem(row);
    child->setText(0, text);
    child->setIcon(0, picture);
    child->setToolTip(0, text);
    child->setData(0, Qt::UserRole, tag);
    emit updateGroupSummary(group.get());
    refreshGroupRow(row, *group);
    return true;
}

void groupListBox::addNonGroupItem(const QString& text, const QIcon& picture, const QVariant& tag) {
    auto* row = new QTreeWidgetItem(this);
    row->setText(0, text);
    row->setIcon(0, picture);
    row->setToolTip(0, text);
    row->setData(0, Qt::UserRole, tag);
}

void groupListBox::copyFrom(const groupListBox& other) {
    for (int i = 0; i < other.topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = other.topLevelItem(i);
        if (auto group = other.groupOf(row)) {
            auto copy = std::make_shared<listboxGroup>(*group);
            copy->item.clear();
            copy->exposed = row->isExpanded();
            addGroup(copy);
            for (const auto& [text, icon] : group->item)
                additemToGroup(copy->heading, text, icon);
            // The owner's summary rule may not be connected here: keep the original's.
            copy->summary = group->summary;
            refreshGroupRow(groupRow(copy->heading), *copy);
        } else {
            addNonGroupItem(row->text(0), row->icon(0), row->data(0, Qt::UserRole));
        }
    }
}

QIcon groupListBox::stopIcon() {
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    return icon;
}
QIcon groupListBox::noteIcon() {
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    return icon;
}
QIcon groupListBox::cautionIcon() {
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    return icon;
}
