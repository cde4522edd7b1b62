// An icon file dropped on the General pane's icon well is linked, not
// copied: the run the editor window starts reads the icon through that link,
// finds nothing wrong with it and puts the user's file into the copy.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include "docframework/FileTypes.h"
#include "editor/EditorFixture.h"
#include "nativeui/ImageWell.h"
#include "nativeui/dropHandler.h"
#include "nativeui/tillerset.h"
#include "panes/GeneralPaneRegistration.h"
#include "support/DragDrop.h"
#include "support/GeneratedApp.h"
#include "support/IconFixtures.h"
#include "support/ResourcePictures.h"
#include "wraprun/wrappingWindow.h"

namespace {

class LinkedIconWrap : public EditorFixture {
protected:
    static void SetUpTestSuite() {
        // The program registers its file types at start-up; the well names them.
        static const bool registered = [] {
            supportedImageFiles::_Initialize();
            IconFiles::_Initialize();
            Otherformats::_Initialize();
            return true;
        }();
        (void)registered;
    }
    void SetUp() override {
        EditorFixture::SetUp();
        ASSERT_TRUE(testsupport::drawResourcePictures(QStringLiteral(CRATELOOM_RESOURCE_PICTURES)));
        panes::registerGeneralPane();
        // The run opens pictures through the services the program registers.
        tillerset::registerNativeServices();
    }
};

TEST_F(LinkedIconWrap, ADroppedIconFileIsReadThroughItsLinkAndCopied) {
    const QString app = fixtures::generateApp(temp.filePath(QStringLiteral("apps"))).path;
    ASSERT_FALSE(app.isEmpty());
    auto doc = open(app);
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    QApplication::processEvents();

    const QByteArray icon = testsupport::icnsOf({{"ic10", 1024}, {"ic09", 512}, {"ic07", 128}});
    const QString dropped = temp.filePath(QStringLiteral("user icons/Mine.icns"));
    QDir().mkpath(QFileInfo(dropped).path());
    ASSERT_TRUE(writeFile(dropped, icon));
    ASSERT_TRUE(testsupport::dragFilesOnto(w->ImageWell1(), {dropped}).dropped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->dropTimer()->isActive(); }, 5000));
    QApplication::processEvents();
    ASSERT_TRUE(doc->hasValidIcon());
    // Linked: the document's icon file is the link, not a copy of the icon.
    ASSERT_NE(readFile(doc->customIconFile(false)->nativePath()), icon);
    shot(w, QStringLiteral("linked-icon-well"));

    wrappingWindow::showWithDocumentAndWindow(doc, w, WrapRun::kWrap, nullptr);
    auto* run = w->findChild<wrappingWindow::Window*>();
    ASSERT_TRUE(run) << doc->log().toStdString();
    QElapsedTimer clock;
    clock.start();
    while (!run->isFinished() && clock.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(run->isFinished());
    shot(run, QStringLiteral("linked-icon-run"));
    const QString log = doc->log();
    EXPECT_FALSE(log.contains(QStringLiteral("App Icon"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("No icon specified"))) << log.toStdString();
    const QString copy = QFileInfo(app).path() + QStringLiteral("/Wrapped Application/My App.app/Contents/Resources/applicationIcon.icns");
    EXPECT_EQ(readFile(copy), icon) << copy.toStdString() << "\n" << log.toStdString();
    run->close();
    QApplication::processEvents();
    w->hide();
}

} // namespace
