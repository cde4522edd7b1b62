#pragma once
// Short messages under collapsible titled groups: each group is a folder row
// with its icon, heading and summary, its items indented below it while it
// is expanded; loose rows belong to no group. The groups and their items live
// in listboxGroup objects and the rows are a view of them: collapsing drops
// a group's item rows, expanding makes them again from the group. How group
// and item rows look is the owner's: paintGroup and paintItem ask it first.
// Headings compare without regard to letter case. Main thread only.
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"
#include "controls/altRowListBox.h"

class listboxGroup {
public:
    explicit listboxGroup(const QString& heading) : heading(heading) {}

    QString heading;
    QString summary;                    // kept up to date by the owner, shown on the group row
    std::optional<DWPicture> icon;
    // The items in the order added: text and icon. An item's index is its identity.
    std::vector<std::pair<QString, std::optional<DWPicture>>> item;
    bool exposed = false;               // expanded; set before addGroup to start expanded
    QVariant Tag;                       // the owner's value for the whole group

    // Appends an item; a valid tag becomes the new item's tag.
    void additem(const QString& text, const std::optional<DWPicture>& icon, const QVariant& tag = {});
    // Invalid when the item has none.
    QVariant itemTag(int index) const { return mItemTags.value(index); }
    // An invalid tag removes the item's.
    void itemTag(int index, const QVariant& tag);

private:
    QHash<int, QVariant> mItemTags;
};

using listboxGroupRef = std::shared_ptr<listboxGroup>;

// The tag of an item row: its group and the item's index there.
struct GroupItemTag {
    listboxGroupRef group;
    int index = -1;
};
// The tag of a loose row: its icon.
struct LooseRowIcon {
    std::optional<DWPicture> icon;
};

Q_DECLARE_METATYPE(listboxGroupRef)
Q_DECLARE_METATYPE(GroupItemTag)
Q_DECLARE_METATYPE(LooseRowIcon)

class groupListBox : public altRowListBox {
    Q_OBJECT
public:
    explicit groupListBox(QWidget* parent = nullptr);
    ~groupListBox() override;

    // Appends the group's folder row (expanded at once, with its items, when
    // the group is exposed), then raises groupAdded.
    void addGroup(const listboxGroupRef& group);
    // Adds the item to the first group of that heading: below its last shown
    // item when the group is expanded, else only to the group (its row is
    // redrawn). False, changing nothing, when no group has the heading.
    bool additemToGroup(const QString& heading, const QString& text, const std::optional<DWPicture>& icon = {},
                        const QVariant& tag = {});
    // Inserts the row of the group's item at that position below the group
    // row and raises itemAdded; the group is not changed.
    QTreeWidgetItem* insertItem(QTreeWidgetItem* groupRow, int position, const listboxGroupRef& group, int index);
    bool hasGroup(const QString& heading) const;
    // The first group of that heading; nil when none.
    listboxGroupRef group(const QString& heading) const;
    // Appends a top-level row outside every group: its icon is the row's
    // tag, the tag the cell tag of column 0.
    QTreeWidgetItem* addNonGroupItem(const QString& text, const std::optional<DWPicture>& icon = {},
                                     const QVariant& tag = {});
    // Appends a copy of every row of the source: the same groups (shared, so
    // one exposed flag serves both), expanded as there, the same item and
    // loose rows and row tags. Raises nothing.
    void copyFrom(const groupListBox& source);

    // What a row stands for.
    static listboxGroupRef groupOf(const QTreeWidgetItem* row);
    static std::optional<GroupItemTag> itemOf(const QTreeWidgetItem* row);
    int groupCount() const;

    static const DWPicture& stopIcon();
    static const DWPicture& noteIcon();
    static const DWPicture& cautionIcon();
    // A group row's summary as a red badge at the cell's right edge.
    static void drawSummaryBadge(QPainter& g, const QSize& cell, const QString& summary);

signals:
    void groupAdded(listboxGroup* group, QTreeWidgetItem* row);
    void itemAdded(const std::optional<DWPicture>& icon, const QString& text, QTreeWidgetItem* row);
    // x and y: where the list would draw the text; the painter may move them
    // on. Set painted when the row was painted.
    void paintGroup(listboxGroup* group, QPainter& g, const QSize& cell, int& x, int& y, QTreeWidgetItem* row,
                    bool& painted);
    void paintItem(const std::optional<DWPicture>& icon, const QString& text, QPainter& g, const QSize& cell, int& x,
                   int& y, QTreeWidgetItem* row, bool& painted);
    void updateGroupSummary(listboxGroup* group);
    void groupExposeChanged(QTreeWidgetItem* row);

protected:
    bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) override;

private:
    QTreeWidgetItem* findGroupViaHeading(const QString& heading) const;
    void expandRow(QTreeWidgetItem* row);
    void collapseRow(QTreeWidgetItem* row);

    // Heading (folded) to the first group row of that heading; emptied
    // whenever top-level rows go, and filled again by a scan.
    mutable QHash<QString, QTreeWidgetItem*> m_headings;
    bool m_copying = false;
};
