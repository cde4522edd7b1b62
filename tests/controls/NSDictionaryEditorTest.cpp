// The property-list tree editor: rows by type, edits stored with their type,
// refused edits, expansion one level at a time, the shared raw-names switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "bridge/WindowHelpers.h"
#include "controls/NSDictionaryEditor.h"
#include "controls/PlistKeyTable.h"
#include "services/Preferences.h"
#include "support/PlistFixtures.h"
#include "support/Screenshots.h"
#include "controls/OwnDefaults.h"

using testsupport::PArray;
using testsupport::PList;
using testsupport::plistDictionary;

namespace {

// Builds property-list editors over small dictionaries, acts on them with keys, clicks and menus,
// and compares both the rows and the dictionary behind them. Each editor gets its settings and its
// dictionary first, then update() makes the rows. Columns 0, 1 and 2 hold key, type and value.
// Because the tests keep a reference to the same dictionary, they can see what an edit stored and
// what a refused edit left alone. The raw-names switch and the key table are shared by all
// editors, so the tests that alter them put them back.
QTreeWidgetItem* rowOf(QTreeWidget& list, const QString& key, QTreeWidgetItem* parent = nullptr) {
    const int n = parent ? parent->childCount() : list.topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* item = parent ? parent->child(i) : list.topLevelItem(i);
        if (item->text(0) == key)
            return item;
    }
    return nullptr;
}

// Returns the visible line edit, or null when no cell is being edited. Editors of earlier edits
// may still exist, hidden, until the event loop deletes them, hence the check for visibility.
QLineEdit* openEditor(QAbstractItemView& list) {
    QLineEdit* open = nullptr;
    for (QLineEdit* e : list.viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            open = e;
    return open;
}

// Replaces the text of the open editor and presses Return. The events are processed afterwards
// because the delegate commits in a later turn of the loop; without that the caller would still
// see the old state.
void type(QAbstractItemView& list, const QString& text) {
    QLineEdit* editor = openEditor(list);
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
}

// Must be called before the click that opens the menu: a menu with its own event loop holds up
// that click, and the timer then fires inside the loop and chooses the entry. Without an open menu
// it does nothing.
void answerMenu(const QString& choose) {
    QTimer::singleShot(50, [=] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (a->text() == choose) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        // No entry has the wanted text. Closing the menu lets the waiting click return, so the
        // test fails at a later check instead of hanging.
        menu->close();
    });
}

// One entry for each kind of value the tests need, with nested containers in "D", "E" and "H". "G"
// is 1 << 40 = 1099511627776, which does not fit into 32 bits and so shows any narrowing.
NSDictionaryRef sample() {
    return plistDictionary({{"A", 7},
                            {"B", "text"},
                            {"C", true},
                            {"D", PArray{5, "five"}},
                            {"E", PList{{"inner", 2.5}}},
                            {"F", QDateTime::fromSecsSinceEpoch(0)},
                            {"G", int64_t(1) << 40},
                            {"H", PArray{PList{{"deep", "x"}}, PArray{}}}});
}

struct Shown {
    QString key, type, value;
    bool checkbox;
};

// Copies the top rows and sorts them by key, so the comparison by index does not depend on the
// order in which the editor lists them.
std::vector<Shown> rowsOf(NSDictionaryEditor& list) {
    std::vector<Shown> rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* r = list.topLevelItem(i);
        rows.push_back({r->text(0), r->text(1), r->text(2), list.cellType(r, 2) == altRowListBox::TypeCheckBox});
    }
    std::sort(rows.begin(), rows.end(), [](const Shown& a, const Shown& b) { return a.key < b.key; });
    return rows;
}

} // namespace

TEST(NSDictionaryEditor, EachKindOfValueGetsItsRowAndDatesGetNone) {
    NSDictionaryEditor editable;
    editable.NSDictionaryValue = sample();
    editable.hierarchical = false;
    editable.update();
    const std::vector<Shown> rows = rowsOf(editable);
    ASSERT_EQ(rows.size(), 7u); // F, the date, has no row
    // An editable Boolean shows its state as a checkbox and leaves the value text empty;
    // containers have no value text either.
    const Shown expected[] = {{"A", "Integer", "7", false},   {"B", "String", "text", false},
                              {"C", "Boolean", "", true},     {"D", "Array", "", false},
                              {"E", "Dictionary", "", false}, {"G", "Integer", "1099511627776", false},
                              {"H", "Array", "", false}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].key.toStdString());
        EXPECT_EQ(rows[i].key, expected[i].key);
        EXPECT_EQ(rows[i].type, expected[i].type);
        EXPECT_EQ(rows[i].value, expected[i].value);
        EXPECT_EQ(rows[i].checkbox, expected[i].checkbox);
    }
    EXPECT_TRUE(editable.cellCheck(rowOf(editable, "C"), 2));
    // In the flat editor a container row has no children, so this policy gives it no expander
    // arrow.
    EXPECT_EQ(rowOf(editable, "D")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);

    NSDictionaryEditor viewer;
    viewer.readOnly = true;
    viewer.NSDictionaryValue = sample();
    viewer.update();
    // A read-only editor writes a Boolean as text instead of offering a checkbox.
    EXPECT_EQ(rowOf(viewer, "C")->text(2), "True");
    QTreeWidgetItem* d = rowOf(viewer, "D");
    d->setExpanded(true);
    ASSERT_EQ(d->childCount(), 2);
    // Array elements have no key, so a simple element shows its value in the key column.
    EXPECT_EQ(d->child(0)->text(0), "5");
    EXPECT_EQ(d->child(0)->text(1), "Integer");
    EXPECT_EQ(d->child(1)->text(0), "five");
    EXPECT_EQ(d->child(1)->text(1), "String");
    QTreeWidgetItem* e = rowOf(viewer, "E");
    e->setExpanded(true);
    ASSERT_EQ(e->childCount(), 1);
    EXPECT_EQ(e->child(0)->text(0), "inner");
    EXPECT_EQ(e->child(0)->text(1), "Double");
    EXPECT_EQ(e->child(0)->text(2), "2.5");
    QTreeWidgetItem* h = rowOf(viewer, "H");
    h->setExpanded(true);
    ASSERT_EQ(h->childCount(), 2);
    // Containers inside an array have no single value to show: a dictionary is called "Item", and
    // an array gets an empty name and is known by its type.
    EXPECT_EQ(h->child(0)->text(0), "Item");
    EXPECT_EQ(h->child(0)->text(1), "Dictionary");
    EXPECT_EQ(h->child(1)->text(0), "");
    EXPECT_EQ(h->child(1)->text(1), "Array");
    h->child(0)->setExpanded(true);
    EXPECT_EQ(h->child(0)->childCount(), 1);
    // Collapsing drops the rows; expanding again shows each once.
    d->setExpanded(false);
    EXPECT_EQ(d->childCount(), 0);
    d->setExpanded(true);
    EXPECT_EQ(d->childCount(), 2);
}

TEST(NSDictionaryEditor, ValueEditsAreStoredWithTheirTypeAndNoNumberIsRefused) {
    NSDictionaryEditor list;
    list.hierarchical = false;
    list.NSDictionaryValue = sample();
    list.update();
    list.resize(500, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &NSDictionaryEditor::changed);
    // The same dictionary the editor writes to, not a copy, so stored values can be read directly
    // after each edit.
    auto d = list.NSDictionaryValue;

    // The cases run in order on one list: the 42 stored by the first is what the two refused edits
    // of "A" must fall back to.
    struct Case {
        const char* key;
        const char* typed;
        fw::Kind kind;
        const char* shown;
        int changes;
    } cases[] = {
        {"A", "42", fw::Kind::Int64, "42", 1},
        {"A", "4x", fw::Kind::Int64, "42", 0},  // no number: the cell goes back
        {"A", "3.5", fw::Kind::Int64, "42", 0}, // a fraction is no whole number
        {"B", "new text", fw::Kind::Text, "new text", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        changed.clear();
        list.editCell(rowOf(list, c.key), 2);
        type(list, c.typed);
        EXPECT_EQ(changed.count(), c.changes);
        // Compares the kind too, since a number stored as text would look the same in the cell.
        EXPECT_EQ(d->value(c.key).kind(), c.kind);
        EXPECT_EQ(rowOf(list, c.key)->text(2), c.shown);
    }
    EXPECT_EQ(d->value("A").toInt64(), 42);

    // Checkboxes toggled by the user store the new state.
    changed.clear();
    const QRect cell = list.visualRect(list.model()->index(list.indexOfTopLevelItem(rowOf(list, "C")), 2));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    EXPECT_EQ(changed.count(), 1);
    // "C" starts as true in the sample, so one click stores false.
    EXPECT_EQ(d->value("C"), fw::Variant(false));
}

TEST(NSDictionaryEditor, RenamesKeepTheValueAndRefuseTakenOrEmptyKeys) {
    NSDictionaryEditor list;
    list.hierarchical = false;
    list.NSDictionaryValue = sample();
    list.update();
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &NSDictionaryEditor::changed);
    auto d = list.NSDictionaryValue;
    // Counts all stored keys, including the date that has no row, so an entry lost or doubled by a
    // rename would show.
    const qsizetype before = d->allKeys().size();

    QTreeWidgetItem* a = rowOf(list, "A");
    list.setCurrentItem(a);
    const QRect cell = list.visualItemRect(a);
    // Opens the key editor the way a user does, with a double click just inside the cell's left
    // edge.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 5, cell.center().y()));
    type(list, "Renamed");
    EXPECT_EQ(a->text(0), "Renamed");
    EXPECT_FALSE(d->hasKey("A"));
    EXPECT_EQ(d->value("Renamed").toInt64(), 7);
    EXPECT_EQ(changed.count(), 1);

    // "B" is already taken and the empty text is no key. Either way the cell returns to "Renamed"
    // and no change is raised.
    for (const char* refused : {"B", ""}) {
        SCOPED_TRACE(refused);
        changed.clear();
        // editCell() is called here without a click, so the cell's text before the edit is put
        // into its tag by hand.
        list.setCellTag(a, 0, a->text(0));
        list.editCell(a, 0);
        type(list, refused);
        EXPECT_EQ(a->text(0), "Renamed");
        // Accepting the name "B" would have put the number 7 over this text.
        EXPECT_EQ(d->value("B").toText(), "text");
        EXPECT_EQ(changed.count(), 0);
    }
    EXPECT_EQ(d->allKeys().size(), before);
    EXPECT_FALSE(d->hasKey(""));
}

TEST(NSDictionaryEditor, MenusConvertTheStoredEntryAtOnce) {
    // The table is shared by the whole process, so a copy is kept and put back at the end of the
    // test.
    PlistKeyTable saved = PlistKeyTable::shared();
    // The entry's label follows the readable setting, while its data is always the raw key; that
    // lets the test choose by label and expect the raw key in the cell.
    PlistKeyTable::shared().buildMenu = [](bool readable, bool) {
        auto* menu = new QMenu;
        menu->addAction(readable ? "Application is agent (UIElement)" : "LSUIElement")->setData("LSUIElement");
        return menu;
    };
    PlistKeyTable::shared().keyType = [](const QString& key) { return key == "LSUIElement" ? "Boolean" : "String"; };
    NSDictionaryEditor list;
    list.hierarchical = false;
    list.NSDictionaryValue = plistDictionary({{"Count", 12}, {"Name", "abc"}});
    list.update();
    list.resize(500, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &NSDictionaryEditor::changed);
    auto d = list.NSDictionaryValue;
    // Opens the type menu with a click in the middle of column 1. The answer is queued first,
    // because the click may not return until the menu has closed.
    auto clickType = [&](QTreeWidgetItem* row, const QString& choose) {
        const QRect cell = list.visualRect(list.model()->index(list.indexOfTopLevelItem(row), 1));
        answerMenu(choose);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    };
    // The stored entry follows each choice at once: 12 becomes the text "12", and that text then
    // becomes the number 12.0.
    clickType(rowOf(list, "Count"), "String");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(d->value("Count"), fw::Variant(QString("12")));
    clickType(rowOf(list, "Count"), "Double");
    EXPECT_EQ(d->value("Count"), fw::Variant(12.0));
    changed.clear();
    clickType(rowOf(list, "Name"), "Integer"); // "abc" is no number: refused
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(rowOf(list, "Name")->text(1), "String");
    EXPECT_EQ(d->value("Name"), fw::Variant(QString("abc")));

    // The key menu puts the raw key into the cell and converts to the key's type.
    QTreeWidgetItem* name = rowOf(list, "Name");
    const QRect keyCell = list.visualRect(list.model()->index(list.indexOfTopLevelItem(name), 0));
    answerMenu("Application is agent (UIElement)");
    // A click 6 pixels inside the key cell's right edge opens the key menu, unlike the double
    // click near the left edge that edits the text.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(keyCell.right() - 6, keyCell.center().y()));
    EXPECT_EQ(name->text(0), "LSUIElement");
    EXPECT_EQ(name->text(1), "Boolean");
    EXPECT_FALSE(d->hasKey("Name"));
    // The new key wants a Boolean, and the text "abc" ends up as false. Here the conversion goes
    // through, while "abc" to Integer was refused above.
    EXPECT_EQ(d->value("LSUIElement"), fw::Variant(false));
    // Key and type both changed, yet one choice raises one change.
    EXPECT_EQ(changed.count(), 1);
    PlistKeyTable::shared() = saved;
}

TEST(NSDictionaryEditor, AddingAndRemovingEntries) {
    NSDictionaryEditor list;
    list.hierarchical = false;
    list.NSDictionaryValue = plistDictionary({{"CFBundleName", "App"}});
    list.update();
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy changed(&list, &NSDictionaryEditor::changed);
    auto d = list.NSDictionaryValue;

    list.add("CFBundleName", "String", fw::Variant(QString()), true); // exists: its editor opens
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_NE(openEditor(list), nullptr);
    // Escape closes the editor without a commit, so the next add() starts with no edit open.
    QTest::keyClick(openEditor(list), Qt::Key_Escape);
    QCoreApplication::processEvents();

    list.add("LSMinimumSystemVersionCount", "Integer", fw::Variant(QString()), true);
    // The empty text given with the type Integer is stored as 0, and the entry is in the
    // dictionary before its editor is closed.
    EXPECT_EQ(d->value("LSMinimumSystemVersionCount"), fw::Variant(int64_t(0)));
    EXPECT_EQ(changed.count(), 1);
    QTest::keyClick(openEditor(list), Qt::Key_Escape);
    QCoreApplication::processEvents();

    // "Other": a checked Boolean row with an empty key, its key editor open.
    list.add("", "Boolean", fw::Variant(true), true);
    // Still 1: a row without a key is not stored or reported until a key has been typed.
    EXPECT_EQ(changed.count(), 1);
    type(list, "MyFlag");
    EXPECT_EQ(d->value("MyFlag"), fw::Variant(true));
    EXPECT_EQ(changed.count(), 2);

    changed.clear();
    list.clearSelection();
    // With nothing selected no row goes, but this editor still raises a change, unlike the array
    // editor, which stays silent.
    list.removeSelected();
    EXPECT_EQ(changed.count(), 1);
    // The name it started with, the Integer entry and "MyFlag".
    EXPECT_EQ(list.topLevelItemCount(), 3);
    rowOf(list, "MyFlag")->setSelected(true);
    list.removeSelected();
    EXPECT_FALSE(d->hasKey("MyFlag"));
    EXPECT_EQ(list.topLevelItemCount(), 2);
}

TEST(NSDictionaryEditor, RawNamesSwitchEveryOpenEditor) {
    auto names = fw::Dictionary::make();
    names->setValue(fw::Variant("LSUIElement"), fw::Variant("Application is agent (UIElement)"));
    names->setValue(fw::Variant("CFBundleName"), fw::Variant("Bundle name"));
    // The switch is static and may be left over from earlier, so the test sets its starting state
    // before it creates the editors.
    NSDictionaryEditor::setUseRawNames(false);
    NSDictionaryEditor first, second;
    int secondPaints = 0;
    // Counts the paint events of the widget it is installed on. Returning false lets each event go
    // on to that widget, so its painting is not disturbed.
    struct Counter : QObject {
        int* paints;
        explicit Counter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter(&secondPaints);
    for (NSDictionaryEditor* list : {&first, &second}) {
        list->readableNames = names;
        list->NSDictionaryValue = plistDictionary({{"LSUIElement", true}, {"CFBundleName", "App"}, {"Other", 1}});
        list->update();
        list->resize(460, 120);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    }
    second.viewport()->installEventFilter(&counter);
    EXPECT_EQ(second.shownKey(rowOf(second, "LSUIElement")), "Application is agent (UIElement)");
    // "Other" has no entry in the readable names, so its own key is shown.
    EXPECT_EQ(second.shownKey(rowOf(second, "Other")), "Other");
    first.grab().save(testsupport::screenshotPath("NSDictionaryEditor_readable"));
    QCoreApplication::processEvents();
    // Waiting events were processed just before, so paints left over from showing the windows are
    // not taken for the effect of the switch.
    secondPaints = 0;

    answerMenu(NSDictionaryEditor::kDisplayRawKeyNames);
    // Built by hand and sent to the viewport of the first editor; the event needs the position
    // both within the widget and on the screen.
    QContextMenuEvent ask(QContextMenuEvent::Mouse, QPoint(20, 20), first.viewport()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(first.viewport(), &ask);
    EXPECT_TRUE(NSDictionaryEditor::useRawNames());
    // The second editor was not touched, so a paint there shows that the switch reached it. The
    // wait of up to 2000 ms lets the event loop deliver that paint.
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondPaints > 0; }, 2000));
    EXPECT_EQ(second.shownKey(rowOf(second, "LSUIElement")), "LSUIElement");
    first.grab().save(testsupport::screenshotPath("NSDictionaryEditor_raw"));
    NSDictionaryEditor::setUseRawNames(false);

    // A preference of the wrong kind reads as readable names.
    Halyard2014::prefsSetStringforKey(NSDictionaryEditor::kRawNamesKey, "garbage");
    EXPECT_FALSE(NSDictionaryEditor::useRawNames());
    Halyard2014::prefsSetStringforKey(NSDictionaryEditor::kRawNamesKey, "");
}

TEST(NSDictionaryEditor, ScreenshotsAndHostileValues) {
    NSDictionaryEditor editable;
    editable.hierarchical = false;
    // One value holds markup and a line break. The saved picture is the record of how such text is
    // drawn; nothing is asserted about it.
    editable.NSDictionaryValue = plistDictionary({{"CFBundleName", "Crateloom"},
                                                  {"LSUIElement", true},
                                                  {"NSHighResolutionCapable", false},
                                                  {"Build", 42},
                                                  {"Ratio", 1.5},
                                                  {"Markup", "<b>bold</b> <img src=\"/dev/zero\">\nsecond line"}});
    editable.update();
    editable.resize(520, 180);
    editable.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editable));
    editable.grab().save(testsupport::screenshotPath("NSDictionaryEditor_editable"));

    NSDictionaryEditor viewer;
    viewer.readOnly = true;
    viewer.NSDictionaryValue = sample();
    viewer.update();
    // Narrows the type column before the picture is taken.
    viewer.header()->resizeSection(1, 60);
    for (const char* key : {"D", "E", "H"})
        rowOf(viewer, key)->setExpanded(true);
    viewer.resize(520, 330);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.grab().save(testsupport::screenshotPath("NSDictionaryEditor_viewer"));

    // A 10 MB text paints in bounded time; a very deep list opens one level at a time.
    auto d = NSDictionary::make();
    // 10 * 1024 * 1024 = 10485760 characters in one value, to make the cost of laying out a whole
    // text measurable.
    d->value("huge", fw::Variant(QString(10 * 1024 * 1024, QLatin1Char('x'))));
    NSDictionaryRef chain = NSDictionary::make();
    NSDictionaryRef top = chain;
    // Each turn puts a new dictionary into the current one and steps into it, so the nesting ends
    // up 10000 levels deep while top still holds the outermost one.
    for (int i = 0; i < 10000; ++i) {
        auto next = NSDictionary::make();
        chain->value("level", fw::Variant(next));
        chain = next;
    }
    d->value("deep", fw::Variant(top));
    NSDictionaryEditor hostile;
    hostile.readOnly = true;
    hostile.NSDictionaryValue = d;
    QElapsedTimer clock;
    // Started before update(), so the limit covers building the rows, showing the window and
    // painting together.
    clock.start();
    hostile.update();
    hostile.resize(400, 200);
    hostile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hostile));
    // repaint() paints before it returns, so at least one full paint falls within the measured
    // time.
    hostile.viewport()->repaint();
    EXPECT_LT(clock.elapsed(), 3000);
    QTreeWidgetItem* deep = rowOf(hostile, "deep");
    deep->setExpanded(true);
    ASSERT_EQ(deep->childCount(), 1);
    // Expanding a row makes the rows of its own level and no deeper ones, which keeps the cost of
    // opening it independent of the 10000 levels below.
    EXPECT_EQ(deep->child(0)->childCount(), 0);
}
