#pragma once
// The one-column list editors of the panes and the add/remove bar under them.
//
// NSArrayEditor keeps rows and reports edits; turning rows into the stored
// array and back is its subclass's work (displayArray, buildArray). An edit
// is reported only when the text really changed: letter case counts, as it
// does in the paths and identifiers these lists hold.
#include <QWidget>

#include "bridge/NSArray.h"
#include "controls/altRowListBox.h"

class QToolButton;

class NSArrayEditor : public altRowListBox {
    Q_OBJECT
public:
    explicit NSArrayEditor(QWidget* parent = nullptr);

    // Raises buildArray; nil without a subclass that builds one.
    NSArrayRef arrayValue();
    // Deletes every row, then raises displayArray (also for nil).
    void setArrayValue(const NSArrayRef& value);

    // Adds a row; with edit its first cell's editor opens (the events come
    // when the edit ends), else nameUpdated and arrayChanged are raised now.
    void addEntry(const QString& text, bool edit);
    // Removes the selected rows a subclass's deleteRow doesn't keep, from the
    // last up; arrayChanged once when any went.
    void removeSelected();

signals:
    void arrayChanged();
    void nameUpdated(int row);

protected:
    virtual void displayArray(const NSArrayRef& value) { Q_UNUSED(value); }
    virtual NSArrayRef buildArray() { return nullptr; }
    // True keeps the row.
    virtual bool deleteRow(int row) {
        Q_UNUSED(row);
        return false;
    }

    bool onCellClick(QTreeWidgetItem* item, int column, int x, int y) override;
    void onCellAction(QTreeWidgetItem* item, int column) override;
};

// Two borderless icon buttons, add and remove, 41 x 18 points. The owner
// adds and removes rows and says when removing is possible.
class iconOnlyListController : public QWidget {
    Q_OBJECT
public:
    explicit iconOnlyListController(QWidget* parent = nullptr);

    QToolButton* addButton() const { return m_add; }
    QToolButton* removeButton() const { return m_remove; }
    bool removeEnabled() const;
    void setRemoveEnabled(bool enabled);

    static QString kRemoveTheSelectedItemsFromTheList();

signals:
    void addRow();
    void removeSelected();

private:
    QToolButton* m_add;
    QToolButton* m_remove;
};
