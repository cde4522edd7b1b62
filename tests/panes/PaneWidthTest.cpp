// A widened editor window: the pane shown is as wide as the window leaves
// it, its lists, tables and fields grow with it, the controls at its right
// edge move along, and narrowed again every control is back in its place.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <functional>
#include <vector>

#include "controls/SmallControls.h"
#include "controls/NSDictionaryEditor.h"
#include "controls/TWBookmarkWell.h"
#include "editor/EditorFixture.h"
#include "panes/GeneralPaneRegistration.h"
#include "panes/otherOptionsInterface.h"
#include "panes/URLAliasesList.h"
#include "panes/UTIListControl.h"
#include "panes/UTIEditor.h"
#include "panes/documentTypeEditor.h"
#include "panes/plistOptionsControl.h"

namespace pane_width_test {

class PaneWidth : public EditorFixture {
protected:
    // The base fixture is set up first, then the General, Info and Other panes are registered.
    // Both have to happen before a test opens a document, since the tests click the toolbar
    // buttons of these panes.
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
        panes::registerInfoPane();
        panes::registerOtherPane();
    }
};

// How a control answers a window widened by some amount. Grows keeps the left edge and adds the
// whole amount to the width, MovesRight keeps the width and adds it to the left edge, and Stays
// changes nothing at all.
enum class Follows { Grows, MovesRight, Stays };

// The widget is held as a getter, not as a pointer, because the table is built without a window.
// The getter is called anew before the widening, after it and after the narrowing.
struct Control {
    const char* name;
    std::function<QWidget*(scriptEditorWindow*)> get;
    Follows follows;
};

struct Pane {
    const char* name;
    std::function<QAction*(scriptEditorToolbar*)> button;
    std::vector<Control> controls;
};

// Searches all descendants of the pane by object name and gives null when none matches. The test
// asserts on null in its first round over the controls, before any geometry is read.
QWidget* named(QWidget* pane, const char* name) { return pane->findChild<QWidget*>(QLatin1String(name)); }
// The cast gives null for any other class, and the getters of the Info rows use the result
// unchecked, so propertyList() has to be a plistOptionsControl by the time they run.
plistOptionsControl* info(scriptEditorWindow* w) { return qobject_cast<plistOptionsControl*>(w->propertyList()); }

const std::vector<Pane>& panesTable() {
    // Built once, on the first call, and handed out by reference. It holds no widgets, only
    // functions that take the window or its toolbar, so it isn't tied to one window. The panes are
    // visited in this order within a single window.
    static const std::vector<Pane> table = {
        {"General",
         [](scriptEditorToolbar* t) { return t->basic; },
         {{"copyright", [](scriptEditorWindow* w) -> QWidget* { return w->copyrightField(); }, Follows::Grows},
          {"credits", [](scriptEditorWindow* w) -> QWidget* { return w->AboutBoxCredits(); }, Follows::Grows},
          {"destination", [](scriptEditorWindow* w) -> QWidget* { return w->wrapToLocation(); }, Follows::Grows},
          {"migration paths", [](scriptEditorWindow* w) -> QWidget* { return w->migrationPaths(); }, Follows::Grows},
          {"symbols button", [](scriptEditorWindow* w) -> QWidget* { return w->rightSideOptions(5); }, Follows::MovesRight},
          {"packaging button", [](scriptEditorWindow* w) -> QWidget* { return w->rightSideOptions(3); }, Follows::MovesRight},
          {"View Container", [](scriptEditorWindow* w) -> QWidget* { return w->showContainer(); }, Follows::MovesRight},
          {"copyright label", [](scriptEditorWindow* w) -> QWidget* { return w->textLabel(2); }, Follows::Stays},
          {"minimum system", [](scriptEditorWindow* w) -> QWidget* { return w->minOS(); }, Follows::Stays}}},
        {"Info",
         [](scriptEditorToolbar* t) { return t->plist; },
         {{"main keys", [](scriptEditorWindow* w) -> QWidget* { return info(w)->mainKeys(); }, Follows::Grows},
          {"document types", [](scriptEditorWindow* w) -> QWidget* { return info(w)->documentTypesList(); }, Follows::Grows},
          {"URL aliases", [](scriptEditorWindow* w) -> QWidget* { return info(w)->URlAlises(); }, Follows::Grows},
          {"UTIs", [](scriptEditorWindow* w) -> QWidget* { return info(w)->UTITypes(); }, Follows::Grows},
          {"UTI action", [](scriptEditorWindow* w) -> QWidget* { return info(w)->UTIAction(); }, Follows::MovesRight}}},
        {"Other",
         [](scriptEditorToolbar* t) { return t->otherOptions; },
         {{"extensions", [](scriptEditorWindow* w) { return named(w->myOthers(), "fileNameExtensions"); }, Follows::Grows},
          {"languages", [](scriptEditorWindow* w) { return named(w->myOthers(), "allLanguages"); }, Follows::Grows},
          {"per-file list", [](scriptEditorWindow* w) { return named(w->myOthers(), "manualControlListBox"); }, Follows::Grows},
          {"script", [](scriptEditorWindow* w) { return named(w->myOthers(), "bashScript"); }, Follows::Grows},
          {"extension target", [](scriptEditorWindow* w) { return named(w->myOthers(), "extensionCleanup"); },
           Follows::MovesRight},
          {"list buttons", [](scriptEditorWindow* w) { return named(w->myOthers(), "manualListControl"); }, Follows::Stays}}},
    };
    return table;
}

TEST_F(PaneWidth, EveryPaneFollowsTheWindowsWidth) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    constexpr int kWider = 360;
    // The size of the shown window before any change. Every pane is measured at this size first
    // and brought back to it at the end.
    const QSize design = w->size();
    for (const Pane& pane : panesTable()) {
        SCOPED_TRACE(pane.name);
        w->resize(design);
        QTest::mouseClick(w->myToolbar()->widgetForAction(pane.button(w->myToolbar())), Qt::LeftButton);
        // Runs the event loop until animShot() is hidden, for at most five seconds, so that the
        // pane is measured after the switch and not in the middle of it.
        QTRY_VERIFY_WITH_TIMEOUT(w->animShot()->isHidden(), 5000);
        QWidget* shown = w->viewer()->document();
        ASSERT_NE(shown, nullptr);
        const int paneWidth = shown->width();
        // Runs parallel to pane.controls: a missing control ends the test before anything is
        // pushed, so before[i] belongs to controls[i].
        std::vector<QRect> before;
        for (const Control& c : pane.controls) {
            QWidget* control = c.get(w);
            ASSERT_NE(control, nullptr) << c.name;
            // Geometry is relative to the control's parent widget. A row marked MovesRight
            // therefore needs a parent that widens itself; inside a container that only shifts,
            // the control's left edge would read the same.
            before.push_back(control->geometry());
        }

        w->resize(design.width() + kWider, design.height());
        // Layout work may still be queued after the resize; without this the old geometry could be
        // read.
        QCoreApplication::processEvents();
        shot(w, QStringLiteral("pane-width-%1-wide").arg(QLatin1String(pane.name)));
        EXPECT_EQ(shown->width(), paneWidth + kWider) << "the pane keeps its width in a wider window";
        // The whole pane in sight: no horizontal scroll bar, nothing beyond.
        const QScrollArea* area = w->viewer()->scrollArea();
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
        // A scroll bar can be hidden while the content is still too wide, so the width is compared
        // as well.
        EXPECT_LE(shown->width(), area->viewport()->width());
        // With 360 added, a control at left 20 and 300 wide must read 20 and 660 if it grows, or
        // 380 and 300 if it moves right.
        for (size_t i = 0; i < pane.controls.size(); ++i) {
            const Control& c = pane.controls[i];
            const QRect now = c.get(w)->geometry();
            switch (c.follows) {
            case Follows::Grows:
                EXPECT_EQ(now.width(), before[i].width() + kWider) << c.name << " doesn't grow";
                EXPECT_EQ(now.left(), before[i].left()) << c.name;
                break;
            case Follows::MovesRight:
                EXPECT_EQ(now.left(), before[i].left() + kWider) << c.name << " stays behind";
                EXPECT_EQ(now.width(), before[i].width()) << c.name;
                break;
            case Follows::Stays:
                // Compares the whole rectangle, so top and height count too; the other two cases
                // look only at the horizontal values.
                EXPECT_EQ(now, before[i]) << c.name;
                break;
            }
        }

        w->resize(design);
        QCoreApplication::processEvents();
        EXPECT_EQ(shown->width(), paneWidth);
        // Whatever its kind, each control must return to its exact rectangle, so an offset left
        // over from the widening shows up here.
        for (size_t i = 0; i < pane.controls.size(); ++i)
            EXPECT_EQ(pane.controls[i].get(w)->geometry(), before[i]) << pane.controls[i].name << " narrowed again";
    }
}

// A pane first shown after the window was widened is as wide as the others.
TEST_F(PaneWidth, APaneShownInAWidenedWindowIsWideAtOnce) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Widened before the Info button is clicked, and not resized afterwards: the pane has to get
    // its width from being shown, not from a later resize of the window.
    w->resize(w->width() + 200, w->height());
    QCoreApplication::processEvents();
    QTest::mouseClick(w->myToolbar()->widgetForAction(w->myToolbar()->plist), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->animShot()->isHidden(), 5000);
    QCoreApplication::processEvents();
    const QWidget* viewport = w->viewer()->scrollArea()->viewport();
    // There is no earlier width of this pane to add to, so the viewport is the measure: the pane
    // must fill it exactly.
    EXPECT_EQ(w->propertyList()->width(), viewport->width());
    EXPECT_FALSE(w->viewer()->scrollArea()->horizontalScrollBar()->isVisible());
    shot(w, QStringLiteral("pane-width-info-shown-wide"));
}

} // namespace pane_width_test
