// The Full Screen item of the View menu as the windows in front show it:
// enabled where the window can go full screen, not shown where it can't
// (the editor names its buttons without zoom; the icon-family editor is a
// dialog without one), so an item that is always off never shows there.
#include <QMenu>
#include <QMenuBar>

#include "editor/EditorFixture.h"
#include "icons/ICNSEditor.h"
#include "nativeui/ManagedMenus.h"
#include "panes/GeneralPaneRegistration.h"

namespace fullScreenItemTest {

// The program's managed item, made once: the native layer keeps it for the
// process.
QAction* fullScreenItem() {
    static QMenuBar* bar = [] {
        auto* made = new QMenuBar;
        QMenu* view = made->addMenu(QStringLiteral("View"));
        tillerset::setAsFullScreenMenuItem(view->addAction(QStringLiteral("Full Screen")));
        return made;
    }();
    return bar->findChild<QAction*>(QStringLiteral("viewFullScreen"));
}

class FullScreenItem : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
        ASSERT_TRUE(fullScreenItem());
    }
    // The item as the View menu shows it with window in front.
    static QAction* shownFor(QWidget* window) {
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        tillerset::updateManagedMenuItems();
        return fullScreenItem();
    }
};

TEST_F(FullScreenItem, ShownAndEnabledOnlyWhereTheWindowCanGoFullScreen) {
    auto doc = openTool();
    ASSERT_TRUE(doc);
    scriptEditorWindow* editor = windowOf(doc);
    ASSERT_TRUE(editor);
    QAction* item = shownFor(editor);
    EXPECT_FALSE(item->isVisible()) << "the editor has no full screen";
    EXPECT_FALSE(item->isEnabled());
    // Its key does nothing either.
    QTest::keyClick(editor, Qt::Key_F11);
    EXPECT_FALSE(editor->isFullScreen());

    ICNSEditor icons(editor);
    item = shownFor(&icons);
    EXPECT_FALSE(item->isVisible()) << "the icon-family editor has no full screen";
    icons.hide();

    // A window with the window manager's buttons can: the item is there and acts.
    QWidget plain;
    plain.resize(300, 200);
    item = shownFor(&plain);
    EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), QStringLiteral("Enter Full Screen"));
    plain.setWindowState(Qt::WindowFullScreen);
    item = shownFor(&plain);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), QStringLiteral("Exit Full Screen"));
    plain.setWindowState(Qt::WindowNoState);

    // One of a fixed size can't.
    QWidget fixed;
    fixed.setFixedSize(300, 200);
    item = shownFor(&fixed);
    EXPECT_FALSE(item->isVisible());
    editor->hide();
}

} // namespace fullScreenItemTest
