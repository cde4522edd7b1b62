// The grouped list and the grouped-message dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "controls/groupListBox.h"
#include "controls/multiErrorDialog.h"
#include "macos/Workspace.h"
#include "nativeui/ImageWell.h"
#include "support/Screenshots.h"
#include "support/RecordingDesktop.h"

namespace {

// Reads the rows that exist in the tree, not the items the group stores. For a collapsed group the
// two differ, and the tests below rely on that.
QStringList texts(const QTreeWidgetItem* row) {
    QStringList out;
    for (int i = 0; i < row->childCount(); ++i)
        out << row->child(i)->text(0);
    return out;
}

// The exposed flag is set before the group is handed to a list, since addGroup goes by it when it
// decides whether to open the new row.
listboxGroupRef makeGroup(const QString& heading, bool exposed) {
    auto group = std::make_shared<listboxGroup>(heading);
    group->exposed = exposed;
    return group;
}

using testsupport::RecordingDesktop;

} // namespace

TEST(groupListBox, ItemsLandAtTheEndOfTheirGroupAndCollapsedGroupsOnlyKeepThem) {
    groupListBox list;
    QSignalSpy summaries(&list, &groupListBox::updateGroupSummary);
    QSignalSpy added(&list, &groupListBox::groupAdded);
    QSignalSpy items(&list, &groupListBox::itemAdded);
    QSignalSpy exposes(&list, &groupListBox::groupExposeChanged);
    list.addGroup(makeGroup("Issues", true));
    QTreeWidgetItem* issues = list.topLevelItem(0);
    EXPECT_TRUE(issues->isExpanded());
    EXPECT_EQ(issues->childCount(), 0);
    EXPECT_EQ(added.count(), 1);
    list.addNonGroupItem("loose", groupListBox::noteIcon(), QVariant("loose tag"));
    list.addGroup(makeGroup("Fixes", false));
    // The heading differs from the first group's in case only. Both rows stay, and lookups by that
    // heading have to find the upper one.
    list.addGroup(makeGroup("issues", true)); // a second of the same heading
    QTreeWidgetItem* fixes = list.topLevelItem(2);

    EXPECT_TRUE(list.additemToGroup("ISSUES", "first", {}, QVariant(1)));
    EXPECT_TRUE(list.additemToGroup("issues", "second"));
    // An unknown heading is refused with false: no group is made for it, and no itemAdded is
    // raised, which is why two signals are counted below and not three.
    EXPECT_FALSE(list.additemToGroup("none", "lost"));
    EXPECT_EQ(texts(issues), (QStringList{"first", "second"}));
    EXPECT_EQ(list.topLevelItem(3)->childCount(), 0); // always the upper one
    EXPECT_EQ(list.topLevelItem(1)->text(0), "loose");
    EXPECT_EQ(items.count(), 2);

    // A collapsed group keeps its items and shows them, in order, when opened.
    items.clear();
    // The call succeeds although no row appears: the item goes into the group, and itemAdded is
    // raised only for rows that are really made.
    EXPECT_TRUE(list.additemToGroup("Fixes", "a"));
    EXPECT_EQ(fixes->childCount(), 0);
    EXPECT_EQ(items.count(), 0);
    fixes->setExpanded(true);
    EXPECT_EQ(texts(fixes), QStringList{"a"});
    fixes->setExpanded(false);
    EXPECT_FALSE(list.group("fixes")->exposed);
    // Both arrive while the group is closed and "a" has already been shown once. Opening has to
    // rebuild the rows from the stored items, so that "a" is neither lost nor doubled.
    list.additemToGroup("Fixes", "b");
    list.additemToGroup("Fixes", "c");
    fixes->setExpanded(true);
    EXPECT_EQ(texts(fixes), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(exposes.count(), 5); // two groups opened when added, then three times by hand
    EXPECT_EQ(summaries.count(), 5);

    // Tags: items, loose rows.
    auto group = list.group("Issues");
    EXPECT_EQ(group->itemTag(0), QVariant(1));
    EXPECT_FALSE(group->itemTag(1).isValid());
    // With a second argument itemTag sets the tag, and an invalid QVariant takes it away again.
    group->itemTag(0, QVariant());
    EXPECT_FALSE(group->itemTag(0).isValid());
    EXPECT_EQ(altRowListBox::cellTag(list.topLevelItem(1), 0), QVariant("loose tag"));
    // A row leads back to its item, whose index is its place within the group: "second" has 1.
    EXPECT_EQ(groupListBox::itemOf(issues->child(1))->index, 1);
}

TEST(groupListBox, ACopySharesTheGroupsAndRaisesNothing) {
    groupListBox source;
    source.addGroup(makeGroup("Errors", true));
    for (const char* t : {"one", "two", "three"})
        source.additemToGroup("Errors", t);
    source.addNonGroupItem("done", groupListBox::noteIcon(), QVariant("tag"));
    groupListBox copy;
    // The spies are attached before copyFrom, so a signal raised during the copying would be
    // counted.
    QSignalSpy added(&copy, &groupListBox::groupAdded);
    QSignalSpy items(&copy, &groupListBox::itemAdded);
    QSignalSpy exposes(&copy, &groupListBox::groupExposeChanged);
    copy.copyFrom(source);
    ASSERT_EQ(copy.topLevelItemCount(), 2);
    QTreeWidgetItem* errors = copy.topLevelItem(0);
    EXPECT_TRUE(errors->isExpanded());
    EXPECT_EQ(texts(errors), (QStringList{"one", "two", "three"}));
    // This compares handles, not contents: both lists hold the same group object, so a change to
    // its items is a change for both.
    EXPECT_EQ(copy.group("errors"), source.group("Errors"));
    EXPECT_EQ(copy.topLevelItem(1)->text(0), "done");
    // A loose row comes over with its text but without its tag, unlike grouped items, whose tags
    // live in the shared group.
    EXPECT_FALSE(altRowListBox::cellTag(copy.topLevelItem(1), 0).isValid());
    // Counts cannot be negative, so a sum of 0 means that none of the three signals was raised.
    EXPECT_EQ(added.count() + items.count() + exposes.count(), 0);
    // Collapsing and expanding the copy makes the rows again, once each.
    errors->setExpanded(false);
    errors->setExpanded(true);
    EXPECT_EQ(texts(errors), (QStringList{"one", "two", "three"}));
}

TEST(multiErrorDialog, DeclaredGroupsAppearWithTheirFirstItem) {
    multiErrorDialog dialog(QStringLiteral("test.groups"));
    // Declaring only remembers the heading, the flag and the icon. "Imported" gets no item in this
    // test, so it never becomes a row and the count stays at one group.
    dialog.declareGroup("Imported", false, groupListBox::noteIcon());
    dialog.declareGroup("Errors", true, groupListBox::stopIcon());
    // An item for a heading that was not declared is dropped without a row, so a misspelt heading
    // loses its message silently.
    dialog.addItemToGroup("never declared", "lost");
    EXPECT_EQ(dialog.glb()->topLevelItemCount(), 0);
    EXPECT_FALSE(dialog.hasGroup("Errors"));
    dialog.addItemToGroup("ERRORS", "first");
    EXPECT_TRUE(dialog.hasGroup("Errors"));
    dialog.addItemToGroup("errors", "second");
    EXPECT_EQ(dialog.glb()->groupCount(), 1);
    EXPECT_TRUE(dialog.glb()->topLevelItem(0)->isExpanded());
    EXPECT_EQ(dialog.itemsOf("Errors"), (QStringList{"first", "second"}));
    EXPECT_EQ(dialog.subMessage(), "Please check the errors below before trying again.");
    EXPECT_EQ(dialog.size(), QSize(420, 228));
    EXPECT_EQ(dialog.minimumSize(), QSize(400, 200));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(multiErrorDialog, AMessageOfThreeLinesPushesTheRestDown) {
    multiErrorDialog dialog(QStringLiteral("test.layout"));
    dialog.setMessage("one");
    // The height is read without showing the dialog, so setMessage itself has to lay out the
    // labels anew.
    const int oneLine = dialog.messageLabel()->height();
    dialog.setMessage("A first line of the message\nA second line of it\nAnd a third line");
    const QFontMetrics metrics(dialog.messageLabel()->font());
    EXPECT_GE(dialog.messageLabel()->height(), 3 * metrics.lineSpacing());
    EXPECT_GT(dialog.messageLabel()->height(), oneLine);
    const QRect message = dialog.messageLabel()->geometry();
    const QRect sub = dialog.subMessageLabel()->geometry();
    // The lower label starts 2 pixels inside the upper one: with a message at 20 that is 60 high,
    // it begins at 78. The list then follows 14 pixels below the lower label.
    EXPECT_EQ(sub.top(), message.top() + message.height() - 2);
    EXPECT_EQ(dialog.glb()->geometry().top(), sub.top() + sub.height() + 14);
    // The list fills the window down to the bar of the Close button.
    EXPECT_LT(dialog.glb()->geometry().bottom(), dialog.closeButton()->geometry().top());
    // Together with the check before it, this leaves the list's lower edge at most 12 pixels above
    // the button: it neither covers the button nor leaves a hole.
    EXPECT_GE(dialog.glb()->geometry().bottom(), dialog.closeButton()->geometry().top() - 12);
    EXPECT_TRUE(dialog.rect().contains(dialog.closeButton()->geometry()));
    dialog.setSubMessage("Some errors occured while importing");
    dialog.setIcon(0);
    dialog.declareGroup("Errors", true, groupListBox::stopIcon());
    dialog.addItemToGroup("Errors", "Unable to read settings");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.grab().save(testsupport::screenshotPath("multiErrorDialog_threeLines"));
}

TEST(multiErrorDialog, ReportsLookAsTheImportMakesThem) {
    struct Report {
        const char* name;
        bool complete;
    };
    for (const Report& r : {Report{"multiErrorDialog_importComplete", true}, Report{"multiErrorDialog_importIncomplete", false}}) {
        auto* dialog = new multiErrorDialog(QStringLiteral("crateloomDocument.importv2Settings"));
        dialog->setWindowTitle("Import Report");
        dialog->declareGroup("Imported", false, groupListBox::noteIcon());
        dialog->declareGroup("Errors", true, groupListBox::stopIcon());
        dialog->declareGroup("Requires additional steps", true, groupListBox::cautionIcon());
        // Connected before the first item is added, so that no update is missed. The handler
        // writes the number of items into the group as its summary.
        auto summary = [&](listboxGroup* g) { g->summary = QString::number(g->item.size()); };
        QObject::connect(dialog->glb(), &groupListBox::updateGroupSummary, summary);
        for (const char* line : {"Application Icon file.", "Code signing settings.", "Packaging settings."})
            dialog->addItemToGroup("Imported", line);
        dialog->addItemToGroup("Requires additional steps", "/Users/someone/Projects/App/Help/English.lproj/index.html");
        if (!r.complete) {
            dialog->addItemToGroup("Errors", "Failed to import the old icon file.");
            dialog->addItemToGroup("Errors", QString("A very long line that says what went wrong in far more words than "
                                                    "the row can hold, <b>with markup</b> and\na line break"));
        }
        // A declared group counts as present only once it has an item, so this question is enough
        // to tell a failed import from a good one.
        if (dialog->hasGroup("Errors")) {
            dialog->setIcon(0);
            dialog->setMessage("Import Incomplete");
            dialog->setSubMessage("Some errors occured while importing");
        } else {
            dialog->setMessage("Import Complete");
            dialog->setSubMessage("Importing went a-ok");
            dialog->setIcon(1);
        }
        EXPECT_EQ(dialog->icon(), r.complete ? 1 : 0);
        // Only the incomplete report is held to having a picture; for the complete one the
        // condition is true in any case.
        EXPECT_TRUE(dialog->appIcon()->image().has_value() || r.complete);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        dialog->grab().save(testsupport::screenshotPath(r.name));
        // Groups stand in the order of their first items, not of their declaration. Errors was
        // declared second but filled last, after "Requires additional steps", and is therefore
        // found at index 2.
        if (!r.complete) {
            // The long row shows on one line and keeps its whole text as its help tag.
            QTreeWidgetItem* errors = dialog->glb()->topLevelItem(2);
            ASSERT_EQ(errors->childCount(), 2);
            EXPECT_TRUE(errors->child(1)->toolTip(0).contains("with markup"));
            // The text must be escaped in the help tag, because Qt would otherwise take the b tags
            // for markup and show bold text in place of what was written.
            EXPECT_TRUE(errors->child(1)->toolTip(0).contains("&lt;b&gt;"));
        }
        dialog->close();
    }
}

TEST(multiErrorDialog, DoubleClickRevealsAFileTagAndLockOpenKeepsTheWindow) {
    // Stands in for the desktop and records what would be revealed, so it has to exist before the
    // double click.
    RecordingDesktop desktop;
    QTemporaryDir dir;
    const fw::FileRef file = fw::FileHandle::make(dir.filePath("settings.plist"));
    auto* dialog = new multiErrorDialog(QStringLiteral("test.reveal"));
    QPointer<multiErrorDialog> alive(dialog);
    dialog->declareGroup("Imported", true);
    dialog->addItemToGroup("Imported", "with a file", {}, QVariant::fromValue(file));
    // The loose row carries the same file tag as the grouped one, so the different outcome below
    // can only come from its having no group.
    dialog->glb()->addNonGroupItem("loose", {}, QVariant::fromValue(file));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    groupListBox* list = dialog->glb();
    QTreeWidgetItem* item = list->topLevelItem(0)->child(0);
    list->setCurrentItem(item);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    // An ASSERT, because the next line takes the first element and must not run on an empty list.
    ASSERT_EQ(desktop.shownItems().size(), 1);
    EXPECT_EQ(desktop.shownItems().first().toLocalFile(), file->nativePath());
    // A loose row is no group's: nothing happens.
    QTreeWidgetItem* loose = list->topLevelItem(1);
    list->setCurrentItem(loose);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(loose).center());
    EXPECT_EQ(desktop.shownItems().size(), 1);

    dialog->lockOpen = true;
    dialog->close();
    // Runs any deletion that close may have scheduled, so that alive would turn null here if
    // lockOpen had not held the dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(alive);
    EXPECT_TRUE(dialog->isVisible());
    // Unlocked again, since the dialog refuses to close while the flag is set and would stay open
    // during later tests.
    dialog->lockOpen = false;
    dialog->close();
}
