// The list bases: wheel hand-over, cell menus, the deferred refresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "controls/altRowListBox.h"
#include "support/Screenshots.h"

namespace {

// Chooses the menu item of that text once the pop-up is open (or dismisses
// it for an empty text), after looking at what is ticked.
void answerMenu(const QString& choose, QStringList* ticked, QImage* shot = nullptr) {
    // Has to be called before the click that opens the menu: the tests read the result right after
    // the click returns, so this timer must fire while the menu is still open inside it. The
    // lambda copies the pointers, not what they point to, so the list and the image must outlive
    // the 50 milliseconds.
    QTimer::singleShot(50, [=] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (a->isChecked())
                *ticked << a->text();
        // Grabbed before an item is chosen, since choosing closes the menu.
        if (shot)
            *shot = menu->grab().toImage();
        QAction* target = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == choose)
                target = a;
        // A text that matches no action ends here too, so a misspelt choice dismisses the menu
        // instead of leaving it open and blocking the test.
        if (!target) {
            menu->close();
            return;
        }
        menu->setActiveAction(target);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

// Makes the protected hooks of the list visible to the tests by counting their calls. The wheel
// hook answers false; the answer of the click hook can be switched with takeClicks, because a true
// there stops the list from selecting the row.
class Probe : public altRowListBox {
public:
    using altRowListBox::altRowListBox;
    int wheels = 0;
    int clicks = 0;
    bool takeClicks = false;

protected:
    bool onMouseWheel(int, int, int, int) override {
        ++wheels;
        return false;
    }
    bool onCellClick(QTreeWidgetItem*, int, int, int) override {
        ++clicks;
        return takeClicks;
    }
};

} // namespace

// The rule needs no widget, so it is tested as a plain function of position, range and movement.
// Here a positive deltaY goes towards the maximum: 10 of 10 with 120 has nowhere to go and is
// handed on, while 10 of 10 with -120 can still go back. This sign is the reverse of Qt's
// angleDelta, where -120 scrolls down.
TEST(scrollViewSafeListbox, WheelCasesDecideWhetherTheListHasAnythingLeft) {
    struct Case {
        int value, maximum, deltaY;
        bool handedOn;
    } cases[] = {
        {0, 0, 120, true},    // every row fits
        {0, 0, -120, true},
        {0, 0, 0, true},      // sideways, everything fits
        {5, 10, 120, false},  // middle of the range
        {5, 10, -120, false},
        {10, 10, 120, true},  // at the end, towards the end
        {10, 10, -120, false},
        {0, 10, -120, true},  // at the start, towards the start
        {0, 10, 120, false},
        {5, 10, 0, false},    // sideways in a scrollable list stays with it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << "/" << c.maximum << " " << c.deltaY);
        EXPECT_EQ(scrollViewSafeListbox::nothingLeftToScroll(c.value, c.maximum, c.deltaY), c.handedOn);
    }
}

TEST(scrollViewSafeListbox, AListThatFitsHandsTheWheelToItsPaneAndOneWithoutAPaneKeepsIt) {
    QScrollArea pane;
    auto* content = new QWidget;
    // The content is 2000 high in a pane of 300, so the pane has room to scroll, while the single
    // row fits easily into the list's 200.
    content->setFixedSize(300, 2000);
    auto* list = new Probe(content);
    list->setGeometry(0, 0, 300, 200);
    list->setColumnCount(1);
    new QTreeWidgetItem(list, QStringList{"only row"});
    pane.setWidget(content);
    pane.resize(320, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    const int before = pane.verticalScrollBar()->value();
    const QPointF at(20, 20);
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Sent to the viewport, where Qt delivers wheel events of a scroll area. The pane's bar has to
    // move down and the list's own hook must stay untouched.
    QApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_GT(pane.verticalScrollBar()->value(), before);
    EXPECT_EQ(list->wheels, 0);

    // With no scroll area around it there is nobody to hand the wheel to, so the same event has to
    // reach the list's hook, although its row fits as well.
    Probe alone;
    alone.setColumnCount(1);
    new QTreeWidgetItem(&alone, QStringList{"row"});
    alone.resize(200, 200);
    alone.show();
    QWheelEvent again(at, alone.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(alone.viewport(), &again);
    EXPECT_EQ(alone.wheels, 1);
}

TEST(altRowListBox, AColumnMenuShowsTheCellsValueTickedAndReportsTheChoice) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new Probe;
    layout->addWidget(list);
    list->setColumnCount(2);
    list->setHeaderLabels({"Extension", "Action"});
    for (const char* row : {"psd", "txt", "md"})
        new QTreeWidgetItem(list, QStringList{row, "Remove"});
    QMenu menu;
    menu.addAction("Remove");
    menu.addAction("Keep");
    list->columnMenu(1, &menu);
    EXPECT_TRUE(list->hasMenu(1));
    EXPECT_FALSE(list->hasMenu(0));
    list->columnMenu(0, nullptr); // no menu there: nothing changes
    EXPECT_FALSE(list->hasMenu(0));
    window.resize(360, 160);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)).height(), 20);

    int selected = 0;
    QString chosenText;
    QObject::connect(list, &altRowListBox::cellMenuSelected, [&](QAction* a, QTreeWidgetItem*, int column) {
        ++selected;
        chosenText = a->text();
        EXPECT_EQ(column, 1);
    });
    QTreeWidgetItem* row = list->topLevelItem(1);
    // The cell's text differs from the menu's "Keep" in letter case only; the tick expected on
    // "Keep" below shows that the two are matched without regard to case.
    row->setText(1, "KEEP");
    const QRect cell = list->visualItemRect(row);
    // The header gives the left edge of column 1 in viewport coordinates and the row gives the
    // height, so the point lies 10 pixels inside the Action cell of the second row.
    const QPoint inAction(list->header()->sectionViewportPosition(1) + 10, cell.center().y());
    QStringList ticked;
    QImage menuShot;
    answerMenu("Remove", &ticked, &menuShot);
    // The checks that follow need no waiting: the menu has opened, been answered and closed by the
    // time this click returns.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, inAction);
    EXPECT_EQ(ticked, QStringList{"Keep"});
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(chosenText, "Remove");
    EXPECT_EQ(list->clicks, 0); // menu clicks are not cell clicks

    // Dismissing raises nothing.
    ticked.clear();
    answerMenu(QString(), &ticked);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, inAction);
    EXPECT_EQ(selected, 1);

    // The screenshot: the list with its stripes and the open menu beside the cell.
    QImage shot(window.width() + menuShot.width(), std::max(window.height(), menuShot.height() + inAction.y()),
                QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    QPainter p(&shot);
    p.drawImage(0, 0, window.grab().toImage());
    // The cell's corner is in viewport coordinates and the picture shows the whole window, so it
    // has to be mapped first or the menu would be drawn too high by the header and margins.
    const QPoint menuAt = list->viewport()->mapTo(&window, QPoint(list->header()->sectionViewportPosition(1), cell.top()));
    p.drawImage(menuAt, menuShot);
    p.end();
    shot.save(testsupport::screenshotPath("altRowListBox_menu"));
}

TEST(altRowListBox, ClicksRefreshOnceAfter15MillisecondsAndAClosedListIsSkipped) {
    // The queue is the process's: what an earlier test's lists asked for goes first.
    ASSERT_TRUE(QTest::qWaitFor([] { return altRowListBox::pendingRefreshes() == 0; }, 5000));
    Probe list;
    list.setColumnCount(1);
    new QTreeWidgetItem(&list, QStringList{"a"});
    list.resize(200, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QPoint on = list.visualItemRect(list.topLevelItem(0)).center();
    // Each click adds its own entry to the queue, so two quick clicks count as two pending
    // refreshes until the timer has run.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, on);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, on);
    EXPECT_EQ(list.clicks, 2);
    EXPECT_EQ(altRowListBox::pendingRefreshes(), 2);
    ASSERT_TRUE(QTest::qWaitFor([] { return altRowListBox::pendingRefreshes() == 0; }, 1000));

    auto* gone = new Probe;
    gone->refreshASAP();
    // Deleting the list does not withdraw its entry: the count stays at 1, and the queue then has
    // to empty itself without touching the widget that is gone.
    delete gone;
    EXPECT_EQ(altRowListBox::pendingRefreshes(), 1);
    ASSERT_TRUE(QTest::qWaitFor([] { return altRowListBox::pendingRefreshes() == 0; }, 1000));

    // A taken click selects nothing.
    list.clearSelection();
    // The selection was cleared first, so a row selected now could only come from this click.
    list.takeClicks = true;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, on);
    EXPECT_TRUE(list.selectedItems().isEmpty());
}

// Rows added to a check-box column show their box at once and a click on it
// ticks the row: the installer tester's copies are ticked this way.
TEST(altRowListBox, RowsOfACheckBoxColumnShowTheirBoxAndAClickTicksThem) {
    Probe list;
    list.setColumnCount(1);
    list.setHeaderHidden(true);
    list.setColumnType(0, altRowListBox::TypeCheckBox);
    // Rows can join the list in three ways, and all are used here: by the constructor with a
    // parent, as a batch and one by one. Each has to end up with a box.
    new QTreeWidgetItem(&list, QStringList{"First.app"});
    list.addTopLevelItems({new QTreeWidgetItem(QStringList{"Second.app"}), new QTreeWidgetItem(QStringList{"Third.app"})});
    // The state is set before the row joins the list, so adding it must not reset the box to
    // unchecked.
    auto* ticked = new QTreeWidgetItem(QStringList{"Ticked.app"});
    ticked->setCheckState(0, Qt::Checked);
    list.addTopLevelItem(ticked);
    for (int row = 0; row < 3; ++row) {
        QTreeWidgetItem* item = list.topLevelItem(row);
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable) << row;
        // The role must hold a real value: with no value at all, the delegate would draw no box.
        EXPECT_EQ(item->data(0, Qt::CheckStateRole), QVariant(int(Qt::Unchecked))) << row;
    }
    EXPECT_TRUE(list.cellCheck(ticked, 0)); // a state the owner set is kept

    list.resize(240, 120);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTreeWidgetItem* first = list.topLevelItem(0);
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.rect = list.visualItemRect(first);
    // The style reserves a place for the box only when the option says there is one. Without
    // HasCheckIndicator the rectangle would be empty and the click would miss.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box = list.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list.viewport());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(list.cellCheck(first, 0));
    list.grab().save(testsupport::screenshotPath("altRowListBox_checkColumn"));
}
