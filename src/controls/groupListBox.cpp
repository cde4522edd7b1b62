/*
 * Shows shared group objects as rows of a one-column tree. The tag set on each row tells whether
 * it stands for a group, an item of a group or a loose entry, and lookup, expansion and painting
 * start from that tag. A group has to be added before items can be added under its heading. The
 * tree's own expand and collapse signals then build item rows from the group or delete them.
 * Lookups by heading share a cache of group rows, emptied whenever top-level rows go away.
 */
#include "controls/groupListBox.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>

#include "controls/PlainText.h"
#include "nativeui/Dotwell.h"

void listboxGroup::additem(const QString& text, const std::optional<DWPicture>& icon, const QVariant& tag) {
    item.emplace_back(text, icon);
    if (tag.isValid())
        mItemTags.insert(int(item.size()) - 1, tag);
}

void listboxGroup::itemTag(int index, const QVariant& tag) {
    if (tag.isValid())
        mItemTags.insert(index, tag);
    else
        mItemTags.remove(index);
}

namespace {

// The system's classic alert pictures, at 1x and 2x, from the style.
DWPicture alertPicture(QStyle::StandardPixmap which) {
    const QIcon icon = QApplication::style()->standardIcon(which);
    const QImage normal = icon.pixmap(32, 32).toImage();
    const QImage twice = icon.pixmap(64, 64).toImage();
    DWPicture picture = Dotwell::pictureFrom(&normal, &twice);
    Dotwell::setSize(picture, 32, 32);
    return picture;
}

// Cache keys and compared headings must both pass through here, so that "Errors" and "ERRORS" meet
// as "errors".
QString folded(const QString& heading) { return heading.toCaseFolded(); }

} // namespace

groupListBox::groupListBox(QWidget* parent) : altRowListBox(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    header()->setStretchLastSection(true);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* row) {
        // Rows expanded by copyFrom already have their children and must not be filled or
        // announced again.
        if (!m_copying)
            expandRow(row);
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* row) { collapseRow(row); });
    // Remembered group rows may go with any removal of top-level rows.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex& parent) {
        // A valid parent means item rows are going, as in a collapse. The group rows stay, so the
        // cached pointers still hold.
        if (!parent.isValid())
            m_headings.clear();
    });
    // QTreeWidget::clear resets the model instead of removing rows, so the handler above would not
    // run and the cache would keep pointers to deleted rows.
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_headings.clear(); });
}

groupListBox::~groupListBox() {
    // The rows go after this object's own members: nothing may reach them then.
    disconnect(model(), nullptr, this, nullptr);
    disconnect(this, nullptr, this, nullptr);
}

listboxGroupRef groupListBox::groupOf(const QTreeWidgetItem* row) {
    const QVariant tag = rowTag(row);
    return tag.canConvert<listboxGroupRef>() ? tag.value<listboxGroupRef>() : nullptr;
}

std::optional<GroupItemTag> groupListBox::itemOf(const QTreeWidgetItem* row) {
    const QVariant tag = rowTag(row);
    if (!tag.canConvert<GroupItemTag>())
        return std::nullopt;
    return tag.value<GroupItemTag>();
}

// Counts rows, not distinct groups: a group added twice counts as two, and loose rows are left
// out.
int groupListBox::groupCount() const {
    int n = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (groupOf(topLevelItem(i)))
            ++n;
    return n;
}

// Tries the cache, then scans from the top, so the first of several groups with one heading wins.
// A miss is not remembered: asking for an unknown heading scans the top-level rows again.
QTreeWidgetItem* groupListBox::findGroupViaHeading(const QString& heading) const {
    const QString key = folded(heading);
    if (QTreeWidgetItem* known = m_headings.value(key))
        return known;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        if (const auto group = groupOf(row); group && folded(group->heading) == key) {
            m_headings.insert(key, row);
            return row;
        }
    }
    return nullptr;
}

bool groupListBox::hasGroup(const QString& heading) const { return findGroupViaHeading(heading) != nullptr; }

listboxGroupRef groupListBox::group(const QString& heading) const { return groupOf(findGroupViaHeading(heading)); }

void groupListBox::addGroup(const listboxGroupRef& group) {
    if (!group)
        return;
    auto* row = new QTreeWidgetItem;
    row->setText(0, group->heading);
    // A closed group has no child rows, and by default Qt shows no disclosure mark for a childless
    // row.
    row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    if (group->icon)
        Dotwell::setDrawingMode(*group->icon, 1);
    setRowTag(row, QVariant::fromValue(group));
    addTopLevelItem(row);
    const QString key = folded(group->heading);
    // The scan sees the row just added, and caches it unless an earlier group has the same
    // heading; that one is met first and keeps the entry.
    if (!m_headings.contains(key) && !findGroupViaHeading(group->heading))
        m_headings.insert(key, row);
    // Expanding needs the row to be in the tree already. It runs expandRow through itemExpanded,
    // so a listener hears itemAdded and groupExposeChanged before groupAdded.
    if (group->exposed)
        row->setExpanded(true); // inserts the items the group already holds
    emit groupAdded(group.get(), row);
}

QTreeWidgetItem* groupListBox::insertItem(QTreeWidgetItem* groupRow, int position, const listboxGroupRef& group, int index) {
    // A bad index or a null argument gives null, with no row made and no signal raised.
    if (!groupRow || !group || index < 0 || index >= int(group->item.size()))
        return nullptr;
    const auto& [text, icon] = group->item[size_t(index)];
    auto* row = new QTreeWidgetItem;
    row->setText(0, text);
    setRowTag(row, QVariant::fromValue(GroupItemTag{group, index}));
    // The position is clamped: below three children, 99 inserts at 3 and -1 at 0. The tag is set
    // earlier, so an itemAdded listener can already call itemOf on the row.
    groupRow->insertChild(std::clamp(position, 0, groupRow->childCount()), row);
    emit itemAdded(icon, text, row);
    return row;
}

bool groupListBox::additemToGroup(const QString& heading, const QString& text, const std::optional<DWPicture>& icon,
                                  const QVariant& tag) {
    QTreeWidgetItem* row = findGroupViaHeading(heading);
    if (!row)
        return false;
    const listboxGroupRef group = groupOf(row);
    std::optional<DWPicture> picture = icon;
    if (picture)
        Dotwell::setDrawingMode(*picture, 1);
    group->additem(text, picture, tag);
    // Raised once the item is stored, so a listener that counts the group's items includes the new
    // one.
    emit updateGroupSummary(group.get());
    // The exposed flag is shared with copies of this list and can be true while this row is
    // closed. A child added to a closed, empty row would make expandRow skip building the items
    // before it.
    if (!group->exposed || !row->isExpanded()) {
        // Repainted with the next paint; asking for the row's rectangle would
        // lay out the whole list at every item of a large run.
        viewport()->update();
        return true;
    }
    // The end of the group's block: after its last item.
    insertItem(row, row->childCount(), group, int(group->item.size()) - 1);
    return true;
}

QTreeWidgetItem* groupListBox::addNonGroupItem(const QString& text, const std::optional<DWPicture>& icon, const QVariant& tag) {
    auto* row = new QTreeWidgetItem;
    row->setText(0, text);
    std::optional<DWPicture> picture = icon;
    if (picture)
        Dotwell::setDrawingMode(*picture, 1);
    // The icon is wrapped even when there is none, which marks the row as loose. The caller's tag
    // goes to the cell instead, where groupOf and itemOf don't look.
    setRowTag(row, QVariant::fromValue(LooseRowIcon{picture}));
    setCellTag(row, 0, tag);
    addTopLevelItem(row);
    return row;
}

void groupListBox::expandRow(QTreeWidgetItem* row) {
    const listboxGroupRef group = groupOf(row);
    if (!group)
        return;
    group->exposed = true;
    // Rows are built only when there are none, or items already shown would appear twice.
    if (row->childCount() == 0) {
        QList<QTreeWidgetItem*> rows;
        rows.reserve(qsizetype(group->item.size()));
        for (size_t i = 0; i < group->item.size(); ++i) {
            auto* child = new QTreeWidgetItem;
            child->setText(0, group->item[i].first);
            setRowTag(child, QVariant::fromValue(GroupItemTag{group, int(i)}));
            rows.append(child);
        }
        // All rows go in with one insertion, and itemAdded follows only then, so each listener
        // gets a row that is in the tree beside its siblings.
        row->addChildren(rows);
        for (QTreeWidgetItem* child : rows)
            emit itemAdded(group->item[size_t(itemOf(child)->index)].second, child->text(0), child);
    }
    emit groupExposeChanged(row);
}

void groupListBox::collapseRow(QTreeWidgetItem* row) {
    const listboxGroupRef group = groupOf(row);
    if (!group)
        return;
    // The item rows go; the items stay in the group for the next expansion.
    const QList<QTreeWidgetItem*> rows = row->takeChildren();
    // The rows are detached together before they are deleted. Pointers to them received from
    // itemAdded are dead from here on.
    qDeleteAll(rows);
    group->exposed = false;
    emit groupExposeChanged(row);
}

void groupListBox::copyFrom(const groupListBox& source) {
    // This silences the list's own signals only. The model is a separate object, so the view still
    // learns of the new rows.
    const QSignalBlocker quiet(this);
    m_copying = true;
    for (int i = 0; i < source.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* from = source.topLevelItem(i);
        auto* row = new QTreeWidgetItem;
        row->setText(0, from->text(0));
        addTopLevelItem(row);
        if (groupOf(from)) {
            row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            QList<QTreeWidgetItem*> children;
            for (int c = 0; c < from->childCount(); ++c) {
                auto* child = new QTreeWidgetItem;
                child->setText(0, from->child(c)->text(0));
                setRowTag(child, rowTag(from->child(c)));
                children.append(child);
            }
            row->addChildren(children);
            if (from->isExpanded())
                row->setExpanded(true);
        }
        // Cell tags stay behind: a loose row's own tag is not carried over.
        setRowTag(row, rowTag(from));
    }
    m_copying = false;
}

// x and y are copies made for this call. A listener moves them through the signal's references
// without changing the caller's values, even when painted stays false.
bool groupListBox::onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) {
    if (column != 0)
        return false;
    bool painted = false;
    if (const listboxGroupRef group = groupOf(item)) {
        emit paintGroup(group.get(), g, cell, x, y, item, painted);
        return painted;
    }
    if (const auto entry = itemOf(item)) {
        // An index outside the group's items raises no signal and reports the cell as not painted.
        if (!entry->group || entry->index < 0 || entry->index >= int(entry->group->item.size()))
            return false;
        const auto& [text, icon] = entry->group->item[size_t(entry->index)];
        emit paintItem(icon, text, g, cell, x, y, item, painted);
        return painted;
    }
    const QVariant tag = rowTag(item);
    // A row with any other tag, or none, is still offered to paintItem, with its own text and no
    // icon.
    const std::optional<DWPicture> icon = tag.canConvert<LooseRowIcon>() ? tag.value<LooseRowIcon>().icon : std::nullopt;
    emit paintItem(icon, item->text(0), g, cell, x, y, item, painted);
    return painted;
}

// The picture is made at the first call and kept, so a later change of style doesn't alter it. The
// fallback asks the application's style, so a QApplication must exist by then. The other two icons
// work alike.
const DWPicture& groupListBox::stopIcon() {
    static const DWPicture picture = [] {
        if (auto classic = Dotwell::initWithClassicIcon(QStringLiteral("stop")))
            return *classic;
        return alertPicture(QStyle::SP_MessageBoxCritical);
    }();
    return picture;
}

const DWPicture& groupListBox::noteIcon() {
    static const DWPicture picture = [] {
        if (auto classic = Dotwell::initWithClassicIcon(QStringLiteral("note")))
            return *classic;
        return alertPicture(QStyle::SP_MessageBoxInformation);
    }();
    return picture;
}

void groupListBox::drawSummaryBadge(QPainter& g, const QSize& cell, const QString& summary) {
    const QFontMetrics metrics = g.fontMetrics();
    // The two spaces on each side are the badge's padding. With a width of 40 in a cell of 300,
    // left is 300 - 48 = 252, which leaves 8 free at the right. A text height of 16 gives a badge
    // 20 high with a corner radius of 10, so its ends are half circles.
    const int badgeWidth = metrics.horizontalAdvance(QStringLiteral("  ") + summary + QStringLiteral("  "));
    const int badgeHeight = metrics.height() + 4;
    const int left = cell.width() - (badgeWidth + 8);
    const int top = (cell.height() - badgeHeight) / 2;
    g.save();
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xFF, 0x00, 0x00));
    g.drawRoundedRect(QRectF(left, top, badgeWidth, badgeHeight), badgeHeight / 2.0, badgeHeight / 2.0);
    g.setPen(QColor(0xFF, 0xFF, 0xFF));
    // Only the leading spaces are drawn; the trailing ones count in the width alone. The 2 added
    // to the baseline is half of the 4 added to the height.
    g.drawText(left, top + metrics.ascent() + 2, QStringLiteral("  ") + summary);
    g.restore();
}

const DWPicture& groupListBox::cautionIcon() {
    static const DWPicture picture = [] {
        if (auto named = Dotwell::imageNamed(QStringLiteral("NSImageNameCaution")))
            return *named;
        return alertPicture(QStyle::SP_MessageBoxWarning);
    }();
    return picture;
}
