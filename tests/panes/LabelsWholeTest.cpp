// Every caption is whole at the default width: each label's text needs no
// more room than its rectangle gives, the rectangle lies inside its window,
// and the per-file list's rows start inside the list, where its heading does.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>

#include "controls/SmallControls.h"
#include "editor/EditorFixture.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/OptionPopovers.h"
#include "panes/otherOptionsInterface.h"

namespace labels_whole_test {

class LabelsWhole : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
        doc = openTool();
        w = windowOf(doc);
        ASSERT_NE(w, nullptr);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    // Finds an open popover by its object name. Hidden widgets are skipped, since one of that name
    // may exist without being open. Null means that none is showing or that the first match is of
    // another class.
    template <class T>
    static T* shownPopover(const char* name) {
        for (QWidget* top : QApplication::allWidgets())
            if (top->isVisible() && top->objectName() == QLatin1String(name))
                return dynamic_cast<T*>(top);
        return nullptr;
    }
    std::shared_ptr<crateloomDocument> doc;
    scriptEditorWindow* w = nullptr;
};

// What the label paints fits its rectangle, and the rectangle its window.
void expectWhole(const QLabel* label) {
    ASSERT_NE(label, nullptr);
    // Adds the label's text to each failure below, which would otherwise not tell which of many
    // captions it is about.
    SCOPED_TRACE(label->text().toStdString());
    const QRect box = label->geometry();
    // A wrapped label has its width fixed, so its text can only become too tall. One without
    // wrapping stays on its lines and can only become too wide.
    if (label->wordWrap())
        EXPECT_LE(label->heightForWidth(box.width()), box.height()) << "the wrapped text is taller than its label";
    else
        EXPECT_LE(label->sizeHint().width(), box.width()) << "the text is wider than its label";
    // geometry() is relative to the parent, so it is compared with the parent's rect(), which
    // starts at 0, 0.
    EXPECT_TRUE(label->parentWidget()->rect().contains(box)) << "the label reaches out of its parent";
}

TEST_F(LabelsWhole, TheVersionPopoversNoteIsWhole) {
    QTest::mouseClick(w->versionNumberFormat(), Qt::LeftButton);
    auto* popover = shownPopover<versionNumberEditor>("versionNumberEditor");
    ASSERT_NE(popover, nullptr) << "pressing the version pop-up opened no popover";
    QCoreApplication::processEvents();
    popover->grab().save(testsupport::screenshotPath(QStringLiteral("labels-version-popover")));
    auto* note = popover->findChild<QLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(note, nullptr);
    // The text must be complete itself: a shortened one would fit its label and pass the check
    // after this.
    EXPECT_TRUE(note->text().endsWith(QLatin1String("for App Store.")));
    expectWhole(note);
    // Nothing below it covers it.
    for (const char* below : {"vnFormat0", "vnFormat1"})
        EXPECT_FALSE(note->geometry().intersects(popover->findChild<QWidget*>(QLatin1String(below))->geometry())) << below;
    popover->closePopover();
}

TEST_F(LabelsWhole, ThePackagingPopoversCaptionsAreWhole) {
    QTest::mouseClick(w->rightSideOptions(3), Qt::LeftButton);
    auto* popover = shownPopover<packagingOptionsEditor>("packagingOptionsEditor");
    ASSERT_NE(popover, nullptr) << "the packaging button opened no popover";
    QCoreApplication::processEvents();
    popover->grab().save(testsupport::screenshotPath(QStringLiteral("labels-packaging-popover")));
    const QWidget* field = popover->findChild<QLineEdit*>(QStringLiteral("replacementCharacter"));
    ASSERT_NE(field, nullptr);
    for (int index : {0, 1, 2, 4, 5, 6}) {
        auto* caption = popover->findChild<QLabel*>(QStringLiteral("textLabel%1").arg(index));
        expectWhole(caption);
        // The left edge of one field is the limit for all the captions, so none may reach beyond
        // it.
        EXPECT_LE(caption->geometry().right(), field->geometry().left()) << "a caption runs under its field";
    }
    EXPECT_EQ(popover->findChild<QLabel*>(QStringLiteral("textLabel1"))->text(), QStringLiteral("Replacement character"));
    popover->closePopover();
}

TEST_F(LabelsWhole, TheGeneralPanesCaptionsAreWhole) {
    shot(w, QStringLiteral("labels-general-pane"));
    for (int index : scriptEditorWindow::textLabelIndexes()) {
        QLabel* label = w->textLabel(index);
        // Not every index has a label, so a null one is passed over instead of failing.
        if (!label || index == 11)
            continue; // 11 is the App Store note in the packing row's place
        expectWhole(label);
    }
    EXPECT_EQ(w->textLabel(25)->text(), QStringLiteral("Container migration"));
}

// The first column from the left where a pixel stands out from the area's
// background (its left top corner); -1 when none does.
int firstInk(const QImage& image, const QRect& area) {
    // Cut to the image, so no pixel outside it is asked for. An area wholly outside gives -1, like
    // one without ink.
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return -1;
    // The colour compared with is taken at the area's right edge, halfway down. That pixel has to
    // be free of text for the result to mean anything.
    const QColor background = image.pixelColor(inside.right(), inside.top() + inside.height() / 2);
    // Goes column by column, each from top to bottom, so the first hit is the leftmost one.
    for (int x = inside.left(); x <= inside.right(); ++x)
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (std::abs(image.pixelColor(x, y).lightness() - background.lightness()) > 80)
                return x;
    return -1;
}

TEST_F(LabelsWhole, ThePerFileListsRowsStartInsideTheList) {
    panes::registerOtherPane();
    // The Other pane of a new editor, as the registration makes it.
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    // Carries out deletions that were put off with deleteLater() now, instead of whenever an event
    // loop next gets to them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    doc = open(appPath);
    w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::mouseClick(w->myToolbar()->widgetForAction(w->myToolbar()->otherOptions), Qt::LeftButton);
    auto* pane = qobject_cast<otherOptionsInterface*>(w->myOthers());
    ASSERT_NE(pane, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(w->animShot()->isHidden(), 5000);
    // A path without folders, drawn in one colour from its first letter.
    EXPECT_TRUE(pane->addManualItems({appPath + QStringLiteral("/Contents/Info.plist")}).isEmpty());
    QTreeWidget* list = pane->manualControlListBox();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // A selected row is drawn on a highlight, which would change the background that firstInk()
    // compares with.
    list->clearSelection();
    QCoreApplication::processEvents();
    const QImage shown = list->viewport()->grab().toImage();
    w->grab().save(testsupport::screenshotPath(QStringLiteral("labels-per-file-list")));
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    const QImage heading = list->header()->viewport()->grab().toImage();
    // Row and picture both count from the viewport's corner, so the row's rectangle can be used in
    // the picture as it is. Starting at 0 also catches ink on the list's very edge.
    const int rowInk = firstInk(shown, QRect(0, row.top(), row.width() / 2, row.height()));
    const int headingInk = firstInk(heading, QRect(0, 0, list->header()->sectionSize(0) / 2, heading.height()));
    // Both must be found first: with -1 for each, the comparison below would read -1 >= -2 and
    // pass on an empty list.
    ASSERT_GE(rowInk, 0) << "the row shows no text";
    ASSERT_GE(headingInk, 0) << "the heading shows no text";
    // One pixel is allowed, as different first letters may not begin at exactly the same column.
    EXPECT_GE(rowInk, headingInk - 1) << "the row's text starts left of its heading's, on the list's border";
    EXPECT_GE(rowInk, 2);
}

} // namespace labels_whole_test
