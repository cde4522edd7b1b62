// The canvas list and the file list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "controls/dynamicListBox.h"
#include "controls/folderItemListBox.h"
#include "macos/Workspace.h"
#include "support/Screenshots.h"
#include "support/RecordingDesktop.h"


namespace {

// Drives the canvas list with simulated clicks and repaints, and the file list with real and
// invented paths. The canvas list owns no rows: it asks callbacks for their number and heights,
// and this struct is the owner that answers, so a change to heights takes effect at the next call.
// Selection, deletion and painting are then checked through the list's signals and its selected()
// state. The file list is checked through row properties, and its reveal mark through the pixels
// of a grabbed picture and the requests a recording desktop receives.
struct Rows {
    QList<int> heights{36, 36, 36, 36, 36, 36, 36, 36};
    // The callbacks hold a pointer to this object, so it must stay in place for as long as the
    // list may call them.
    void attach(dynamicListBox& list) {
        list.defaultRowHeight = 36;
        list.rowCount = [this] { return int(heights.size()); };
        // An index past the end gets height 0, since reading the QList there would be out of
        // range.
        list.customRowHeight = [this](int row) { return row < heights.size() ? heights[row] : 0; };
    }
};

// Asks for rows 0 to 9, two more than the eight that Rows starts with, so a selected index past
// the end shows up as well.
QList<int> selection(const dynamicListBox& list) {
    QList<int> rows;
    for (int i = 0; i < 10; ++i)
        if (list.selected(i))
            rows << i;
    return rows;
}

using testsupport::RecordingDesktop;

} // namespace

TEST(dynamicListBox, HitTests) {
    dynamicListBox list;
    Rows rows;
    rows.heights = {36, 36, 36};
    rows.attach(list);
    list.resize(200, 300);
    // A shared edge counts for the row above: with rows of 36, y 36 is still row 0 and 37 is row
    // 1. The last row ends at 3 * 36 = 108, so 109 hits nothing.
    const struct {
        int y, row;
    } cases[] = {{-1, -1}, {0, 0}, {36, 0}, {37, 1}, {72, 1}, {108, 2}, {109, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(list.FindRowFromY(c.y), c.row);
    }
    EXPECT_EQ(list.rowRect(2), QRect(0, 72, 200, 36));
    EXPECT_EQ(list.rowDetailsFromY(40).second, QRect(0, 36, 200, 36));
    EXPECT_EQ(list.rowDetailsFromY(500).first, -1);
}

TEST(dynamicListBox, ClicksSelect) {
    dynamicListBox list;
    Rows rows;
    rows.attach(list);
    list.resize(200, 400);
    QSignalSpy changes(&list, &dynamicListBox::selectionChanged);
    QSignalSpy right(&list, &dynamicListBox::rightClick);
    // Ten pixels below the row's top, clear of the edge that belongs to the row above; row 2 gives
    // 82.
    auto y = [](int row) { return row * 36 + 10; };
    const struct {
        int row;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        // The cases share one list and build on each other, so their order matters. The
        // Shift-click on row 2 extends from row 5, the last plain click, and the right click on
        // row 1 leaves the selection alone.
        QList<int> selected;
    } cases[] = {
        {2, Qt::LeftButton, Qt::NoModifier, {2}},
        {4, Qt::LeftButton, Qt::ControlModifier, {2, 4}},
        {4, Qt::LeftButton, Qt::ControlModifier, {2}},
        {5, Qt::LeftButton, Qt::NoModifier, {5}},
        {2, Qt::LeftButton, Qt::ShiftModifier, {2, 3, 4, 5}},
        {7, Qt::LeftButton, Qt::ShiftModifier, {2, 3, 4, 5, 6, 7}}, // the anchor is now row 2
        {1, Qt::RightButton, Qt::NoModifier, {2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        QTest::mouseClick(&list, c.button, c.modifiers, QPoint(20, y(c.row)));
        EXPECT_EQ(selection(list), c.selected);
    }
    // One change is expected per click, and that includes the right click, although it selects
    // nothing new.
    EXPECT_EQ(changes.count(), int(std::size(cases)));
    EXPECT_EQ(right.count(), 1);
    // Below the rows: the selection goes; a second time nothing is raised.
    changes.clear();
    // Eight rows end at 8 * 36 = 288, so y 390 is below them and still inside the list's height of
    // 400.
    QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, QPoint(20, 390));
    EXPECT_EQ(list.selCount(), 0);
    QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, QPoint(20, 390));
    EXPECT_EQ(changes.count(), 1);
    // A Shift-click without an anchor selects only rows that exist: its own.
    QTest::mouseClick(&list, Qt::LeftButton, Qt::ShiftModifier, QPoint(20, y(3)));
    EXPECT_EQ(selection(list), QList<int>{3});
    // A taken click leaves everything.
    list.rowClick = [](int, const QRect&, int, int) { return true; };
    changes.clear();
    QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, QPoint(20, y(6)));
    EXPECT_EQ(selection(list), QList<int>{3});
    EXPECT_EQ(changes.count(), 0);
}

TEST(dynamicListBox, DeletingAndPainting) {
    dynamicListBox list;
    Rows rows;
    rows.attach(list);
    list.resize(260, 400);
    for (int row : {1, 3, 4, 9}) // 9 is gone from the owner's rows
        list.selected(row, true);
    QList<int> removed;
    QObject::connect(&list, &dynamicListBox::removeRow, [&](int row) {
        removed << row;
        rows.heights.removeAt(row);
    });
    QSignalSpy changes(&list, &dynamicListBox::selectionChanged);
    list.deleteSelected();
    // Rows go from the highest index down, because the handler shortens heights at once: removing
    // 1 first would move rows 3 and 4 to 2 and 3. Row 9 must not be raised at all, as removeAt(9)
    // would be out of range.
    EXPECT_EQ(removed, (QList<int>{4, 3, 1}));
    EXPECT_EQ(list.selCount(), 0);
    EXPECT_EQ(changes.count(), 1);

    QSignalSpy heights(&list, &dynamicListBox::heightChanged);
    int fillers = 0;
    int lastFillerBottom = 0;
    // Rows at or past the owner's count are fillers painted below the real ones. They are counted
    // here and the bottom of the last one is kept for the checks after the grab.
    list.paintRowBackground = [&](QPainter& g, int row, const QRect& r) {
        if (row >= rows.heights.size()) {
            ++fillers;
            lastFillerBottom = r.bottom();
        }
        g.fillRect(r, row % 2 ? QColor(0xF0, 0xF4, 0xF8) : Qt::white);
        return false;
    };
    list.paintRow = [&](QPainter& g, int row, const QRect& r) {
        g.drawText(r.adjusted(8, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("Page %1 of the book").arg(row + 1));
    };
    list.selected(1, true);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.grab().save(testsupport::screenshotPath("dynamicListBox_selection"));
    EXPECT_EQ(heights.count(), 1);
    // Three of the eight rows were deleted, so the reported height is 5 * 36 = 180.
    EXPECT_EQ(heights.first().first().toInt(), 5 * 36);
    EXPECT_GT(fillers, 0);
    // The fillers must stop short of the list's last pixel line. After 180 pixels of rows, six
    // fillers end at 396, which is a bottom() of 395 and below 399; a seventh would reach 431 and
    // fail.
    EXPECT_LT(lastFillerBottom, list.height() - 1);
    list.repaint();
    EXPECT_EQ(heights.count(), 1); // the same rows: nothing new
    // The total grows from 180 to 230, so the next paint has a new height to report.
    rows.heights << 50;
    list.repaint();
    EXPECT_EQ(heights.count(), 2);
    // No default height: no endless filler rows.
    list.defaultRowHeight = 0;
    fillers = 0;
    list.repaint();
    EXPECT_EQ(fillers, 0);
}

TEST(folderItemListBox, RowsPathsAndTheRevealStrip) {
    // Collects the reveal requests, so that the test can read which file a click asked for.
    RecordingDesktop desktop;
    QTemporaryDir dir;
    const QString app = dir.filePath("Applications/Utilities/Terminal.app");
    QDir().mkpath(app);
    folderItemListBox list;
    list.setDefaultRowHeight(40);
    list.addFile("Terminal", "/Applications/Utilities/Terminal.app", std::nullopt);
    list.addFile("Blank", "   ", std::nullopt);
    EXPECT_EQ(list.topLevelItemCount(), 1);
    // The shown path leaves out the leading slash and the item's own name, and joins the folders
    // with a mark.
    EXPECT_EQ(list.rowProperty(0, "prettyPath").toString(), QString::fromUtf8("Applications ‣ Utilities"));
    EXPECT_FALSE(list.rowProperty(0, "icon").isValid()); // no image: nothing, not an error
    EXPECT_FALSE(list.rowProperty(7, "path").isValid());
    list.addFile(fw::FileHandle::make(app));
    QString deep = dir.path();
    // Thirty long folder names make a path far wider than the 420 pixel list. Nothing creates
    // these folders on disk.
    for (int i = 0; i < 30; ++i)
        deep += QStringLiteral("/a rather long folder name %1").arg(i);
    list.addFile("Deep.app", deep + "/Deep.app", std::nullopt);
    list.resize(420, 170);
    // The reveal mark is looked up by the first row's paint, not before.
    EXPECT_FALSE(list.revealIcon.has_value());
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Selecting the third row keeps the selection highlight off the first row, whose pixels are
    // compared below.
    list.setCurrentItem(list.topLevelItem(2));
    const QImage shown = list.grab().toImage();
    shown.save(testsupport::screenshotPath("folderItemListBox_longPath"));
    ASSERT_TRUE(list.revealIcon.has_value());
    // Drawn at the right end of the first row, where nothing else is.
    const QRect first = list.visualItemRect(list.topLevelItem(0)).translated(list.viewport()->pos());
    bool marked = false;
    // The background is sampled 40 pixels from the right edge, outside the strip from 24 to 12
    // pixels that is searched; one differing pixel there proves a mark was drawn.
    const QColor ground = shown.pixelColor(first.right() - 40, first.center().y());
    for (int x = first.right() - 24; x < first.right() - 12 && !marked; ++x)
        for (int y = first.top(); y < first.bottom() && !marked; ++y)
            marked = shown.pixelColor(x, y) != ground;
    EXPECT_TRUE(marked);

    const QRect row = list.visualItemRect(list.topLevelItem(1));
    // Another row is made current first, so that a reveal click which also selected its row would
    // be noticed.
    list.setCurrentItem(list.topLevelItem(0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(list.viewport()->width() - 30, row.center().y()));
    ASSERT_EQ(desktop.shownItems().size(), 1);
    EXPECT_EQ(desktop.shownItems().first().toLocalFile(), app);
    EXPECT_EQ(list.currentItem(), list.topLevelItem(0)); // the reveal click selects nothing
    // At 50 pixels from the right edge the click misses the reveal mark and selects the row as
    // usual; at 30 pixels it hit the mark.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(list.viewport()->width() - 50, row.center().y()));
    EXPECT_EQ(list.currentItem(), list.topLevelItem(1));
}

// Many rows in one go keep their order, skip blank paths, and each row shows
// its own folder even where a run of rows shares one.
TEST(folderItemListBox, RowsAddedTogether) {
    folderItemListBox list;
    list.addFiles({{"One", "/Applications/One.app", std::nullopt},
                   {"Two", "/Applications/Two.app", std::nullopt},
                   {"Blank", " ", std::nullopt},
                   {"Tool", "/Applications/Utilities/Tool.app", std::nullopt},
                   {"Three", "/Applications/Three.app", std::nullopt}});
    ASSERT_EQ(list.topLevelItemCount(), 4);
    const QString top = QStringLiteral("Applications"), utilities = QString::fromUtf8("Applications ‣ Utilities");
    // "Tool" sits in another folder between two rows that share one, so a folder carried over from
    // the row before would show up at "Tool" or at "Three".
    const QStringList names{"One", "Two", "Tool", "Three"}, folders{top, top, utilities, top};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.topLevelItem(i)->text(0), names[i]);
        EXPECT_EQ(list.rowProperty(i, "prettyPath").toString(), folders[i]) << i;
    }
}
