// The Wrap button of the editor with a destination that can't be used: the
// folder chooser says what it is for and names the folder the user chose.
#include <QApplication>
#include <QElapsedTimer>

#include "editor/scriptEditorToolbar.h"
#include "editor/scriptEditorWindow.h"
#include "macos/VolumeInfo.h"
#include "services/TWBookmark.h"
#include "shell/ShellFixture.h"
#include "support/EditorStandIns.h"
#include "support/SignableMachO.h"
#include "wraprun/wrappingWindow.h"

namespace {

class EditorRunDestination : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        wrappingWindow::registerRunWindow();
        testsupport::registerEditorStandIns();
        editor::registerEditorWindow();
    }
    void TearDown() override {
        // The probes belong to the process, not to the test. Without this reset the lambda set
        // below would go on answering for later tests.
        macos::volumeProbes() = {};
        ShellFixture::TearDown();
    }
};

TEST_F(EditorRunDestination, ALockedWrapToLocationIsNamedAndAnotherIsAskedFor) {
    fixtures::AppSpec spec;
    spec.name = QStringLiteral("Tool");
    spec.identifier = QStringLiteral("com.example.destination");
    const QString path = fixtures::writeSignableApp(temp.filePath(QStringLiteral("apps")), spec);
    auto doc = openDocument(path);
    ASSERT_TRUE(doc);
    auto* w = qobject_cast<scriptEditorWindow*>(doc->window());
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The location was chosen, then locked: its child "Tool wrapped" is not made yet.
    const QString chosen = temp.filePath(QStringLiteral("Releases"));
    QDir().mkpath(chosen);
    doc->setCustomWrapToLocation(std::make_shared<TWBookmark>(fw::FileHandle::make(chosen), 0));
    // The match is on the whole path, so only ".../Releases" counts as locked. A path below it,
    // such as ".../Releases/Tool wrapped", answers false.
    macos::volumeProbes().locked = [chosen](const QString& item) { return item == chosen; };
    // A null answer cancels the chooser. It is set before the click, so that it is ready whenever
    // the question comes.
    dialogs.answerFolder(nullptr);

    QTest::mouseClick(w->myToolbar()->widgetOf(w->myToolbar()->wrap), Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    // The question may come after the click has returned, so events are run until it is recorded.
    // After ten seconds the loop gives up and the next assertion fails instead of the test
    // hanging.
    while (dialogs.shownOf(DialogResponder::Shown::Folder).isEmpty() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(dialogs.shownOf(DialogResponder::Shown::Folder).size(), 1);
    const docframework::FolderDialogRequest asked = dialogs.shownOf(DialogResponder::Shown::Folder).front().folder;
    EXPECT_EQ(asked.title, QStringLiteral("Choose a different location"));
    EXPECT_EQ(asked.prompt, QStringLiteral("Choose"));
    EXPECT_EQ(asked.message, QStringLiteral("Unable to wrap in folder \"Releases\". The folder or the disk is locked. "
                                            "Choose a different location."));
    EXPECT_EQ(asked.sheetParent, w);
    // Cancelled: no run.
    QApplication::processEvents();
    // Other top-level widgets cast to null and pass, so only a visible run window fails here.
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<wrappingWindow::Window*>(top) && top->isVisible());
}

} // namespace
