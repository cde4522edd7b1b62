// The General pane's Destination row: its "Other Folder..." button asks for
// the folder by the row's name.
#include <QPushButton>
#include <QTest>

#include "controls/TWBookmarkWell.h"
#include "editor/EditorFixture.h"
#include "panes/GeneralPaneRegistration.h"

namespace {

// Clicks the row's folder button in a shown editor window and inspects the request that the
// fixture's dialog responder recorded: its title, its prompt and the window it belongs to. The
// responder answers in the user's place, so no real chooser waits for input.
class GeneralPaneDestination : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerGeneralPane();
    }
};

TEST_F(GeneralPaneDestination, TheFolderChooserSaysWhatItIsFor) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QPushButton* other = w->wrapToLocation()->chooseButton();
    ASSERT_TRUE(other && other->isVisible());
    // The answer is queued before the click, because the click itself asks for the folder; null
    // plays a cancelled chooser.
    dialogs.answerFolder(nullptr);
    QTest::mouseClick(other, Qt::LeftButton);
    const auto asked = dialogs.shownOf(DialogResponder::Shown::Folder);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front().folder.title, QStringLiteral("Destination"));
    EXPECT_EQ(asked.front().folder.prompt, QStringLiteral("Choose"));
    EXPECT_EQ(asked.front().folder.sheetParent, w);
    EXPECT_EQ(doc->customWrapToLocation(), nullptr); // cancelled: nothing chosen
}

} // namespace
