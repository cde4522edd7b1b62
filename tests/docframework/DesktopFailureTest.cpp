// What the desktop can't open or show is told to the user: a message that
// names the item and what failed, from the main thread and from a worker.
#include <QThread>

#include "DocTestSupport.h"
#include "bridge/FilesAndWorkspace.h"
#include "bridge/MenuItems.h"
#include "docframework/DocumentFramework.h"
#include "framework/SystemLog.h"
#include "macos/Workspace.h"

namespace {

// A desktop where nothing answers.
struct DeadDesktop {
    DeadDesktop() {
        macos::WorkspaceDesktop d;
        d.showItems = [](const QList<QUrl>&) { return false; };
        d.openUrl = [](const QUrl&) { return false; };
        d.startProgram = [](const QString&, const QStringList&) { return false; };
        macos::setWorkspaceDesktop(d);
    }
    ~DeadDesktop() { macos::setWorkspaceDesktop({}); }
};

TEST_F(DocFixture, RequestsTheDesktopRefusesAreToldWithTheItemAndTheReason) {
    const DeadDesktop desktop;
    const fw::FileRef bundle = writeFile(QStringLiteral("Tool.app"), "not really");
    {
        const auto framework = DocumentFramework::start(app, {nullptr, false});
        Halyard2015::showInFinder(bundle);
        EXPECT_FALSE(Halyard2015::NSWorkspaceOpenFileWithApplication(bundle, QString()));
        EXPECT_FALSE(Halyard2015::NSWorkspaceOpenFileWithApplication(bundle, QStringLiteral("Nowhere")));
        Halyard2015::showHelp();
        app.otherProductsAddress = QStringLiteral("https://example.com/products");
        app.OtherProducts();
        const QStringList boxes = dialogs.boxes();
        ASSERT_EQ(boxes.size(), 5) << boxes.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("\u201CTool.app\u201D could not be shown: no file manager answered")))
            << boxes[0].toStdString();
        EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("\u201CTool.app\u201D could not be opened: no program on this desktop opens it")))
            << boxes[1].toStdString();
        EXPECT_EQ(boxes[2], QStringLiteral("\u201CTool.app\u201D could not be opened with \u201CNowhere\u201D: no application of "
                                           "that name is installed."));
        EXPECT_TRUE(boxes[3].startsWith(QStringLiteral("The help book"))) << boxes[3].toStdString();
        EXPECT_TRUE(boxes[3].contains(QLatin1String("could not be opened"))) << boxes[3].toStdString();
        EXPECT_TRUE(boxes[4].startsWith(QStringLiteral("\u201Chttps://example.com/products\u201D could not be opened")))
            << boxes[4].toStdString();

        // A mail names its recipient and subject, never its encoded body.
        dialogs.clear();
        Halyard2015::mailto(QStringLiteral("support@example.com"), QStringLiteral("Signing & \u00e9 diagnostics"),
                            QStringLiteral("line 1\n") + QString(2000, QLatin1Char('x')));
        ASSERT_EQ(dialogs.boxes().size(), 1);
        EXPECT_TRUE(dialogs.boxes()[0].startsWith(QStringLiteral(
            "The message to \u201Csupport@example.com\u201D about \u201CSigning & \u00e9 diagnostics\u201D could not be "
            "handed to a mail program: no program on this desktop sends mail")))
            << dialogs.boxes()[0].toStdString();
        EXPECT_LT(dialogs.boxes()[0].size(), 200);

        // A run reveals its result on its worker: the message comes on the main thread.
        dialogs.clear();
        QThread* worker = QThread::create([bundle] { Halyard2015::showInFinder(bundle); });
        worker->start();
        worker->wait();
        delete worker;
        EXPECT_TRUE(dialogs.boxes().isEmpty());
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(dialogs.boxes().size(), 1);
        EXPECT_TRUE(dialogs.boxes()[0].contains(QLatin1String("Tool.app")));
    }
    // With the framework gone the sentence goes to the system log.
    dialogs.clear();
    fw::SystemLogCapture log;
    Halyard2015::showInFinder(bundle);
    EXPECT_TRUE(dialogs.boxes().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("could not be shown")));
}

} // namespace
