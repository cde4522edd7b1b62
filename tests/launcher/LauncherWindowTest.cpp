// The launcher window driven offscreen: its views, lists, search, drags,
// buttons and toolbar.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include "LauncherFixture.h"
#include "controls/SmallControls.h"
#include "docframework/DocumentFramework.h"
#include "docframework/MenuHandlers.h"
#include "launcher/openAppWindowToolbar.h"
#include "nativeui/NSAnimationContext.h"
#include "nativeui/NativeControls.h"
#include "nativeui/TWSearchField.h"
#include "services/RecentDocumentList.h"
#include "services/twNotificationCenter.h"
#include "shell/DeferredIconStyle.h"
#include "support/DragDrop.h"
#include "support/TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Drives the launcher through its real widgets: a test makes application bundles on disk, shows
// the window, picks a list with chooseSegment and reads rows, positions and flags back. Mode 0 is
// the drop zone, 1 the Recent list and 2 the Running list, while the chooser counts its segments
// from 0. Opening an application and closing the launcher happen in later events, so a test calls
// settle() before it looks. A QPointer to the window then tells whether it was destroyed, and
// TWDocumentController tells what was opened.
class LauncherWindowTest : public LauncherFixture {
protected:
    // Until the animation started last has ended (a loaded machine may be slow).
    static void waitForAnimation(openWindow* w) {
        // Up to 1000 waits of 10 ms, so about ten seconds at the longest. Running out is no
        // failure here: the loop just ends, and the caller's next check on a position reports it.
        for (int i = 0; i < 1000 && w->lastAnimation; ++i)
            QTest::qWait(10);
    }
};

// One round is not enough, because an event handled here may post the next one: the queued
// opening, then the close, then the deletion of the window. qWait also delivers deferred deletes,
// which processEvents alone leaves waiting, and without them the QPointer checks after a close
// would still find the window.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(5);
    }
}

TEST_F(LauncherWindowTest, ANewWindowRestsInTheDropZone) {
    openWindow* w = showLauncher();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Crateloom - Open Application"));
    EXPECT_EQ(w->objectName(), QStringLiteral("openWindow"));
    EXPECT_EQ(w->mode(), 0);
    // No segment is chosen in the drop zone, which the chooser reports as -1. Mode 0 and index -1
    // belong together, as the way back from a list shows too.
    EXPECT_EQ(tillerset::listindex(w->SegmentedControl1), -1);
    EXPECT_FALSE(w->searchField->isEnabled());
    EXPECT_EQ(w->Listbox1->topLevelItemCount(), 0);
    EXPECT_FALSE(w->openButton->isEnabled());
    EXPECT_EQ(w->message, QStringLiteral("Drag & Drop an application here to start"));
    EXPECT_EQ(w->dropLabel->text(), QStringLiteral("Drag & Drop an application here to start"));
    EXPECT_EQ(w->openOther->text(), QStringLiteral("Open Other..."));
    // Open Other sits on the drop zone; the bottom bar waits below it.
    EXPECT_EQ(w->openOther->y(), 400 - 38);
    // Position tells which view is in: the content is 400 high, so a y of 400 or more lies below
    // its edge and a negative y above it. A control at 400 - 38 = 362 is in view in the bottom
    // bar.
    EXPECT_GE(w->cancelButton->y(), 400);
    EXPECT_LT(w->Listbox1->y(), 0);
    ASSERT_TRUE(w->appInfo.has_value());
    EXPECT_FALSE(w->appInfo->name.isEmpty());
    // One launcher: the accessor and the shell find the open one.
    EXPECT_EQ(launcher::openWindow(), w);
    EXPECT_EQ(ToolWindows::show(ToolWindows::Launcher), w);
    shoot(w, QStringLiteral("resting"));
    // Checked after shoot() because the icon and the drop picture are filled by drawing. The next
    // test finds both still empty in a window that has not been drawn.
    EXPECT_TRUE(w->appInfo->icon.has_value());
    EXPECT_TRUE(w->dropImage.has_value());
}

// Making the launcher, the first window of a start, decodes no picture: the
// drop zone's are decoded when it is first drawn.
TEST_F(LauncherWindowTest, ThePicturesAreDecodedWhenTheDropZoneIsDrawn) {
    // Takes the window from the service instead of calling showLauncher, so the checks below run
    // before show() and before the first paint, which would fill both pictures.
    auto* w = qobject_cast<openWindow*>(shell::services().openWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->dropImage.has_value());
    ASSERT_TRUE(w->appInfo.has_value());
    EXPECT_FALSE(w->appInfo->icon.has_value());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QImage shown = w->grab().toImage();
    EXPECT_TRUE(w->dropImage.has_value());
    EXPECT_TRUE(w->appInfo->icon.has_value());
    // The drop zone shows its background picture, not a blank.
    const QPoint inside = w->dropGraphic->mapTo(w, QPoint(20, 20));
    // The point lies 20 pixels inside the drop graphic's corner. If it still had the palette's
    // window colour, nothing would have been painted there, even though dropImage has a value.
    EXPECT_NE(shown.pixelColor(inside), w->palette().color(QPalette::Window));
    shoot(w, QStringLiteral("pictures-when-drawn"));
}

TEST_F(LauncherWindowTest, RecentListKeepsItsOrderAndSearchSelectsTheOnlyMatch) {
    const QString mail = makeApp(QStringLiteral("Mail.app"), QStringLiteral("com.example.mail"));
    const QString dotted = makeApp(QStringLiteral("My.application.app"), QStringLiteral("com.example.dotted"));
    const QString maps = makeApp(QStringLiteral("Maps.app"), QStringLiteral("com.example.maps"));
    // Noted oldest first: Maps, then My.application, then Mail. The list shows the newest first,
    // so the expected rows run the other way round.
    for (const QString& p : {maps, dotted, mail})
        ASSERT_TRUE(RecentDocumentList::note(p));
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    EXPECT_EQ(w->mode(), 1);
    EXPECT_TRUE(w->searchField->isEnabled());
    EXPECT_EQ(w->Listbox1->y(), 0);
    // The list, kept out of sight until now, is what the window shows.
    waitForAnimation(w);
    // Eight pixels above the list's bottom edge lies below the three rows, so the empty list
    // background must show. The animation has to be over first, or the point could still show what
    // the list slides across.
    const QPoint belowRows = w->Listbox1->mapTo(w, QPoint(w->Listbox1->width() / 2, w->Listbox1->height() - 8));
    EXPECT_EQ(w->grab().toImage().pixelColor(belowRows), w->Listbox1->palette().color(QPalette::Base));
    EXPECT_EQ(w->openButton->y(), 400 - 38);
    // Only the last ".app" is cut from the file name. "My.application.app" must give
    // "My.application"; cutting each ".app" would leave "Mylication".
    EXPECT_EQ(rowNames(w), (QStringList{QStringLiteral("Mail"), QStringLiteral("My.application"), QStringLiteral("Maps")}));
    EXPECT_EQ(selectedRow(w), -1);
    EXPECT_FALSE(w->openButton->isEnabled());

    // Past the base name into ".app": still a match, and the only one.
    QTest::keyClicks(w->searchField, QStringLiteral("mail.a"));
    EXPECT_EQ(rowNames(w), QStringList{QStringLiteral("Mail")});
    EXPECT_EQ(selectedRow(w), 0);
    EXPECT_TRUE(w->openButton->isEnabled());
    shoot(w, QStringLiteral("recent-selected"));
    // Two matches select neither; none leaves the list empty.
    w->searchField->setText(QStringLiteral("M"));
    // All three names begin with M, so three rows stay. A search selects a row by itself only when
    // exactly one is left, and the selection made for "mail.a" must go, taking the Open button
    // with it.
    EXPECT_EQ(rowNames(w).size(), 3);
    EXPECT_EQ(selectedRow(w), -1);
    EXPECT_FALSE(w->openButton->isEnabled());
    w->searchField->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(rowNames(w).isEmpty());

    // Open hands the row's application to the open road and closes.
    w->searchField->setText(QStringLiteral("Maps"));
    ASSERT_TRUE(w->openButton->isEnabled());
    // The pointer turns null when the window is destroyed. After settle() the plain w may dangle,
    // so from there on only the guard is looked at.
    QPointer<openWindow> guard(w);
    QTest::mouseClick(w->openButton, Qt::LeftButton);
    settle();
    EXPECT_TRUE(guard.isNull());
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(TWDocumentController::documents().first()->file()->nativePath(), maps);
}

TEST_F(LauncherWindowTest, ReturnAndDoubleClickOpenOnlyWithARowSelected) {
    const QString mail = makeApp(QStringLiteral("Mail.app"), QStringLiteral("com.example.mail"));
    ASSERT_TRUE(RecentDocumentList::note(mail));
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    QPointer<openWindow> guard(w);
    // No row is selected yet, so Return must neither open a document nor close the launcher. The
    // double-click handler is then called directly under the same condition.
    QTest::keyClick(w, Qt::Key_Return);
    settle();
    ASSERT_FALSE(guard.isNull());
    EXPECT_EQ(TWDocumentController::count(), 0);
    w->Listbox1_DoubleClick();
    EXPECT_EQ(TWDocumentController::count(), 0);
    // The Open button follows the selection both ways: selecting enables it and clearing disables
    // it again. A button left enabled would let an open start without a row.
    w->Listbox1->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(w->openButton->isEnabled());
    w->Listbox1->clearSelection();
    EXPECT_FALSE(w->openButton->isEnabled());
    w->Listbox1->topLevelItem(0)->setSelected(true);
    // This time Return goes to the search field, not to the window. It must open the selected row
    // from there too, since the focus is in the field after a search.
    QTest::keyClick(w->searchField, Qt::Key_Return);
    settle();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(TWDocumentController::count(), 1);
}

// The darkest grey of a part of a picture (0 black, 255 white).
int launcherDarkestIn(const QImage& picture, const QRect& area) {
    int darkest = 255;
    // QRect's bottom() and right() are the last row and column inside the area, hence the <=: an
    // area with top 2 and height 10 covers rows 2 to 11. The area is clipped to the picture, and
    // one wholly outside it gives 255, the same as pure white.
    for (int y = std::max(0, area.top()); y <= std::min(picture.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(picture.width() - 1, area.right()); ++x)
            darkest = std::min(darkest, qGray(picture.pixel(x, y)));
    return darkest;
}

// A recent application that is no longer at its path shows faded, without
// the reveal mark, and still opens its saved settings.
TEST_F(LauncherWindowTest, ARecentApplicationThatIsGoneShowsFadedAndStillOpens) {
    const QString here = makeApp(QStringLiteral("Here.app"), QStringLiteral("com.example.here"));
    const QString gone = makeApp(QStringLiteral("Gone.app"), QStringLiteral("com.example.gone"));
    ASSERT_TRUE(RecentDocumentList::note(gone));
    ASSERT_TRUE(RecentDocumentList::note(here));
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    ASSERT_EQ(rowNames(w), (QStringList{QStringLiteral("Here"), QStringLiteral("Gone")}));
    w->searchField->setText(QStringLiteral("Gone")); // the only match is selected
    QTest::keyClick(w->searchField, Qt::Key_Return);
    settle();
    ASSERT_EQ(TWDocumentController::count(), 1);
    // Loops over a copy of the list, because removeDocument changes the controller's own list and
    // would otherwise pull it from under the loop. Emptying it also lets the count of 1 further
    // down stand for the second opening alone.
    for (const auto& doc : QList(TWDocumentController::documents()))
        TWDocumentController::removeDocument(doc.get());
    // The bundle goes away on disk while its entry stays in the recent list, which is the state
    // the rest of the test is about.
    ASSERT_TRUE(QDir(gone).removeRecursively());

    // The first launcher closed when it opened Gone, so a new one is needed. The row order is
    // still Here, Gone: opening an application from the list did not move its entry to the top.
    w = showLauncher();
    chooseSegment(w, 0);
    ASSERT_EQ(rowNames(w), (QStringList{QStringLiteral("Here"), QStringLiteral("Gone")}));
    settle();
    const QImage list = w->Listbox1->viewport()->grab().toImage();
    shoot(w, QStringLiteral("recent-gone"));
    const QRect hereRow = w->Listbox1->visualItemRect(w->Listbox1->topLevelItem(0));
    const QRect goneRow = w->Listbox1->visualItemRect(w->Listbox1->topLevelItem(1));
    // Picks the part of a row that holds the name: from 40 pixels in, 120 wide, in the upper half.
    // For a row 44 high with its top at 0, that is y 2 to 21.
    auto nameOf = [](const QRect& row) { return QRect(row.left() + 40, row.top() + 2, 120, row.height() / 2 - 2); };
    // Picks the part that holds the reveal mark: 16 pixels wide, from right - 26 to right - 11, in
    // the upper half of the row.
    auto markOf = [](const QRect& row) { return QRect(row.right() - 26, row.top() + 2, 16, row.height() / 2); };
    const int hereName = launcherDarkestIn(list, nameOf(hereRow)), goneName = launcherDarkestIn(list, nameOf(goneRow));
    // Text is judged by its darkest pixel, as smoothed edges give many greys. The faded name is
    // measured against the normal one and not by a fixed shade: if the normal name comes out at
    // 30, the faded one must be lighter than 80.
    EXPECT_LT(hereName, 90);
    EXPECT_GT(goneName, hereName + 50) << "the name of an application that is gone is greyed";
    // The row's own background, taken two pixels in from its bottom right corner. The mark's area
    // may be at most 8 levels darker: on a white row of 255, its darkest pixel must be 247 or
    // more, so not even a pale mark passes.
    const int background = qGray(list.pixel(goneRow.right() - 2, goneRow.bottom() - 2));
    EXPECT_LT(launcherDarkestIn(list, markOf(hereRow)), 200);
    EXPECT_GE(launcherDarkestIn(list, markOf(goneRow)), background - 8) << "no reveal mark for what can't be revealed";
    EXPECT_FALSE(w->Listbox1->topLevelItem(1)->toolTip(0).isEmpty());
    EXPECT_TRUE(w->Listbox1->topLevelItem(0)->toolTip(0).isEmpty());

    // Its settings still open.
    QTest::mouseClick(w->Listbox1->viewport(), Qt::LeftButton, {}, goneRow.center());
    // The single click before this selects the row, and the double click then opens it, as a
    // user's mouse would. The document must still report the old path, though there is nothing at
    // it any more.
    QTest::mouseDClick(w->Listbox1->viewport(), Qt::LeftButton, {}, goneRow.center());
    settle();
    ASSERT_EQ(TWDocumentController::count(), 1);
    EXPECT_EQ(TWDocumentController::documents().first()->file()->nativePath(), gone);
}

TEST_F(LauncherWindowTest, RunningListFiltersSortsAndRefreshesOnTheFilterNotification) {
    // The bundles cover the reasons for a row to be missing. Filter 0 leaves out com.apple and
    // com.adobe identifiers, the latter in capitals here, filter 1 lets Apple's in and filter 3
    // lets both in. Core and Helper stay out under 3 as well, so it is not their identifiers that
    // keep them out, and the program's own bundle is not listed either.
    const QString zeta = makeApp(QStringLiteral("Zeta.app"), QStringLiteral("org.example.zeta"));
    const QString alpha = makeApp(QStringLiteral("Alpha.app"), QStringLiteral("org.example.alpha"));
    const QString apple = makeApp(QStringLiteral("Notes.app"), QStringLiteral("com.apple.Notes"));
    const QString adobe = makeApp(QStringLiteral("Brush.app"), QStringLiteral("COM.ADOBE.brush"));
    const QString system = makeApp(QStringLiteral("System/Library/Core.app"), QStringLiteral("com.apple.core"), true);
    const QString library = makeApp(QStringLiteral("Library/Helper.app"), QStringLiteral("org.example.helper"), true);
    // The display name in the bundle's property list wins over the file name: Plain.app shows as
    // "Beta Display" and is sorted under B, between Alpha and Zeta.
    const QString named = makeApp(QStringLiteral("Plain.app"), QStringLiteral("org.example.plain"), false,
                                  {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Beta Display")}});
    for (const QString& b : {zeta, alpha, apple, adobe, system, library, named, QString::fromLatin1(CRATELOOM_TEST_BUNDLE)})
        runs(b);
    runs(zeta); // a second process of a bundle is no second row
    // A process that belongs to no application bundle, which must give no row.
    processes.append({4242, QStringLiteral("/usr/bin/sleep"), QStringLiteral("sleep")});

    openWindow::setListFilter(0);
    openWindow* w = showLauncher();
    chooseSegment(w, 1);
    EXPECT_EQ(w->mode(), 2);
    EXPECT_EQ(rowNames(w), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta Display"), QStringLiteral("Zeta")}));
    // The file behind a row has to move with it when the rows are sorted. Zeta was registered
    // first, so a list of files kept in that order would give the wrong application here.
    EXPECT_EQ(w->Listbox1->file(0)->nativePath(), alpha);

    // The preference alone changes nothing until its notification comes.
    openWindow::setListFilter(3);
    // Still the three rows from filter 0. The window reads the setting again when the notification
    // arrives, so code that changes the filter must also send it.
    EXPECT_EQ(rowNames(w).size(), 3);
    twNotificationCenter::send(QStringLiteral("openWindow.listFilterChanged"), fw::Variant(), fw::Variant());
    settle();
    EXPECT_EQ(rowNames(w), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta Display"), QStringLiteral("Brush"),
                                        QStringLiteral("Notes"), QStringLiteral("Zeta")}));
    openWindow::setListFilter(1);
    // The same notification in capitals has to reach the window too: its name is matched without
    // regard to case. Brush disappearing proves that the list was filled again.
    twNotificationCenter::send(QStringLiteral("OPENWINDOW.LISTFILTERCHANGED"), fw::Variant(), fw::Variant());
    settle();
    EXPECT_FALSE(rowNames(w).contains(QStringLiteral("Brush")));
    EXPECT_TRUE(rowNames(w).contains(QStringLiteral("Notes")));

    QTest::keyClicks(w->searchField, QStringLiteral("ze"));
    EXPECT_EQ(rowNames(w), QStringList{QStringLiteral("Zeta")});
    EXPECT_EQ(selectedRow(w), 0);
    EXPECT_TRUE(w->openButton->isEnabled());
    shoot(w, QStringLiteral("running-search"));
}

TEST_F(LauncherWindowTest, TheFilterNotificationRefreshesOnlyTheRunningList) {
    const QString apple = makeApp(QStringLiteral("Notes.app"), QStringLiteral("com.apple.Notes"));
    // The application is both running and recent, and filter 1 would admit it to the Running list.
    // A mistaken refill from either source would therefore bring a row back and be noticed.
    runs(apple);
    ASSERT_TRUE(RecentDocumentList::note(apple));
    openWindow::setListFilter(0);
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    w->Listbox1->clear(); // a refill would bring the row back
    openWindow::setListFilter(1);
    twNotificationCenter::send(QStringLiteral("openWindow.listFilterChanged"), fw::Variant(), fw::Variant());
    settle();
    EXPECT_EQ(w->Listbox1->topLevelItemCount(), 0);
}

TEST_F(LauncherWindowTest, ChoosingTheShownListAgainReturnsToTheDropZone) {
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    ASSERT_EQ(w->mode(), 1);
    // A second click on the chosen segment is a way back, not a reload: the segment is deselected,
    // and the mode returns from 1 to 0.
    chooseSegment(w, 0);
    EXPECT_EQ(w->mode(), 0);
    EXPECT_EQ(tillerset::listindex(w->SegmentedControl1), -1);
    EXPECT_FALSE(w->searchField->isEnabled());
    // The chooser and the help button must be usable again after the change of view. A chooser
    // left disabled would leave no way to a list, which the last step of the test tries.
    EXPECT_TRUE(w->SegmentedControl1->isEnabled());
    EXPECT_TRUE(w->helpButton->isEnabled());
    // Open Other stays where it is, fully visible; the rest slides out.
    EXPECT_EQ(w->openOther->y(), 400 - 38);
    // Open Other belongs to both views, so it must stay opaque and enabled, while Cancel beside it
    // has faded to 0 as well as moved.
    EXPECT_FLOAT_EQ(tillerset::alpha(w->openOther), 1.0f);
    EXPECT_TRUE(w->openOther->isEnabled());
    EXPECT_GE(w->openButton->y(), 400);
    EXPECT_FLOAT_EQ(tillerset::alpha(w->cancelButton), 0.0f);
    EXPECT_LT(w->Listbox1->y(), 0);
    shoot(w, QStringLiteral("back-to-drop-zone"));
    chooseSegment(w, 1);
    EXPECT_EQ(w->mode(), 2);
}

TEST_F(LauncherWindowTest, SwitchingListsSlidesAPictureOfTheOldOne) {
    // Switched on for this test and off again at its end. Other tests read the final positions
    // directly after choosing a segment, which works only when changes take effect at once.
    NSAnimationContext::setAnimationsEnabled(true);
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    waitForAnimation(w);
    // To Running: the new list comes in from the right.
    chooseSegment(w, 1);
    // The mode changes at once, before the slide has ended. At the start a still picture of the
    // old list covers the view at x 0, and the real list waits one width to the right, at 600.
    EXPECT_EQ(w->mode(), 2);
    EXPECT_EQ(w->controlShotHolder->x(), 0);
    EXPECT_FALSE(w->controlShotHolder->CGImageCache().isNull());
    EXPECT_EQ(w->Listbox1->x(), 600);
    ASSERT_TRUE(w->lastAnimation);
    EXPECT_DOUBLE_EQ(w->lastAnimation->duration(), 0.5);
    waitForAnimation(w);
    // Both have moved 600 to the left: the list from 600 to 0, its picture from 0 to -600, where
    // it is out of view.
    EXPECT_EQ(w->Listbox1->x(), 0);
    EXPECT_EQ(w->controlShotHolder->x(), -600);
    // Back to Recent: in from the left, with Option held slowly.
    dialogs.holdOptionKey(true);
    chooseSegment(w, 0);
    // The side follows the order of the segments: Recent stands left of Running, so going back
    // brings the list in from -600.
    EXPECT_EQ(w->Listbox1->x(), -600);
    ASSERT_TRUE(w->lastAnimation);
    // Option makes the slide ten times as long, 5.0 seconds instead of 0.5. The test looks at the
    // duration only and does not wait for the end.
    EXPECT_DOUBLE_EQ(w->lastAnimation->duration(), 5.0);
    NSAnimationContext::setAnimationsEnabled(false);
    QTest::qWait(50);
}

TEST_F(LauncherWindowTest, EscapeEmptiesTheSearchAndTheApostropheTypes) {
    openWindow* w = showLauncher();
    chooseSegment(w, 1);
    // The apostrophe must arrive as text in the field. The handler's answer for that key is
    // checked on its own further down.
    QTest::keyClicks(w->searchField, QStringLiteral("O'B"));
    EXPECT_EQ(w->searchField->text(), QStringLiteral("O'B"));
    QPointer<openWindow> guard(w);
    QTest::keyClick(w->searchField, Qt::Key_Escape);
    settle();
    EXPECT_EQ(w->searchField->text(), QString());
    // Handled by the field: the window's cancel did not see it.
    ASSERT_FALSE(guard.isNull());
    EXPECT_TRUE(w->isVisible());
    // The handler returns true for a key it has dealt with and false for one the field should
    // type. Escape counts as handled even when the field is already empty, as it is here.
    EXPECT_TRUE(w->searchField_KeyDown(Qt::Key_Escape));
    EXPECT_FALSE(w->searchField_KeyDown(Qt::Key_Apostrophe));
    // Escape elsewhere is the cancel button.
    QTest::keyClick(w, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(LauncherWindowTest, DraggingAnApplicationOverTheDropZoneGlowsAndFades) {
    const QString tool = makeApp(QStringLiteral("Tool.app"), QStringLiteral("org.example.tool"), false,
                                 {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1")},
                                  {QStringLiteral("CFBundleVersion"), QStringLiteral("210")}});
    openWindow* w = showLauncher();
    // The drag events only borrow the mime data, so the test owns it, and it has to live until the
    // drag has left or dropped.
    std::unique_ptr<QMimeData> data(filesDrag({tool}));
    EXPECT_TRUE(dragEnter(w, data.get()));
    EXPECT_TRUE(w->dragIsInside);
    EXPECT_EQ(w->message, QStringLiteral("Drop the Application to open it"));
    ASSERT_TRUE(w->fileInfo.has_value());
    EXPECT_EQ(w->fileInfo->name, QStringLiteral("Tool.app"));
    // The version text joins two entries of the property list: the short version 2.1, then the
    // bundle version 210 in brackets.
    EXPECT_EQ(w->fileInfo->version, QStringLiteral("2.1 (210)"));
    // The blend starts at 1 and runs down to 0 in ten ticks, about 330 ms. The picture taken after
    // 120 ms therefore falls in the middle of the fade, some three ticks in.
    EXPECT_EQ(w->iconBlend, 1);
    EXPECT_TRUE(w->pulsingTimer->isActive());
    EXPECT_TRUE(w->blendTimer->isActive());
    QTest::qWait(120);
    shoot(w, QStringLiteral("drag-fading"));
    // Ten ticks of 33 ms; a loaded machine may take longer.
    for (int i = 0; i < 1000 && w->blendTimer->isActive(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(w->blendTimer->isActive());
    // Compared exactly, so the last tick must land on 0 and not just near it. The glow goes on
    // after the fade, on a timer of its own, until the drag leaves.
    EXPECT_EQ(w->iconBlend, 0);
    EXPECT_GT(w->pulseSize, 0.0f);
    shoot(w, QStringLiteral("drag-application"));
    // Leaving restores the hint and the program's entry and stops the glow.
    dragLeave(w);
    // The empty fileInfo is what sends the drawing back to the program's own entry, so it must be
    // cleared together with the flag and the timer.
    EXPECT_FALSE(w->dragIsInside);
    EXPECT_FALSE(w->fileInfo.has_value());
    EXPECT_FALSE(w->pulsingTimer->isActive());
    EXPECT_EQ(w->message, QStringLiteral("Drag & Drop an application here to start"));
}

TEST_F(LauncherWindowTest, TheHintNamesTheDraggedType) {
    const QString image = temp.filePath(QStringLiteral("apps/Disk.dmg"));
    const QString list = temp.filePath(QStringLiteral("apps/Info.plist"));
    testfiles::writeFile(image, "not really a disk image");
    testfiles::writeFile(list, "<plist/>");
    QDir().mkpath(temp.filePath(QStringLiteral("apps/Folder.dmg"))); // a disk image that is a folder
    openWindow* w = showLauncher();
    const std::pair<QString, const char*> cases[] = {
        {image, "Drop the Disk Image to open it"},
        {list, "Drop the Property List to open it"},
        {temp.filePath(QStringLiteral("apps/Folder.dmg")), "Drop the Disk Image to open it"},
    };
    // The kind is told by the file's name: the contents are not those of a real disk image, and
    // one of the images is a folder. None of them has a version, so that text stays empty.
    for (const auto& [path, hint] : cases) {
        std::unique_ptr<QMimeData> data(filesDrag({path}));
        EXPECT_TRUE(dragEnter(w, data.get()));
        EXPECT_EQ(w->message, QString::fromLatin1(hint));
        EXPECT_TRUE(w->fileInfo && w->fileInfo->version.isEmpty());
        if (path == image) {
            // Longer than the fade of about 330 ms, so the picture shows its end.
            QTest::qWait(400);
            shoot(w, QStringLiteral("drag-disk-image"));
        }
        // Each case must start from rest. Without the leave, the next drag would enter while the
        // last one's file and hint were still set.
        dragLeave(w);
    }
}

TEST_F(LauncherWindowTest, DragsWithoutAnOpenableFileAreRefused) {
    testfiles::writeFile(temp.filePath(QStringLiteral("apps/notes.txt")), "text");
    QDir().mkpath(temp.filePath(QStringLiteral("apps/Folder")));
    openWindow* w = showLauncher();
    // Text that reads like a path is no dragged file. dragEnter tells whether the window accepted
    // the drag, and only local files of a known kind may make it do so.
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("/some/App.app"));
    EXPECT_FALSE(dragEnter(w, text.get()));
    auto picture = std::make_unique<QMimeData>();
    picture->setImageData(QImage(8, 8, QImage::Format_RGB32));
    EXPECT_FALSE(dragEnter(w, picture.get()));
    std::unique_ptr<QMimeData> web(filesDrag({QStringLiteral("http://example.com/Tool.app")}));
    EXPECT_FALSE(dragEnter(w, web.get()));
    std::unique_ptr<QMimeData> other(filesDrag({temp.filePath(QStringLiteral("apps/notes.txt"))}));
    EXPECT_FALSE(dragEnter(w, other.get()));
    // The four refused drags must leave no trace: the flag is still down and the resting hint is
    // still shown.
    EXPECT_FALSE(w->dragIsInside);
    EXPECT_EQ(w->message, QStringLiteral("Drag & Drop an application here to start"));
    // A first item of another kind changes nothing, though the drag is let in.
    const QString tool = makeApp(QStringLiteral("Tool.app"), QStringLiteral("org.example.tool"));
    std::unique_ptr<QMimeData> mixed(filesDrag({temp.filePath(QStringLiteral("apps/Folder")), tool}));
    EXPECT_TRUE(dragEnter(w, mixed.get()));
    // Two rules meet here: the drag is let in because some item can be opened, but the hint and
    // the preview look at the first item, which is a plain folder.
    EXPECT_FALSE(w->dragIsInside);
    EXPECT_FALSE(w->fileInfo.has_value());
    // Its drop still opens the application and closes the window.
    QPointer<openWindow> guard(w);
    drop(w, mixed.get());
    settle();
    EXPECT_TRUE(guard.isNull());
    // One document, not two: the folder that came along is passed over without stopping the rest
    // of the drop.
    EXPECT_EQ(TWDocumentController::count(), 1);
}

TEST_F(LauncherWindowTest, DroppingAnApplicationAndATextFileOpensTheApplicationOnly) {
    const QString one = makeApp(QStringLiteral("One.app"), QStringLiteral("org.example.one"));
    const QString two = makeApp(QStringLiteral("Two.app"), QStringLiteral("org.example.two"));
    testfiles::writeFile(temp.filePath(QStringLiteral("apps/readme.txt")), "text");
    openWindow* w = showLauncher();
    // The text file stands between the two applications on purpose. Passing over it must not end
    // the walk through the list, or Two would be lost.
    std::unique_ptr<QMimeData> data(filesDrag({one, temp.filePath(QStringLiteral("apps/readme.txt")), two}));
    ASSERT_TRUE(dragEnter(w, data.get()));
    QPointer<openWindow> guard(w);
    drop(w, data.get());
    settle();
    EXPECT_TRUE(guard.isNull());
    QStringList opened;
    for (const auto& doc : TWDocumentController::documents())
        opened << doc->file()->nativePath();
    // Sorted because the order of opening is not what is checked here, only which files were
    // opened.
    opened.sort();
    EXPECT_EQ(opened, (QStringList{one, two}));
}

// The input that opens an application is delivered whole to a launcher
// still on screen: the window system's handling of a drop goes on after the
// window's own handler returned, and a window closed under it took the
// program down. The application opens, and the launcher closes, after it.
TEST_F(LauncherWindowTest, AnApplicationOpensOnceTheDropOrClickThatChoseItHasBeenDelivered) {
    const QString tool = makeApp(QStringLiteral("Tool.app"), QStringLiteral("org.example.tool"));
    ASSERT_TRUE(RecentDocumentList::note(tool));
    enum How { DropOnTheDropZone, DropOverTheRecentList, DoubleClickInTheRecentList };
    for (How how : {DropOnTheDropZone, DropOverTheRecentList, DoubleClickInTheRecentList}) {
        SCOPED_TRACE(how);
        openWindow* w = showLauncher();
        ASSERT_NE(w, nullptr);
        // The two cases on the list need the Recent list in its final place. A click during the
        // slide would land where the row is not yet.
        if (how != DropOnTheDropZone) {
            chooseSegment(w, 0);
            waitForAnimation(w);
            ASSERT_EQ(rowNames(w), QStringList{QStringLiteral("Tool")});
        }
        const QPointer<openWindow> guard(w);
        // The native window is watched apart from the widget, since it could be destroyed while
        // the widget lives on, and the window system still needs it to finish the delivery.
        const QPointer<QWindow> platformWindow(w->windowHandle());
        if (how == DoubleClickInTheRecentList) {
            const QPoint row = w->Listbox1->visualItemRect(w->Listbox1->topLevelItem(0)).center();
            QTest::mouseClick(w->Listbox1->viewport(), Qt::LeftButton, {}, row);
            QTest::mouseDClick(w->Listbox1->viewport(), Qt::LeftButton, {}, row);
        } else {
            // The cast gives both arms of the choice the same pointer type.
            QWidget* target = how == DropOnTheDropZone ? w->dropGraphic : static_cast<QWidget*>(w->Listbox1);
            const testsupport::DragOutcome outcome = testsupport::dragFilesOnto(target, {tool});
            EXPECT_TRUE(outcome.entered);
            EXPECT_TRUE(outcome.dropped);
        }
        // Back in the delivery of the input: the launcher and its window are there.
        ASSERT_FALSE(guard.isNull());
        // Looked at before settle(), so no queued event has run yet. The count of 0 shows that the
        // opening was put off, not done inside the handler.
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(platformWindow.isNull());
        EXPECT_EQ(TWDocumentController::count(), 0);

        settle();
        EXPECT_TRUE(guard.isNull()) << "the launcher closed once the application opened";
        ASSERT_EQ(TWDocumentController::count(), 1);
        const auto document = TWDocumentController::documents().first();
        EXPECT_EQ(document->file()->nativePath(), tool);
        ASSERT_NE(document->window(), nullptr);
        EXPECT_TRUE(document->window()->isVisible());
        shoot(document->window(), QStringLiteral("opened-after-input-%1").arg(int(how)));
        // Each pass expects a count of 0 before its opening has run, so the document of this pass
        // must be gone, and its window with it, before the next begins.
        TWDocumentController::removeDocument(document.get());
        settle();
    }
}

TEST_F(LauncherWindowTest, HostileDropsAreHandedOnByNameInBoundedTime) {
    // A pipe named like an application, a link loop named like one, and ten
    // thousand files: judged by their names, none opened by the launcher.
    const QString fifo = temp.filePath(QStringLiteral("apps/x.app"));
    // Opening a pipe to read blocks until somebody writes to it. If the launcher tried to look
    // inside this one, the test would hang instead of returning.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString loop = temp.filePath(QStringLiteral("apps/y.app"));
    // A link that points to itself cannot be followed to a file: the system gives up with an
    // error. Only its name can tell what kind of item it is.
    ASSERT_TRUE(QFile::link(loop, loop));
    QStringList many;
    for (int i = 0; i < 10000; ++i)
        many << temp.filePath(QStringLiteral("apps/missing%1.txt").arg(i));
    // The pipe goes first because the preview is made from the first item. With the link loop at
    // the end, the drag has 10,002 entries.
    many.prepend(fifo);
    many << loop;
    openWindow* w = showLauncher();
    std::unique_ptr<QMimeData> data(filesDrag(many));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(dragEnter(w, data.get()));
    EXPECT_TRUE(w->dragIsInside);
    EXPECT_TRUE(w->fileInfo && w->fileInfo->version.isEmpty());
    // The limit covers accepting the drag and making the preview. It is wide for slow machines but
    // would catch costly work done for each of the entries.
    EXPECT_LT(timer.elapsed(), 5000);
    dragLeave(w);
}

TEST_F(LauncherWindowTest, ADragOverAListBringsTheDropZoneAndLeavingBringsTheListBack) {
    const QString tool = makeApp(QStringLiteral("Tool.app"), QStringLiteral("org.example.tool"));
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    ASSERT_EQ(w->mode(), 1);
    std::unique_ptr<QMimeData> data(filesDrag({tool}));
    ASSERT_TRUE(dragEnter(w, data.get()));
    // The mode stays 1 though the drop zone is in view: it remembers the list to return to when
    // the drag leaves. Code that asks for the mode during a drag gets the list, not what is on
    // screen.
    EXPECT_EQ(w->mode(), 1);
    // Here the file's icon is shown straight away. A drag onto the resting drop zone starts the
    // blend at 1, as the program's own icon is on show there and has to fade.
    EXPECT_EQ(w->iconBlend, 0);
    EXPECT_FALSE(w->SegmentedControl1->isEnabled());
    EXPECT_FALSE(w->searchField->isEnabled());
    EXPECT_FALSE(w->helpButton->isEnabled());
    EXPECT_LT(w->Listbox1->y(), 0);
    // For the drag the drop graphic fills the whole 400 of the content. Afterwards it shrinks to
    // the list's height, which leaves room for the bottom bar.
    EXPECT_EQ(w->dropGraphic->height(), 400);
    EXPECT_GE(w->openButton->y(), 400);
    // The glow starts once the drop zone is in.
    settle();
    EXPECT_TRUE(w->pulsingTimer->isActive());
    EXPECT_FALSE(w->blendTimer->isActive());
    shoot(w, QStringLiteral("drag-over-list"));
    dragLeave(w);
    EXPECT_EQ(w->Listbox1->y(), 0);
    EXPECT_TRUE(w->SegmentedControl1->isEnabled());
    EXPECT_TRUE(w->searchField->isEnabled());
    EXPECT_FALSE(w->pulsingTimer->isActive());
    EXPECT_EQ(w->dropGraphic->height(), w->Listbox1->height());
}

TEST_F(LauncherWindowTest, OpenOtherHandsAPackageToTheInstallerTester) {
    const QString package = temp.filePath(QStringLiteral("apps/Setup.pkg"));
    testfiles::writeFile(package, "xar!");
    openWindow* w = showLauncher();
    // Cancelled: nothing changes.
    dialogs.answerOpen({});
    // The dialog's answer is set before the click, as the answer is taken while the click is being
    // handled. An empty answer stands for Cancel.
    w->openOther->click();
    settle();
    EXPECT_TRUE(w->isVisible());
    // Must hold before first() is called, which may not be used on an empty list.
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Open).size(), 1);
    const QString types = dialogs.shownOf(DialogResponder::Shown::Open).first().open.fileTypes;
    for (const char* name : {"Application", "Crateloom 3 Data", "Installer Package", "Disk Image"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(name))) << types.toStdString();
    // The tester's window takes the launcher's place.
    QWidget tester;
    shell::services().installerTester = [this, &tester](const fw::FileRef& chosen) -> QWidget* {
        testedPackages << chosen->nativePath();
        tester.show();
        return &tester;
    };
    dialogs.answerOpen({fw::FileHandle::make(package)});
    QPointer<openWindow> guard(w);
    w->openOther->click();
    settle();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(testedPackages, QStringList{package});
}

TEST_F(LauncherWindowTest, TheToolbarHoldsTheChooserTheSearchFieldAndTheSocialButton) {
    openWindow* w = showLauncher();
    QToolBar* bar = w->openAppWindowToolbar1;
    // Must hold before the actions are fetched by index below.
    ASSERT_EQ(bar->actions().size(), 5);
    EXPECT_EQ(bar->widgetForAction(bar->actions()[0]), w->SegmentedControl1);
    EXPECT_EQ(bar->widgetForAction(bar->actions()[1])->objectName(), QStringLiteral("flexibleSpace"));
    EXPECT_EQ(bar->widgetForAction(bar->actions()[2]), w->searchField);
    EXPECT_EQ(bar->widgetForAction(bar->actions()[3]), w->tbSocialButton);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(w->SegmentedControl1->title(0), QStringLiteral("Recent"));
    EXPECT_EQ(w->SegmentedControl1->title(1), QStringLiteral("Running"));
    EXPECT_EQ(w->searchField->placeholderText(), QStringLiteral("Search"));
    EXPECT_FALSE(w->tbSocialButton->icon().isNull());
    EXPECT_EQ(tillerset::bezelStyle(w->tbSocialButton), 11);
    // The chooser left, the search field and the social button at the right edge.
    const int right = bar->width();
    // The flexible space pushes what follows it to the right. In a bar 600 wide, the chooser
    // starts left of 40, the search field right of 300 and the social button right of 520.
    EXPECT_LT(w->SegmentedControl1->x(), 40);
    EXPECT_GT(w->tbSocialButton->x(), right - 80);
    EXPECT_GT(w->searchField->x(), right / 2);
    bar->grab().save(testsupport::screenshotPath(QStringLiteral("launcher-toolbar")));

    // Without the promotion popover: the message of a missing product address.
    w->tbSocialButton->click();
    // No showSocialMedia is set yet, so the click falls back to this message.
    EXPECT_EQ(dialogs.boxes(), QStringList{QStringLiteral("No product URL specified in halyard2015.productURL")});
    int shown = 0;
    // Set after the window was built, and the next click must find it: the button looks the
    // service up when it is clicked. The null rectangle passes no area of its own along with the
    // control.
    shell::services().showSocialMedia = [&](QWidget* control, const QRect& rect, int edge) {
        EXPECT_EQ(control, w->tbSocialButton);
        EXPECT_TRUE(rect.isNull());
        EXPECT_EQ(edge, 3);
        ++shown;
    };
    w->tbSocialButton->click();
    EXPECT_EQ(shown, 1);
}

TEST_F(LauncherWindowTest, HelpOpensTheLauncherAnchorAndFileCloseClosesTheWindow) {
    openWindow* w = showLauncher();
    w->helpButton->click(); // reaches the help manager, which the test platform lacks
    QPointer<openWindow> guard(w);
    // Runs the menu's command by name, as the menu would. Both an empty result and false fail
    // here; only a handler that answers true passes.
    EXPECT_EQ(docframework::menuHandlers(w).run(QStringLiteral("FileClose")), std::optional<bool>(true));
    settle();
    EXPECT_TRUE(guard.isNull());
    // The next call makes a new window, again in the drop zone.
    openWindow* again = showLauncher();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->mode(), 0);
}

} // namespace

namespace {

// Covers the ways the launcher comes on screen without being asked for directly: after the last
// document closes and at the start of the program.
class LauncherWayInTest : public LauncherFixture {};

// The window manager's close button reaches the window's native window as a
// close event (not as the menu's close): closing the last document so must
// bring the launcher back as Ctrl+W does.
TEST_F(LauncherWayInTest, ClosingTheLastDocumentWithTheWindowManagersButtonShowsTheLauncher) {
    const QString tool = makeApp(QStringLiteral("Tool.app"), QStringLiteral("org.example.tool"));
    ASSERT_TRUE(RecentDocumentList::note(tool));
    openWindow* w = showLauncher();
    chooseSegment(w, 0);
    w->Listbox1->topLevelItem(0)->setSelected(true);
    QPointer<openWindow> first(w);
    w->openButton->click();
    settle();
    ASSERT_TRUE(first.isNull());
    ASSERT_EQ(TWDocumentController::count(), 1);
    QWidget* document = TWDocumentController::documents().first()->window();
    ASSERT_TRUE(document && document->isVisible());
    // A widget has a native window only once it has been created for showing, so this must hold
    // before the event is sent.
    ASSERT_TRUE(document->windowHandle());
    QCloseEvent close;
    // Sent to the native window and not to the widget, because that is where the window manager's
    // request arrives. The event lives on the stack, which is fine for sendEvent, as it returns
    // only after delivery.
    QApplication::sendEvent(document->windowHandle(), &close);
    settle();
    EXPECT_EQ(TWDocumentController::count(), 0);
    openWindow* again = qobject_cast<openWindow*>(ToolWindows::show(ToolWindows::Launcher));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->mode(), 0);
}

// A launch that opens and restores nothing shows the launcher the program registered.
TEST_F(LauncherWayInTest, TheFrameworksLaunchShowsTheLauncher) {
    // Puts the application back to the state before its launch is complete, so that start() goes
    // through a launch again.
    app->completedOpening = false;
    const auto framework = DocumentFramework::start(*app, {nullptr, true});
    settle();
    // Looks among the visible windows instead of asking for the launcher, so the check itself
    // cannot bring it up.
    QWidget* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && qobject_cast<openWindow*>(top))
            shown = top;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Crateloom - Open Application"));
}

// The daily update check of a launch is made once the first window is on
// the screen: it builds the update window and starts the network's threads,
// which the launcher does not wait for.
TEST_F(LauncherWayInTest, TheDailyUpdateCheckComesAfterTheLauncherIsShown) {
    // A last check at 0 is long past, so the daily check is due at this launch.
    Preferences::setDoubleforKey(QStringLiteral("lastUpdateCheck"), 0);
    QList<bool> launcherShownAtCheck;
    shell::services().checkForUpdate = [&](bool silent) {
        EXPECT_TRUE(silent);
        openWindow* w = launcher::openWindow();
        // Records what was on screen at the moment of the check. The list thus holds both how many
        // checks were made and whether the launcher was visible at each.
        launcherShownAtCheck << (w && w->isVisible());
    };
    app->completedOpening = false;
    const auto framework = DocumentFramework::start(*app, {nullptr, true});
    // Still empty when start() returns: the check waits for the event loop, which settle() then
    // runs.
    EXPECT_TRUE(launcherShownAtCheck.isEmpty());
    settle();
    // Exactly one entry, and a true one: a second check or one made too early would fail. The time
    // of the check must have been stored as well, or the next launch would find it due again.
    EXPECT_EQ(launcherShownAtCheck, QList<bool>{true});
    EXPECT_GT(Preferences::doubleForKey(QStringLiteral("lastUpdateCheck")), 0);
}

// The program's style, as the program sets it before anything is made.
class FirstWindowTest : public LauncherFixture {
protected:
    // The style's name is read before deferStandardIcons changes the style, and from the base
    // style when a proxy wraps it, as setStyle can make a style only from a name it knows. The
    // base SetUp comes last so that whatever it makes already has the new style.
    void SetUp() override {
        const QStyle* style = QApplication::style();
        if (const auto* proxy = qobject_cast<const QProxyStyle*>(style))
            style = proxy->baseStyle();
        styleName = style->name();
        shell::deferStandardIcons();
        LauncherFixture::SetUp();
    }
    // The reverse order of SetUp: the base fixture finishes first, and then the earlier style is
    // put back for the tests that follow.
    void TearDown() override {
        LauncherFixture::TearDown();
        QApplication::setStyle(styleName);
    }
    // Whether one of Qt's image-format plug-ins is in the process.
    static bool imagePlugInLoaded() {
        // Linux lists the files mapped into the process here, loaded libraries among them, and
        // Qt's picture plug-ins lie in a folder named imageformats. If the list cannot be opened,
        // the answer is false.
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
    }
    QString styleName;
};

// The launch shows the first window without Qt's image-format plug-ins
// (some thirty libraries): its standard icons wait to be drawn and its
// pictures are PNG files, which Qt reads itself. Drawn, the drop zone shows
// its picture; opened with its key, the Help menu shows its items' pictures.
// In a process of its own, which no earlier test made load the plug-ins.
TEST_F(FirstWindowTest, TheLaunchShowsTheLauncherWithoutImagePlugInsAndItsPicturesWhenDrawn) {
    // In this style the test program is started anew for the statement below. The faster style
    // only forks, and the child would inherit whatever plug-ins earlier tests had loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto fail = [](const char* why) {
                // Checks in the child cannot report to the parent through the usual macros. The
                // reason goes to stderr and the exit code carries the result: 1 for a failure, 0
                // at the end of the block.
                std::fprintf(stderr, "%s\n", why);
                // Leaves at once, without destructors or exit handlers, so tearing down a
                // half-started program cannot change the code.
                std::_Exit(1);
            };
            if (imagePlugInLoaded())
                fail("an image-format plug-in was loaded before the launch");
            app->completedOpening = false;
            const auto framework = DocumentFramework::start(*app, {nullptr, true});
            openWindow* w = launcher::openWindow();
            if (!w || !w->isVisible())
                fail("the launch showed no launcher");
            if (imagePlugInLoaded())
                fail("the launch loaded an image-format plug-in before the launcher was drawn");
            if (!QTest::qWaitForWindowExposed(w))
                fail("the launcher was not exposed");
            const QImage shown = w->grab().toImage();
            const QPoint inside = w->dropGraphic->mapTo(w, QPoint(20, 20));
            if (shown.pixelColor(inside) == w->palette().color(QPalette::Window))
                fail("the drop zone shows no picture");
            // The Help menu, opened from the keyboard, with its pictures.
            w->activateWindow();
            QTest::keyClick(w, Qt::Key_H, Qt::AltModifier);
            settle();
            QMenu* help = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!help || help->objectName() != QLatin1String("HelpMenu"))
                fail("Alt+H opened no Help menu");
            int pictured = 0;
            for (QAction* item : help->actions())
                pictured += item->icon().isNull() ? 0 : 1;
            if (pictured < 2)
                fail("the Help menu's items show no pictures");
            const QImage menu = help->grab().toImage();
            help->close();
            if (imagePlugInLoaded())
                fail("drawing the launcher's PNG pictures loaded an image-format plug-in");
            // Saving the pictures (a PNG writer of Qt's own) comes last.
            shoot(w, QStringLiteral("first-window"));
            menu.save(testsupport::screenshotPath(QStringLiteral("launcher-first-window-help-menu")));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

class LauncherRecentInputTest : public LauncherFixture {
protected:
    // The tests write the recent list's file here directly, not through RecentDocumentList::note,
    // to give it contents of their own choosing.
    QString listFile() const { return temp.filePath(QStringLiteral("state/com.crateloom.Crateloom/RecentDocuments.json")); }
};

TEST_F(LauncherRecentInputTest, DamagedOrHostileRecentListsGiveRowsWithoutReadingTheEntries) {
    const QString fifo = temp.filePath(QStringLiteral("apps/Pipe.app"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = temp.filePath(QStringLiteral("apps/Dangling.app"));
    ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("apps/nowhere")), dangling));
    const QString loop = temp.filePath(QStringLiteral("apps/Loop.app"));
    ASSERT_TRUE(QFile::link(loop, loop));
    // Entries that are harmful or useless to open: a pipe that blocks, a device that never ends,
    // links that lead nowhere, a missing file, and names with a line break and quotes. Each must
    // still give a row, made from its name.
    const QStringList entries = {fifo, QStringLiteral("/dev/zero"), dangling, loop,
                                 temp.filePath(QStringLiteral("apps/Missing.app")),
                                 temp.filePath(QStringLiteral("apps/New\nLine.app")),
                                 temp.filePath(QStringLiteral("apps/\"Quoted\" 'one'.app"))};
    QByteArray json = "[";
    // Lets Qt do the escaping of the line break and the quotes. A one-element array is written as
    // ["..."], mid(1) and chopped(1) take the brackets off, and the quoted string is joined on
    // with a comma. The comma after the last entry is cut off below.
    for (const QString& e : entries)
        json += QJsonDocument(QJsonArray{e}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + ",";
    json.chop(1);
    json += "]";
    // A rows value of 0 or more is the exact count expected. With -1 the content may give one row
    // or none, and the test asks only that there is no more than one.
    const struct {
        const char* what;
        QByteArray content;
        int rows;
    } cases[] = {
        {"hostile entries", json, int(entries.size())},
        {"damaged", QByteArray("[\"/x/A.app\", "), 0},
        {"empty", QByteArray(), 0},
        {"not a list", QByteArray("{\"a\": 1}"), 0},
        {"invalid UTF-8", QByteArray("[\"/x/\xff\xfe.app\"]"), -1},
        {"10 MB", "[\"" + QByteArray(10 * 1024 * 1024, 'a') + "\"]", -1},
    };
    for (const auto& c : cases) {
        // Written before the launcher is shown, as the list is read for the window made in this
        // pass.
        testfiles::writeFile(listFile(), c.content);
        openWindow* w = showLauncher();
        QElapsedTimer timer;
        timer.start();
        // This is the step being timed: choosing the segment reads the file and fills the rows.
        chooseSegment(w, 0);
        EXPECT_LT(timer.elapsed(), 10000) << c.what;
        if (c.rows >= 0)
            EXPECT_EQ(w->Listbox1->topLevelItemCount(), c.rows) << c.what;
        else
            EXPECT_LE(w->Listbox1->topLevelItemCount(), 1) << c.what;
        // True for the first case alone, whose 7 rows differ from the 0 and -1 of the others. Its
        // first row must be the pipe, so the order of the file is kept.
        if (c.rows == int(entries.size())) {
            EXPECT_EQ(rowNames(w).first(), QStringLiteral("Pipe"));
            EXPECT_EQ(w->Listbox1->file(0)->nativePath(), fifo);
        }
        // The launcher is a single window, so it has to be closed and destroyed before the next
        // pass. Otherwise showLauncher would find the old one with its list already chosen.
        w->close();
        settle();
    }
    // The launcher only reads: the list file is as it was written.
    QFile f(listFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Case 5 was the last one written: 10 * 1024 * 1024 letters and four characters around them,
    // 10,485,764 bytes. A launcher that had written back a shortened or repaired list would change
    // that size.
    EXPECT_EQ(f.size(), cases[5].content.size());
}

} // namespace
