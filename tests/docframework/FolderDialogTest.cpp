#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

#include "docframework/DialogService.h"
#include "support/DialogResponder.h"
#include "support/Screenshots.h"

using docframework::FolderDialogRequest;

namespace {

TEST(FolderDialog, ResponderAnswersInOrderAndCountsUnansweredOnes) {
    QTemporaryDir temp;
    DialogResponder responder;
    docframework::ScopedDialogService scoped(responder);
    const fw::FileRef chosen = fw::FileHandle::make(temp.path());
    responder.answerFolder(chosen);
    responder.answerFolder(nullptr);

    FolderDialogRequest request;
    request.title = QStringLiteral("Choose the destination");
    request.prompt = QStringLiteral("Choose");
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), chosen);
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), nullptr); // answered with cancel
    EXPECT_EQ(responder.unexpected(), 0);
    EXPECT_TRUE(responder.allAnswersUsed());

    // A folder dialog nobody answered is cancelled and shows as unexpected.
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), nullptr);
    EXPECT_EQ(responder.unexpected(), 1);
    const auto shown = responder.shownOf(DialogResponder::Shown::Folder);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].folder.title, QStringLiteral("Choose the destination"));
    EXPECT_EQ(shown[0].folder.prompt, QStringLiteral("Choose"));

    // Answers of other kinds are not taken for folders.
    responder.clear();
    responder.answerOpen({chosen});
    EXPECT_EQ(docframework::dialogs().showFolderDialog(request), nullptr);
    EXPECT_EQ(responder.unexpected(), 1);
    EXPECT_FALSE(responder.allAnswersUsed());
}

// Runs the Qt folder dialog, handing it to act once it is on screen.
fw::FileRef runQtDialog(const FolderDialogRequest& request, const std::function<void(QFileDialog*)>& act) {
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
    return docframework::dialogs().showFolderDialog(request);
}

TEST(FolderDialog, QtDialogIsAWindowModalFolderChooser) {
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Start/Inner")));
    const QString start = temp.filePath(QStringLiteral("Start"));
    QMainWindow window;
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    FolderDialogRequest request;
    request.title = QStringLiteral("Destination");
    request.prompt = QStringLiteral("Choose Folder");
    request.startFolder = fw::FileHandle::make(start);
    request.sheetParent = &window;
    bool looked = false;
    const fw::FileRef chosen = runQtDialog(request, [&](QFileDialog* dialog) {
        looked = true;
        EXPECT_EQ(dialog->parentWidget(), &window);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Destination"));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose Folder"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(start).canonicalPath());
        // Folders can be made from the dialog.
        EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        dialog->resize(560, 360);
        dialog->grab().save(testsupport::screenshotPath(QStringLiteral("docframework_folder_dialog")));
        dialog->selectFile(start + QStringLiteral("/Inner"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_TRUE(looked);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(QDir(chosen->nativePath()).canonicalPath(), QDir(start + QStringLiteral("/Inner")).canonicalPath());

    // Cancelled: no folder. Without a window the dialog is application-modal.
    request.sheetParent = nullptr;
    request.startFolder = fw::FileHandle::make(temp.filePath(QStringLiteral("missing")));
    const fw::FileRef none = runQtDialog(request, [&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        QMetaObject::invokeMethod(dialog, "reject");
    });
    EXPECT_EQ(none, nullptr);
}

} // namespace
