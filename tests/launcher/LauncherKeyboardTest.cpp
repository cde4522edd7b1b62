// The launcher worked with the keyboard alone: Tab reaches what is in sight
// and nothing else, and Space on the focused control never presses a
// button that is out of sight.
#include <QPushButton>
#include <QToolButton>

#include "LauncherFixture.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/TWSearchField.h"
#include "services/RecentDocumentList.h"

namespace launcher_keyboard_test {

class LauncherKeyboard : public LauncherFixture {
protected:
    openWindow* activeLauncher() {
        openWindow* w = showLauncher();
        if (!w)
            return nullptr;
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        return w;
    }
    static void waitForAnimation(openWindow* w) {
        for (int i = 0; i < 1000 && w->lastAnimation; ++i)
            QTest::qWait(10);
    }
    // The controls Tab visits, from the first segment once round the window.
    static QList<QWidget*> tabCycle(openWindow* w) {
        w->SegmentedControl1->segment(0)->setFocus(Qt::TabFocusReason);
        QList<QWidget*> visited{QApplication::focusWidget()};
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (!now || now == visited.first())
                break;
            visited << now;
        }
        return visited;
    }
    // Wholly inside the window's content, where the user sees it.
    static bool inSight(openWindow* w, QWidget* control) {
        const QRect shown(control->mapTo(w, QPoint(0, 0)), control->size());
        return control->isVisible() && w->rect().contains(shown);
    }
};

TEST_F(LauncherKeyboard, TabVisitsOnlyWhatIsInSightInTheDropZoneAndInTheList) {
    const QString mail = makeApp(QStringLiteral("Mail.app"), QStringLiteral("com.example.mail"));
    ASSERT_TRUE(RecentDocumentList::note(mail));
    openWindow* w = activeLauncher();
    ASSERT_NE(w, nullptr);

    for (int mode : {0, 1, 0}) {
        SCOPED_TRACE(mode);
        if (mode == 1)
            chooseSegment(w, 0);
        else if (w->mode() != 0)
            chooseSegment(w, 0); // the chosen segment again goes back to the drop zone
        waitForAnimation(w);
        const QList<QWidget*> visited = tabCycle(w);
        for (QWidget* control : visited)
            EXPECT_TRUE(inSight(w, control)) << control->objectName().toStdString() << " is a Tab stop out of sight";
        EXPECT_TRUE(visited.contains(w->openOther));
        EXPECT_EQ(visited.contains(w->cancelButton), mode == 1);
        EXPECT_FALSE(visited.contains(w->openButton)) << "enabled only with a row chosen";
        EXPECT_EQ(visited.contains(w->searchField), mode == 1);
    }
    shoot(w, QStringLiteral("keyboard-drop-zone"));
}

TEST_F(LauncherKeyboard, SpaceWhereTabLeadsInTheDropZoneNeverClosesTheWindow) {
    openWindow* w = activeLauncher();
    ASSERT_NE(w, nullptr);
    QPointer<openWindow> guard(w);
    w->SegmentedControl1->segment(1)->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 12 && guard; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // Space on a segment would leave the drop zone; on Open Other it asks
        // for a file (answered with none): neither closes the window.
        if (focused == w->SegmentedControl1->segment(0) || focused == w->SegmentedControl1->segment(1))
            continue;
        QTest::keyClick(focused, Qt::Key_Space);
        QApplication::processEvents();
        ASSERT_TRUE(guard) << "Space closed the launcher";
        ASSERT_EQ(w->mode(), 0);
    }
}

// The control Tab reaches shows it: its pixels differ from when Tab has
// moved on.
TEST_F(LauncherKeyboard, TheControlTabReachesShowsTheFocus) {
    const QString mail = makeApp(QStringLiteral("Mail.app"), QStringLiteral("com.example.mail"));
    ASSERT_TRUE(RecentDocumentList::note(mail));
    openWindow* w = activeLauncher();
    ASSERT_NE(w, nullptr);
    chooseSegment(w, 0);
    waitForAnimation(w);
    w->Listbox1->topLevelItem(0)->setSelected(true); // Open and the list as a user finds them after a choice
    const QList<QWidget*> visited = tabCycle(w);
    ASSERT_GE(visited.size(), 6);
    for (QWidget* control : visited) {
        SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
        ASSERT_EQ(QApplication::focusWidget(), control);
        QApplication::processEvents();
        const QImage focused = control->grab().toImage();
        if (control == w->Listbox1)
            shoot(w, QStringLiteral("keyboard-list-focused"));
        QTest::keyClick(control, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_NE(focused, control->grab().toImage()) << "no sign of the focus";
    }
}

// Tab into the Recent list and Down: the first row is chosen, then the next.
TEST_F(LauncherKeyboard, DownInTheListWithNoRowChosenChoosesTheFirst) {
    for (const char* name : {"Maps", "Mail", "Notes"})
        ASSERT_TRUE(RecentDocumentList::note(
            makeApp(QString::fromLatin1(name) + QStringLiteral(".app"), QStringLiteral("com.example.") + QLatin1String(name))));
    openWindow* w = activeLauncher();
    ASSERT_NE(w, nullptr);
    chooseSegment(w, 0);
    waitForAnimation(w);
    ASSERT_EQ(rowNames(w), (QStringList{QStringLiteral("Notes"), QStringLiteral("Mail"), QStringLiteral("Maps")}));
    w->searchField->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 5 && QApplication::focusWidget() != w->Listbox1; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w->Listbox1);
    ASSERT_EQ(selectedRow(w), -1);
    QTest::keyClick(w->Listbox1, Qt::Key_Down);
    EXPECT_EQ(selectedRow(w), 0);
    EXPECT_TRUE(w->openButton->isEnabled());
    shoot(w, QStringLiteral("keyboard-down-first-row"));
    QTest::keyClick(w->Listbox1, Qt::Key_Down);
    EXPECT_EQ(selectedRow(w), 1);
    // Return opens the chosen row.
    QTest::keyClick(w->Listbox1, Qt::Key_Return);
    for (int i = 0; i < 5; ++i)
        QTest::qWait(5);
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_TRUE(TWDocumentController::documents().first()->file()->nativePath().endsWith(QStringLiteral("/Mail.app")));
}

} // namespace launcher_keyboard_test
