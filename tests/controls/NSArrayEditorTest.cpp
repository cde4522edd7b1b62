// The array list editor and its add/remove bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "controls/NSArrayEditor.h"
#include "support/Screenshots.h"

namespace {

// A list of texts, as the panes' scheme and path lists are.
class TextList : public NSArrayEditor {
public:
    // Both columns are editable, so an edit outside the name column can be tested, and several
    // rows can be selected for one removal.
    explicit TextList(QWidget* parent = nullptr) : NSArrayEditor(parent) {
        setColumnCount(2);
        setHeaderHidden(true);
        setColumnType(0, TypeEditable);
        setColumnType(1, TypeEditable);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    // Row numbers in the order deleteRow() was asked about them; the list is not cleared between
    // removals.
    std::vector<int> asked;
    // While true, deleteRow() refuses each removal.
    bool keepAll = false;

protected:
    // A null array adds no rows. Creating an item with the tree as its parent appends it and hands
    // its ownership to the tree.
    void displayArray(const NSArrayRef& value) override {
        if (!value)
            return;
        for (int64_t i = 0; i < value->count(); ++i)
            new QTreeWidgetItem(this, QStringList{value->stringAtIndex(i)});
    }
    // Reads column 0 alone, so text typed into column 1 raises a change without altering the array
    // that is built.
    NSArrayRef buildArray() override {
        auto array = NSArray::make();
        for (int i = 0; i < topLevelItemCount(); ++i)
            array->addString(topLevelItem(i)->text(0));
        return array;
    }
    // Returning true keeps the row, false lets it go.
    bool deleteRow(int row) override {
        asked.push_back(row);
        return keepAll;
    }
};

// Overrides nothing, to show the base class by itself: it builds a null array, yet setting a null
// array still clears the old rows.
class Bare : public NSArrayEditor {};

// The editor open now; the one of an earlier edit is hidden until it goes.
QLineEdit* openEditor(QAbstractItemView& list) {
    QLineEdit* open = nullptr;
    for (QLineEdit* e : list.viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            open = e;
    return open;
}

// Return ends an edit; the delegate commits at the next turn of the loop.
void endEdit(QLineEdit* editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
}

// Opens the editor on the cell, types the text (when given) and ends the edit.
void typeInto(altRowListBox& list, QTreeWidgetItem* item, int column, const std::optional<QString>& text) {
    // As a click on the cell does before the editor opens.
    altRowListBox::setCellTag(item, column, item->text(column));
    list.editCell(item, column);
    QLineEdit* editor = openEditor(list);
    // A failed ASSERT in a helper leaves the helper, not the test that called it, so the checks
    // after the call still run.
    ASSERT_NE(editor, nullptr);
    if (text)
        editor->setText(*text);
    endEdit(editor);
}

} // namespace

TEST(NSArrayEditor, OnlyARealChangeOfTheTextIsReported) {
    TextList list;
    auto value = NSArray::make();
    value->addString("public.app-category.games");
    value->addString("com.example.Thing");
    list.setArrayValue(value);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &NSArrayEditor::arrayChanged);
    QSignalSpy named(&list, &NSArrayEditor::nameUpdated);

    struct Case {
        int row, column;
        std::optional<QString> typed;
        int changes, names;
    } cases[] = {
        {0, 0, std::nullopt, 0, 0},                   // left as it was
        {1, 0, QString("com.example.thing"), 1, 1},   // letter case is a change here
        {1, 1, QString("note"), 1, 0},                // another column: no name update
    };
    for (const Case& c : cases) {
        // Packs row and column into one number for the failure message: row 1, column 1 gives 11.
        SCOPED_TRACE(c.row * 10 + c.column);
        // Both spies are emptied for each case, so the counts belong to a single edit.
        changed.clear();
        named.clear();
        typeInto(list, list.topLevelItem(c.row), c.column, c.typed);
        EXPECT_EQ(changed.count(), c.changes);
        EXPECT_EQ(named.count(), c.names);
        if (c.names)
            EXPECT_EQ(named.at(0).at(0).toInt(), c.row);
    }
    // The letter case typed in the second case has reached the built array, and the note in column
    // 1 did not disturb it.
    EXPECT_EQ(list.arrayValue()->stringAtIndex(1), "com.example.thing");

    // A checkbox toggled by the user is a change of the array only.
    QTreeWidgetItem* row = list.topLevelItem(0);
    list.setCellType(row, 1, altRowListBox::TypeCheckBox);
    changed.clear();
    named.clear();
    // The cell's place is taken from the view, and the click lands 10 pixels inside its left edge,
    // where the box is hit.
    const QRect cell = list.visualRect(list.model()->index(0, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    EXPECT_TRUE(list.cellCheck(row, 1));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(named.count(), 0);
}

TEST(NSArrayEditor, AddingAndRemovingRows) {
    TextList list;
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &NSArrayEditor::arrayChanged);
    QSignalSpy named(&list, &NSArrayEditor::nameUpdated);
    list.addEntry("first", false);
    EXPECT_EQ(named.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    // Opened for editing: nothing until the edit ends, then both, even untouched.
    list.addEntry("", true);
    EXPECT_EQ(changed.count(), 1);
    QLineEdit* editor = openEditor(list);
    ASSERT_NE(editor, nullptr);
    endEdit(editor);
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(named.count(), 2);
    // nameUpdated carries the row index; the entry added second is row 1.
    EXPECT_EQ(named.at(1).at(0).toInt(), 1);

    // With these two the list has four rows: "first" at 0, the empty one at 1, "c" at 2 and "d" at
    // 3.
    for (const char* t : {"c", "d"})
        list.addEntry(t, false);
    changed.clear();
    list.clearSelection();
    list.removeSelected(); // nothing selected: nothing reported
    EXPECT_EQ(changed.count(), 0);
    list.topLevelItem(1)->setSelected(true);
    list.topLevelItem(3)->setSelected(true);
    list.keepAll = true;
    list.removeSelected();
    // Rows are asked about from the bottom up, so removing one would not shift the index of those
    // still to come. Since both are kept, no change is reported.
    EXPECT_EQ(list.asked, (std::vector<int>{3, 1}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(list.topLevelItemCount(), 4);
    list.keepAll = false;
    // The selection survived the refused attempt, so the same two rows go now. Two removals raise
    // one change, and 4 - 2 rows remain.
    list.removeSelected();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.topLevelItemCount(), 2);

    Bare bare;
    new QTreeWidgetItem(&bare, QStringList{"old"});
    EXPECT_EQ(bare.arrayValue(), nullptr);
    bare.setArrayValue(nullptr);
    EXPECT_EQ(bare.topLevelItemCount(), 0);
}

TEST(iconOnlyListController, RemoveStartsDisabledAndTheButtonsRaiseTheirEvents) {
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    layout->setSpacing(0);
    // Adding the list and the bar to the layout makes them children of the pane, which deletes
    // them.
    auto* list = new TextList;
    list->setColumnCount(1);
    layout->addWidget(list);
    auto* bar = new iconOnlyListController;
    layout->addWidget(bar);
    // The rows are added before the signals are connected, so filling the list cannot affect the
    // remove button's starting state.
    for (const char* t : {"com.example.one", "com.example.two", "org.example.three"})
        list->addEntry(t, false);
    EXPECT_EQ(bar->size(), QSize(41, 18));
    EXPECT_FALSE(bar->removeEnabled());
    EXPECT_TRUE(bar->addButton()->isEnabled());
    EXPECT_EQ(bar->removeButton()->toolTip(), "Remove the selected items from the list.");
    // The bar does not know the list. This connection ties its remove button to the selection, and
    // the next two turn the bar's signals into list calls.
    QObject::connect(list, &altRowListBox::Change, bar, [&] { bar->setRemoveEnabled(!list->selectedItems().isEmpty()); });
    QObject::connect(bar, &iconOnlyListController::addRow, list, [&] { list->addEntry("new", false); });
    QObject::connect(bar, &iconOnlyListController::removeSelected, list, [&] { list->removeSelected(); });
    pane.resize(260, 140);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    list->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(bar->removeEnabled());
    pane.grab().save(testsupport::screenshotPath("NSArrayEditor_bar"));
    QTest::mouseClick(bar->removeButton(), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), 2);
    QTest::mouseClick(bar->addButton(), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), 3);
}
