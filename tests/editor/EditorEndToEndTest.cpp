// The editor window in the program: registered as the program's start-up
// registers it, reached through the shared menu bar, saved and reopened,
// exporting and resetting its settings, and starting the real run window.
#include <QApplication>
#include <QDirIterator>
#include <QProcess>

#include "controls/SmallControls.h"
#include "document/codeSigningSettings.h"
#include "editor/scriptEditorToolbar.h"
#include "editor/scriptEditorWindow.h"
#include "nativeui/NSAnimationContext.h"
#include "shell/ShellFixture.h"
#include "macos/Workspace.h"
#include "shell/mainMenuBar.h"
#include "support/EditorStandIns.h"
#include "support/SignableMachO.h"
#include "support/WrapJob.h"
#include "support/Screenshots.h"
#include "wraprun/wrappingWindow.h"

namespace {

// Adds the run window and the editor window to ShellFixture and replaces the desktop calls with
// recorders. That replacement is global state, so SetUp and TearDown have to stay a pair.
class EditorInTheProgram : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        wrappingWindow::registerRunWindow();
        testsupport::registerEditorStandIns();
        editor::registerEditorWindow();
        // The file manager and the opener are recorded, never started.
        macos::WorkspaceDesktop desktop;
        // Both recorders report success and append to the same list, so shown doesn't tell whether
        // an item was revealed in its folder or opened.
        desktop.showItems = [this](const QList<QUrl>& items) {
            shown << items;
            return true;
        };
        desktop.openUrl = [this](const QUrl& url) {
            shown << url;
            return true;
        };
        desktop.startProgram = [](const QString&, const QStringList&) { return true; };
        macos::setWorkspaceDesktop(desktop);
    }
    void TearDown() override {
        // The recorders capture this, so they must be replaced before the fixture is destroyed.
        macos::setWorkspaceDesktop(macos::WorkspaceDesktop{});
        ShellFixture::TearDown();
    }
    QList<QUrl> shown;
    // Gives null when there is no document, when its window is of another type, or when the window
    // doesn't become active in time, so callers assert on the result. The wait matters because
    // commands triggered on the shared menu bar are meant for the window in front.
    scriptEditorWindow* showEditor(const std::shared_ptr<crateloomDocument>& doc) {
        auto* w = doc ? qobject_cast<scriptEditorWindow*>(doc->window()) : nullptr;
        if (!w)
            return nullptr;
        w->show();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w))
            return nullptr;
        return w;
    }
    // bsdtar reads zip archives too. If it can't be started the output is empty, so a check that a
    // name is listed fails instead of passing by accident.
    static QString listing(const QString& archive) {
        QProcess tar;
        tar.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), archive});
        tar.waitForFinished(30000);
        return QString::fromUtf8(tar.readAllStandardOutput());
    }
};

TEST_F(EditorInTheProgram, OpensSwitchesThroughTheMenuBarAndReopensOnThePaneLastShown) {
    const QString path = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.endtoend"));
    auto doc = openDocument(path);
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = showEditor(doc);
    ASSERT_TRUE(w) << "the application opens in the editor window";

    QAction* info = mainMenuBar::item(QStringLiteral("ViewInfo"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->shortcut(), QKeySequence(QStringLiteral("Ctrl+4")));
    info->trigger();
    EXPECT_EQ(w->currentPane(), globalENums::Info);
    EXPECT_EQ(w->myToolbar()->pushedItem(), w->myToolbar()->plist);

    // The View menu as the enabling step leaves it.
    QMenu* view = mainMenuBar::item(QStringLiteral("ViewMenu"))->menu();
    ASSERT_TRUE(view);
    // The signal is emitted by hand so that the enabling step runs and its results can be read
    // before the menu is really on screen.
    emit view->aboutToShow();
    EXPECT_TRUE(mainMenuBar::item(QStringLiteral("ViewWrappedApplication"))->isVisible());
    EXPECT_FALSE(mainMenuBar::item(QStringLiteral("ViewPreviewIcononDock"))->isEnabled());
    view->popup(w->mapToGlobal(QPoint(60, 0)));
    QCoreApplication::processEvents();
    view->grab().save(testsupport::screenshotPath(QStringLiteral("editor-view-menu")));
    view->hide();

    ASSERT_TRUE(doc->Save());
    w->close();
    // Deferred deletions wait for control to return to the event loop, which doesn't happen
    // between these lines, so they are carried out here before the test drops its own reference.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    doc.reset();
    // With no document left open, the next opening has to read what was saved instead of finding
    // the old object.
    ASSERT_TRUE(TWDocumentController::documents().isEmpty());

    auto again = openDocument(path);
    scriptEditorWindow* reopened = showEditor(again);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->currentPane(), globalENums::Info);
    EXPECT_FALSE(reopened->animShot()->isVisible()) << "shown without animation";
    // Going back to the saved pane must not count as an edit.
    EXPECT_EQ(again->status(), TWDocument::statusHasData);
}

TEST_F(EditorInTheProgram, ExportsZipsTheSettingsAndResetTrashesThemAndReopens) {
    const QString path = makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.reset"));
    auto doc = openDocument(path);
    scriptEditorWindow* w = showEditor(doc);
    ASSERT_TRUE(w);
    // Saving first puts the settings on disk, so there is something to export and, further down,
    // something to move to the Trash.
    ASSERT_TRUE(doc->Save());

    const QString archive = temp.filePath(QStringLiteral("export.crateloomData"));
    // The answer is queued before the command is triggered, because the save dialog asks for it
    // while the command runs.
    dialogs.answerSave(fw::FileHandle::make(archive));
    mainMenuBar::item(QStringLiteral("FileExport"))->trigger();
    ASSERT_TRUE(QFileInfo::exists(archive)) << dialogs.boxes().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(listing(archive).contains(QStringLiteral("mainDataFile.plist")));
    EXPECT_TRUE(shown.contains(QUrl::fromLocalFile(archive))) << "the archive is shown in the file manager";

    const QString folder = dataFolderOf(QStringLiteral("com.example.reset"));
    ASSERT_TRUE(QFileInfo::exists(folder));
    dialogs.answer(docframework::DialogButton::Action);
    mainMenuBar::item(QStringLiteral("FileResetSettings"))->trigger();
    // The reset isn't expected to be complete when trigger returns, so both its effects are polled
    // for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder + QStringLiteral("/mainDataFile.plist")), 5000);
    // doc still holds the old document, so the new one can't have the same address and the
    // comparison is reliable.
    QTRY_VERIFY_WITH_TIMEOUT(TWDocumentController::documents().size() == 1 &&
                                 TWDocumentController::documents().first() != doc,
                             5000);
    const QString trash = temp.filePath(QStringLiteral("data/Trash/files"));
    bool trashed = false;
    // A folder can get another name in the Trash, so every entry is searched for the data file
    // instead of expecting one path.
    for (QDirIterator it(trash, QDir::Dirs | QDir::NoDotAndDotDot); it.hasNext();)
        trashed = trashed || QFileInfo::exists(it.next() + QStringLiteral("/mainDataFile.plist"));
    EXPECT_TRUE(trashed) << "the settings went to the Trash of the temporary home";
    auto fresh = std::dynamic_pointer_cast<crateloomDocument>(TWDocumentController::documents().first());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(qobject_cast<scriptEditorWindow*>(fresh->window()));
    EXPECT_EQ(fresh->lastPage(), 0);
}

TEST_F(EditorInTheProgram, TheToolbarsWrapAndTheVerifyCommandStartTheRunWindow) {
    // A signed wrap: a test identity, and Gatekeeper's check beside the signing tools.
    fixtures::WrapIdentities identities(temp.filePath(QStringLiteral("identities")));
    const QString root = temp.filePath(QStringLiteral("root"));
    // QFile::link doesn't create parent folders, so this one has to exist first.
    QDir().mkpath(root + QStringLiteral("/usr/sbin"));
    QFile::link(QDir(QString::fromLocal8Bit(qgetenv("CRATELOOM_STAGED_ROOT"))).filePath(QStringLiteral("usr/sbin/spctl")),
                root + QStringLiteral("/usr/sbin/spctl"));
    fixtures::AppSpec spec;
    spec.name = QStringLiteral("Tool");
    spec.identifier = QStringLiteral("com.example.wrap");
    const QString path = fixtures::writeSignableApp(temp.filePath(QStringLiteral("apps")), spec);
    auto doc = openDocument(path);
    ASSERT_TRUE(doc);
    doc->codesigning()->signingIdentity(identities.signingIdentity());
    scriptEditorWindow* w = showEditor(doc);
    ASSERT_TRUE(w);
    // Hidden windows are left out because a closed window can stay among the top-level widgets
    // until it is deleted.
    const auto runWindows = [] {
        QList<wrappingWindow::Window*> out;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* run = qobject_cast<wrappingWindow::Window*>(top); run && run->isVisible())
                out << run;
        return out;
    };
    mainMenuBar::item(QStringLiteral("FileVerifyApplication"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(runWindows().size(), 1, 5000);
    wrappingWindow::Window* verification = runWindows().value(0);
    QTRY_VERIFY_WITH_TIMEOUT(verification->isFinished(), 60000);
    verification->close();
    // The verification window has to be gone before the wrap starts; otherwise a count of 1 could
    // mean the old window.
    QTRY_COMPARE_WITH_TIMEOUT(runWindows().size(), 0, 5000);

    // A real click on the toolbar's widget tests the way from the button to the run window, which
    // the menu command above doesn't use.
    QTest::mouseClick(w->myToolbar()->widgetOf(w->myToolbar()->wrap), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runWindows().size(), 1, 5000);
    wrappingWindow::Window* wrap = runWindows().value(0);
    QTRY_VERIFY_WITH_TIMEOUT(wrap->isFinished(), 120000);
    // The wrapped copy goes into a subfolder beside the original application, which keeps its own
    // place.
    const QString wrapped = QFileInfo(path).absolutePath() + QStringLiteral("/Wrapped Application/Tool.app");
    ASSERT_TRUE(QFileInfo::exists(wrapped + QStringLiteral("/Contents/Info.plist")));
    // The copy verifies with the staged codesign, signed by the chosen identity.
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(root + QStringLiteral("/usr/bin/codesign"),
                 {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), wrapped});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAll().toStdString();
    QProcess details;
    // codesign writes its details to standard error, so without merged channels readAll would miss
    // them.
    details.setProcessChannelMode(QProcess::MergedChannels);
    details.start(root + QStringLiteral("/usr/bin/codesign"), {QStringLiteral("-dvvv"), wrapped});
    ASSERT_TRUE(details.waitForFinished(60000));
    // The verification above shows that the signature is intact but not who made it; the Authority
    // lines name the signing certificates.
    EXPECT_TRUE(details.readAll().contains(("Authority=" + identities.signingIdentity()).toUtf8()));
}

} // namespace
