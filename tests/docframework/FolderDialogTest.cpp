/*
 * Tests the folder dialog and the open panel in two ways: through a DialogResponder that answers
 * requests from prepared answers, and through the real Qt dialogs, driven with keys, clicks and
 * slots. The Qt tests share one pattern. The show call does not return while its dialog is up, so
 * a timer started beforehand finds the visible dialog from inside that call and hands it to the
 * test's callback. The callback inspects the dialog and closes it, and its choice comes back as
 * the result of the show call. Folders are made in a temporary directory and compared by canonical
 * path.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

#include "docframework/DialogService.h"
#include "docframework/FileTypes.h"
#include "support/DialogResponder.h"
#include "support/FileDialogClicks.h"
#include "support/Screenshots.h"

using docframework::FolderDialogRequest;

namespace {

TEST(FolderDialog, ResponderAnswersInOrderAndCountsUnansweredOnes) {
    QTemporaryDir temp;
    DialogResponder responder;
    // Sends dialogs() to the responder while it lives. It is declared after the responder so that
    // it is destroyed first and the service is not left with a dead one.
    docframework::ScopedDialogService scoped(responder);
    const fw::FileRef chosen = fw::FileHandle::make(temp.path());
    responder.answerFolder(chosen);
    // A null answer is still an answer: it stands for the user pressing Cancel and is taken from
    // the queue like a chosen folder.
    responder.answerFolder(nullptr);

    FolderDialogRequest request;
    request.title = QStringLiteral("Choose the destination");
    request.prompt = QStringLiteral("Choose");
    // Answers are taken in the order they were queued, so the first call gets the folder and the
    // second the cancel.
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), chosen);
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), nullptr); // answered with cancel
    EXPECT_EQ(responder.unexpected(), 0);
    EXPECT_TRUE(responder.allAnswersUsed());

    // A folder dialog nobody answered is cancelled and shows as unexpected.
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), nullptr);
    // The second and the third call both return null. Only this count tells an answered cancel
    // from a dialog the test did not foresee.
    EXPECT_EQ(responder.unexpected(), 1);
    const auto shown = responder.shownOf(DialogResponder::Shown::Folder);
    // Each of the three calls is recorded, answered or not. The size is asserted because the next
    // lines index into the list.
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].folder.title, QStringLiteral("Choose the destination"));
    EXPECT_EQ(shown[0].folder.prompt, QStringLiteral("Choose"));

    // Answers of other kinds are not taken for folders.
    responder.clear();
    // clear() also set the count back, so the next unanswered dialog makes it 1 and not 2. The
    // open answer stays queued, which is why allAnswersUsed() is false at the end.
    responder.answerOpen({chosen});
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), nullptr);
    EXPECT_EQ(responder.unexpected(), 1);
    EXPECT_FALSE(responder.allAnswersUsed());
}

// Runs the Qt folder dialog, handing it to act once it is on screen.
fw::FileRef runQtDialog(const FolderDialogRequest& request, const std::function<void(QFileDialog*)>& act) {
    // The timer ticks in the event loop that runs inside the show call, every 20 ms, until a
    // visible QFileDialog turns up.
    QTimer poll;
    poll.setInterval(20);
    // Capturing the locals by reference works because this function stays on the stack until the
    // dialog has closed.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog && dialog->isVisible()) {
                // Stopped before act runs, because act may turn the event loop itself. A further
                // tick would then find the same dialog and enter act a second time.
                poll.stop();
                act(dialog);
                return;
            }
        }
    });
    poll.start();
    // Returns only once the dialog is closed, so act has to accept or reject it. There is no
    // time-out here as there is in runOpenPanel.
    return docframework::dialogs().showFolderDialog(request);
}

TEST(FolderDialog, QtDialogIsAWindowModalFolderChooser) {
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Start/Inner")));
    const QString start = temp.filePath(QStringLiteral("Start"));
    QMainWindow window;
    window.resize(640, 480);
    window.show();
    // The dialog is to be modal to this window, so the window must really be on screen before the
    // dialog opens on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    FolderDialogRequest request;
    request.title = QStringLiteral("Destination");
    request.prompt = QStringLiteral("Choose Folder");
    request.startFolder = fw::FileHandle::make(start);
    request.sheetParent = &window;
    // The expectations in the callback count for nothing if it is never called, so the flag proves
    // that a Qt dialog was found.
    bool looked = false;
    const fw::FileRef chosen = runQtDialog(request, [&](QFileDialog* dialog) {
        looked = true;
        EXPECT_EQ(dialog->parentWidget(), &window);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Destination"));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose Folder"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, and the same folder can then have two spellings.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(start).canonicalPath());
        // Folders can be made from the dialog.
        EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        dialog->resize(560, 360);
        dialog->grab().save(testsupport::screenshotPath(QStringLiteral("docframework_folder_dialog")));
        // Goes from Start to Inner and accepts, which closes the dialog and lets runQtDialog
        // return Inner.
        EXPECT_TRUE(testsupport::chooseInFileDialog(dialog, {QStringLiteral("Inner")}));
    });
    EXPECT_TRUE(looked);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(QDir(chosen->nativePath()).canonicalPath(), QDir(start + QStringLiteral("/Inner")).canonicalPath());

    // Cancelled: no folder. Without a window the dialog is application-modal.
    request.sheetParent = nullptr;
    // The start folder does not exist this time; the dialog must still come up so that the
    // callback can cancel it.
    request.startFolder = fw::FileHandle::make(temp.filePath(QStringLiteral("missing")));
    const fw::FileRef none = runQtDialog(request, [&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        QMetaObject::invokeMethod(dialog, "reject");
    });
    EXPECT_EQ(none, nullptr);
}

// The reason for the question stands in the dialog, above the folders,
// whole: a title bar cuts a long sentence short.
TEST(FolderDialog, TheMessageStandsAboveTheFoldersAndTheButtonSaysChoose) {
    QTemporaryDir temp;
    FolderDialogRequest request;
    request.message = QStringLiteral("Unable to wrap in folder \"Wrapped Application\". The folder is on a disk that "
                                     "can't be written. Choose a different location.");
    request.prompt = QStringLiteral("Choose");
    request.startFolder = fw::FileHandle::make(temp.path());
    bool looked = false;
    runQtDialog(request, [&](QFileDialog* dialog) {
        looked = true;
        // The label is looked up below as a child widget, which only a dialog built from Qt
        // widgets has.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_NE(dialog->windowTitle(), request.message);
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("folderDialogMessage"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), request.message);
        EXPECT_TRUE(label->wordWrap());
        dialog->resize(560, 380);
        // The resize changes the layout only when its events are handled, and the positions below
        // are read from that layout.
        QApplication::processEvents();
        EXPECT_TRUE(label->isVisible());
        // Above the list of folders, and wide enough to be read.
        const QWidget* view = dialog->findChild<QWidget*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // Compares the first row below the label with the top of the list, both in the dialog's
        // coordinates. The added 1 lets them touch: a label ending at 60 above a list starting at
        // 60 gives 60 < 61 and passes, while one ending at 61 fails.
        EXPECT_LT(label->mapTo(dialog, QPoint(0, label->height())).y(), view->mapTo(dialog, QPoint(0, 0)).y() + 1);
        // The dialog was made 560 wide, so a label squeezed into a single column of its layout
        // would stay below this.
        EXPECT_GT(label->width(), 400);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
        dialog->grab().save(testsupport::screenshotPath(QStringLiteral("docframework_folder_dialog_message")));
        QMetaObject::invokeMethod(dialog, "reject");
    });
    EXPECT_TRUE(looked);
}

// Runs the Qt open panel, handing it to act once it is on screen.
QList<fw::FileRef> runOpenPanel(const docframework::OpenDialogRequest& request,
                                const std::function<void(QFileDialog*)>& act) {
    // Works as in runQtDialog: the timer finds the panel from within the blocking call and stops
    // itself before act may turn the event loop.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog && dialog->isVisible()) {
                poll.stop();
                act(dialog);
                return;
            }
        }
    });
    poll.start();
    // A panel that went into a folder instead of choosing stays open: it is
    // closed here, and the answer is then empty.
    QTimer guard;
    // The guard is local, so when the panel closes in time it is destroyed on return and cannot
    // reject a panel opened later.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                dialog->reject();
    });
    // Started before the blocking call, as nothing after that call runs while the panel is up.
    // After ten seconds the panel is rejected and the test fails on an empty list instead of
    // hanging.
    guard.start(10000);
    return docframework::dialogs().showOpenDialog(request);
}

// Makes the file types available to a test that constructs it.
struct RegisteredTypes {
    RegisteredTypes() {
        // A static local is initialised once in a process, so several tests can each construct
        // this type while _Initialize() runs only the first time.
        static const bool once = [] {
            Otherformats::_Initialize();
            return true;
        }();
        (void)once;
    }
};

// An application is a folder on this disk, and a file to the user: the
// panel chooses it on Enter, on a double-click and with Open, and goes into
// a plain folder as before.
TEST(OpenPanel, ApplicationsAndSettingsFoldersAreChosenAsFiles) {
    // Comes first because the request below reads ApplicationBundles(), which needs the types to
    // be initialised.
    RegisteredTypes types;
    QTemporaryDir temp;
    for (const char* folder : {"Tool.app/Contents/MacOS", "Plain/inner", "com.example.tool"})
        ASSERT_TRUE(QDir(temp.path()).mkpath(QString::fromLatin1(folder)));
    // An empty file is enough: folderIsDocument below asks only whether it exists.
    QFile settings(temp.filePath(QStringLiteral("com.example.tool/mainDataFile.plist")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.close();

    docframework::OpenDialogRequest request;
    request.title = QStringLiteral("Open");
    request.fileTypes = Otherformats::ApplicationBundles()->name;
    // A second way for a folder to count as a file. Tool.app holds no such plist and is accepted
    // by its file type, while com.example.tool is recognised by what lies in it.
    request.folderIsDocument = [](const QString& folder) {
        return QFileInfo::exists(folder + QStringLiteral("/mainDataFile.plist"));
    };
    EXPECT_TRUE(request.accepts(temp.filePath(QStringLiteral("Tool.app"))));
    EXPECT_TRUE(request.accepts(temp.filePath(QStringLiteral("com.example.tool"))));
    EXPECT_FALSE(request.accepts(temp.filePath(QStringLiteral("Plain"))));
    // The name alone does not do: Missing.app has the right ending but is not on the disk.
    EXPECT_FALSE(request.accepts(temp.filePath(QStringLiteral("Missing.app"))));

    const QString tool = QDir(temp.filePath(QStringLiteral("Tool.app"))).canonicalPath();
    // Shows the temporary folder in the panel, waits for the named row and makes it current. The
    // request names no start folder, so the panel may have opened anywhere.
    const auto select = [&](QFileDialog* dialog, const QString& name) -> QModelIndex {
        dialog->setDirectory(temp.path());
        auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        EXPECT_NE(view, nullptr);
        QModelIndex found;
        // The folder's rows arrive from the file system model's thread.
        for (int i = 0; i < 200 && !found.isValid(); ++i) {
            // Each round handles waiting events and then sleeps 10 ms, so 200 rounds give the
            // model at least two seconds before the row counts as missing.
            QApplication::processEvents();
            QTest::qWait(10);
            // Read again in every round, because the root and its rows may change while the folder
            // is still loading.
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                const QModelIndex index = view->model()->index(row, 0, root);
                if (index.data().toString() == name)
                    found = index;
            }
        }
        EXPECT_TRUE(found.isValid()) << name.toStdString();
        view->setFocus();
        // Makes the row both current and selected, so that Enter and accept act on it.
        view->setCurrentIndex(found);
        return found;
    };
    const auto viewOf = [](QFileDialog* dialog) { return dialog->findChild<QAbstractItemView*>(QStringLiteral("listView")); };
    // Resolves each path as was done for tool, so the lists compare equal even when the temporary
    // folder lies behind a link.
    const auto paths = [](const QList<fw::FileRef>& files) {
        QStringList out;
        for (const auto& f : files)
            out << QDir(f->nativePath()).canonicalPath();
        return out;
    };

    // Enter on the application.
    bool shot = false;
    // Had Enter gone into the application, the panel would have stayed open until the guard
    // rejected it, and the list would be empty instead of holding Tool.app.
    QList<fw::FileRef> chosen = runOpenPanel(request, [&](QFileDialog* dialog) {
        select(dialog, QStringLiteral("Tool.app"));
        dialog->resize(640, 420);
        if (!shot) {
            dialog->grab().save(testsupport::screenshotPath(QStringLiteral("docframework_open_panel")));
            shot = true;
        }
        QTest::keyClick(viewOf(dialog), Qt::Key_Return);
    });
    EXPECT_EQ(paths(chosen), QStringList{tool});

    // A double-click on it.
    chosen = runOpenPanel(request, [&](QFileDialog* dialog) {
        const QModelIndex index = select(dialog, QStringLiteral("Tool.app"));
        QAbstractItemView* view = viewOf(dialog);
        // visualRect() is in the viewport's coordinates, and the viewport is the widget that gets
        // an item view's mouse events, so both clicks go there.
        const QPoint at = view->visualRect(index).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    });
    EXPECT_EQ(paths(chosen), QStringList{tool});

    // Open with the settings folder selected.
    chosen = runOpenPanel(request, [&](QFileDialog* dialog) {
        select(dialog, QStringLiteral("com.example.tool"));
        // Invoked by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(paths(chosen), QStringList{QDir(temp.filePath(QStringLiteral("com.example.tool"))).canonicalPath()});

    // A plain folder is entered; the panel stays until cancelled.
    QString entered;
    chosen = runOpenPanel(request, [&](QFileDialog* dialog) {
        select(dialog, QStringLiteral("Plain"));
        QTest::keyClick(viewOf(dialog), Qt::Key_Return);
        // Lets the change of folder take effect before the directory is read.
        QApplication::processEvents();
        entered = QDir(dialog->directory()).canonicalPath();
        // Still visible means that Enter neither chose the folder nor closed the panel. The
        // callback then has to cancel it, which gives the empty list below.
        EXPECT_TRUE(dialog->isVisible());
        QMetaObject::invokeMethod(dialog, "reject");
    });
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(entered, QDir(temp.filePath(QStringLiteral("Plain"))).canonicalPath());
}

// A panel with a window is a sheet on it and opens where it was asked to,
// not where the last one was left; without a window it is modal.
TEST(OpenPanel, OpensInItsStartFolderAsASheetOnItsWindow) {
    RegisteredTypes types;
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Tool.app/Contents/Resources")));
    // The start lies inside an application, so the panel must open within a folder that it would
    // otherwise offer as a file.
    const QString contents = temp.filePath(QStringLiteral("Tool.app/Contents"));
    QMainWindow window;
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    docframework::OpenDialogRequest request;
    request.startFolder = fw::FileHandle::make(contents);
    request.sheetParent = &window;
    bool looked = false;
    runOpenPanel(request, [&](QFileDialog* dialog) {
        looked = true;
        EXPECT_EQ(dialog->parentWidget(), &window);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(contents).canonicalPath());
        QMetaObject::invokeMethod(dialog, "reject");
    });
    EXPECT_TRUE(looked);

    // A start that is no folder leaves the panel's own; no window: modal.
    request.startFolder = fw::FileHandle::make(temp.filePath(QStringLiteral("missing")));
    // The same request is used again with only the start folder and the window changed, and looked
    // is reset to show that the second panel came up too.
    request.sheetParent = nullptr;
    looked = false;
    runOpenPanel(request, [&](QFileDialog* dialog) {
        looked = true;
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        // canonicalPath() is empty for a folder that does not exist, so this holds when the panel
        // stands in some folder that does. Which one depends on the machine.
        EXPECT_NE(QDir(dialog->directory()).canonicalPath(), QDir(temp.filePath(QStringLiteral("missing"))).canonicalPath());
        QMetaObject::invokeMethod(dialog, "reject");
    });
    EXPECT_TRUE(looked);
}

// The responder answers as the panel would: a folder the request does not
// choose is no answer.
TEST(OpenPanel, TheResponderTakesOnlyWhatThePanelCouldChoose) {
    RegisteredTypes types;
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Tool.app")));
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Plain")));
    DialogResponder responder;
    docframework::ScopedDialogService scoped(responder);
    docframework::OpenDialogRequest request;
    request.fileTypes = Otherformats::ApplicationBundles()->name;
    const fw::FileRef app = fw::FileHandle::make(temp.filePath(QStringLiteral("Tool.app")));
    responder.answerOpen({app});
    // Plain exists but is neither of the requested type nor claimed by folderIsDocument, which is
    // not set here.
    responder.answerOpen({fw::FileHandle::make(temp.filePath(QStringLiteral("Plain")))});
    EXPECT_EQ(docframework::dialogs().showOpenDialog(request), QList<fw::FileRef>{app});
    // The impossible answer gives an empty list and counts as unexpected, so a test cannot pass on
    // a choice the real panel would refuse.
    EXPECT_TRUE(docframework::dialogs().showOpenDialog(request).isEmpty());
    EXPECT_EQ(responder.unexpected(), 1);
}

} // namespace
