// The run window's results painted through its own handlers: groups with
// icons and summaries, item rows with dimmed folders, loose rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "controls/groupListBox.h"
#include "support/Screenshots.h"
#include "wraprun/RunContext.h"
#include "wraprun/wrappingWindow.h"

TEST(RunResultsPainting, GroupsItemsAndLooseRows) {
    wrappingWindow::Window window;
    window.notificationReceived(RunContext::kSuccessRow, fw::Variant("Signature verified"));
    window.notificationReceived(RunContext::kPotentialIssue, fw::Variant("/Contents/Frameworks/F.framework/Versions/A/F"));
    window.notificationReceived(RunContext::kPotentialIssue,
                                fw::Variant(QString("A finding whose text is longer than the row can show, ") +
                                            QString(300, QLatin1Char('x'))));
    window.notificationReceived(RunContext::kAutoFix, fw::Variant("Added NSHighResolutionCapable"));
    window.notificationReceived(RunContext::kCriticalError, fw::Variant("<b>not bold</b> <img src=\"/dev/zero\">"));
    window.resize(560, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    groupListBox* notices = window.notices();
    ASSERT_FALSE(notices->isHidden());
    EXPECT_EQ(notices->group(wrappingWindow::kPotentialIssues())->summary, "2 Issues");
    window.grab().save(testsupport::screenshotPath("wrappingWindow_results"));
    // The long row keeps its whole text, as plain text, for its help tag.
    QTreeWidgetItem* issues = nullptr;
    for (int i = 0; i < notices->topLevelItemCount(); ++i)
        if (notices->topLevelItem(i)->text(0) == wrappingWindow::kPotentialIssues())
            issues = notices->topLevelItem(i);
    ASSERT_NE(issues, nullptr);
    ASSERT_EQ(issues->childCount(), 2);
    EXPECT_TRUE(issues->child(1)->toolTip(0).contains("longer than the row"));
    EXPECT_TRUE(issues->child(0)->toolTip(0).isEmpty());
}
