// The grouped list, the grouped-message dialog and the banner queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <thread>

#include "controls/blackNotification.h"
#include "controls/groupListBox.h"
#include "controls/multiErrorDialog.h"
#include "support/Screenshots.h"

// Checks three controls through their public calls: a list of named groups and plain rows, a
// dialog that fills such a list, and a queue of banners. The list raises updateGroupSummary when
// an item is added, and the handler here writes the summary text itself, which the copy must then
// carry over. The dialog keeps declared groups out of its list until they get an item. The banners
// are posted from a second thread and collected by running the event loop.
TEST(groupListBox, GroupsMatchIgnoringCaseAndCopyKeepsRowsAndExpansion) {
    groupListBox list;
    int summaries = 0;
    QObject::connect(&list, &groupListBox::updateGroupSummary, [&](listboxGroup* g) {
        ++summaries;
        g->summary = QString::number(g->item.size());
    });
    auto open = std::make_shared<listboxGroup>("Open");
    open->exposed = true;
    list.addGroup(open);
    list.addNonGroupItem("plain");
    list.addGroup(std::make_shared<listboxGroup>("Shut"));
    EXPECT_TRUE(list.hasGroup("OPEN"));
    EXPECT_TRUE(list.additemToGroup("open", "one"));
    EXPECT_TRUE(list.additemToGroup("Shut", "two"));
    EXPECT_FALSE(list.additemToGroup("none", "lost"));
    // Two items were accepted, so the handler ran twice; the refused add to "none" raised nothing.
    EXPECT_EQ(summaries, 2);
    // Groups stay ahead of the plain rows.
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(list.topLevelItem(2)->text(0), "plain");

    groupListBox copy;
    copy.copyFrom(list);
    ASSERT_EQ(copy.topLevelItemCount(), 3);
    EXPECT_TRUE(copy.topLevelItem(0)->isExpanded());
    EXPECT_FALSE(copy.topLevelItem(1)->isExpanded());
    EXPECT_EQ(copy.group("open")->item.size(), 1u);
    EXPECT_EQ(copy.group("open")->summary, "1");
    EXPECT_EQ(copy.topLevelItem(2)->text(0), "plain");
}

TEST(multiErrorDialog, GroupsAppearWithTheirFirstLineOnly) {
    multiErrorDialog dialog(QString{});
    dialog.setMessage("Wrapping completed in 2 seconds");
    dialog.setSubMessage("Two findings");
    dialog.declareGroup("Issues", true, groupListBox::cautionIcon());
    dialog.declareGroup("Unused", true);
    dialog.addItemToGroup("never declared", "lost");
    // Two groups are declared by now and the item for an undeclared one is dropped, so the count
    // stays at 0 until a declared group gets its first line.
    EXPECT_EQ(dialog.glb()->groupCount(), 0);
    dialog.addItemToGroup("ISSUES", "first");
    dialog.addItemToGroup("issues", "second");
    EXPECT_EQ(dialog.glb()->groupCount(), 1);
    EXPECT_EQ(dialog.glb()->group("Issues")->item.size(), 2u);
    dialog.show();
    dialog.grab().save(testsupport::screenshotPath("multiErrorDialog"));
}

TEST(blackNotification, BannersPostedFromAWorkerShowInOrder) {
    blackNotification::displayTime() = 50;
    std::thread worker([] {
        blackNotification::post("App", "Wrapped Up");
        blackNotification::post("App", "Verified");
    });
    worker.join();
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    // The limit of 5000 ms turns a stuck queue into a failed comparison instead of a hang. A
    // banner stays current over many turns, so its subtitle is noted once, when it differs from
    // the last one seen; this needs neighbouring banners to have different subtitles.
    while (seen.size() < 2 && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (auto* b = blackNotification::current(); b && (seen.isEmpty() || seen.back() != b->subTitle())) {
            if (seen.isEmpty())
                b->grab().save(testsupport::screenshotPath("blackNotification"));
            seen << b->subTitle();
        }
    }
    EXPECT_EQ(seen, (QStringList{"Wrapped Up", "Verified"}));
}
