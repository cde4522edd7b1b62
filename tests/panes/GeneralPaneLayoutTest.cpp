// What the panes show is whole: no label under a button, no heading cut.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

#include "editor/EditorFixture.h"
#include "nativeui/TWScrollView.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/UTIEditor.h"
#include "panes/UTIListControl.h"
#include "panes/plistOptionsControl.h"

namespace generalPaneLayoutTest {

// Registers the General and Info panes once the base fixture is ready, because one test below
// stays on the General pane and the other switches to the property list. Both compare widget
// geometry, so both show the window and wait until it is exposed before they measure.
class PaneLayoutTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
        panes::registerInfoPane();
    }
};

// The text a label paints, where its alignment puts it.
QRect paintedText(const QLabel* label) {
    // Measures the text as a single line in the label's own font.
    const int width = label->fontMetrics().horizontalAdvance(label->text());
    const QRect box = label->geometry();
    // QRect::right() is the last pixel inside the box, so + 1 gives the edge just past it. For a
    // box at 10 that is 100 wide and a text of 120, left becomes 110 - 120 = -10, outside the box.
    // Text that is not right-aligned is taken to start at the left edge.
    const int left = label->alignment() & Qt::AlignRight ? box.right() + 1 - width : box.left();
    return QRect(left, box.top(), width, box.height());
}

TEST_F(PaneLayoutTest, TheDiskImageRowsLabelIsWholeBesideItsHelpButton) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The user picks "DMG Canvas" with the keyboard.
    QComboBox* packing = w->packing();
    packing->setFocus();
    // The index check ends the loop on the last entry, so a missing "DMG Canvas" fails the
    // assertion below instead of looping forever.
    while (packing->currentText() != QLatin1String("DMG Canvas") && packing->currentIndex() < packing->count() - 1)
        QTest::keyClick(packing, Qt::Key_Down);
    ASSERT_EQ(packing->currentText(), QStringLiteral("DMG Canvas"));
    QLabel* label = w->textLabel(27);
    ASSERT_TRUE(label);
    ASSERT_TRUE(label->isVisible());
    ASSERT_TRUE(w->DMGCanvasHelp()->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("DMG Canvas template"));
    const QRect text = paintedText(label);
    EXPECT_GE(text.left(), label->geometry().left()) << "the label cuts its text";
    // geometry() is relative to the parent, so this comparison holds only while label and button
    // share one.
    EXPECT_FALSE(text.intersects(w->DMGCanvasHelp()->geometry()))
        << "the help button covers the label: text " << text.left() << ".." << text.right() << ", button "
        << w->DMGCanvasHelp()->geometry().left() << ".." << w->DMGCanvasHelp()->geometry().right();
    shot(w, QStringLiteral("general-dmg-row-label-and-help"));
}

TEST_F(PaneLayoutTest, TheUTIListsOwnedHeadingIsWhole) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::mouseClick(w->myToolbar()->widgetForAction(w->myToolbar()->plist), Qt::LeftButton);
    // The property list must be the viewer's document before its UTI list is looked up and
    // measured.
    QTRY_VERIFY_WITH_TIMEOUT(w->viewer()->document() == w->propertyList(), 5000);
    auto* list = w->propertyList()->findChild<UTIListControl*>();
    ASSERT_TRUE(list);
    QHeaderView* heading = list->header();
    EXPECT_EQ(heading->model()->headerData(UTIListControl::OwnedColumn, Qt::Horizontal).toString(), QStringLiteral("Owned"));
    EXPECT_GE(heading->sectionSize(UTIListControl::OwnedColumn), heading->sectionSizeHint(UTIListControl::OwnedColumn));
    // The edge just past the column: position 300 and size 60 give 360, which still fits a
    // viewport 360 wide.
    const int right = heading->sectionViewportPosition(UTIListControl::OwnedColumn) +
                      heading->sectionSize(UTIListControl::OwnedColumn);
    EXPECT_LE(right, list->viewport()->width());
    // And the window shows it: not hidden under the editor's scroll bar.
    QWidget* shown = w->viewer()->scrollArea()->viewport();
    // The two viewports have different origins, so the last pixel of each is mapped to the window
    // before they are compared.
    const QPoint end = heading->viewport()->mapTo(w, QPoint(right - 1, 0));
    EXPECT_LE(end.x(), shown->mapTo(w, QPoint(shown->width() - 1, 0)).x()) << "the Owned column is out of sight";
    shot(w, QStringLiteral("info-uti-owned-heading"));
}

} // namespace generalPaneLayoutTest
