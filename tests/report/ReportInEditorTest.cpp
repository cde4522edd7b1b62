// The Report pane in the program's editor window: coming back to the window
// after the application was rebuilt gathers its facts again, and only then.
#include <QLabel>
#include <QScrollArea>
#include <QTreeView>
#include <algorithm>
#include <sys/time.h>

#include "document/codeSigningSettings.h"
#include "editor/EditorFixture.h"
#include "report/ReportRegistration.h"
#include "report/asrViewer.h"
#include "report/appInformationControl.h"
#include "nativeui/TWScrollView.h"
#include "shell/ShellServices.h"

namespace {

class ReportInEditor : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        report::registerReport(); // the pane is what counts here
    }
    void TearDown() override {
        shell::services() = savedShellServices;
        EditorFixture::TearDown();
    }
    const shell::ShellServices savedShellServices = shell::services();
};

// Sets the folder's modification time seconds ahead, as a rebuild does.
bool touchAhead(const QString& path, int seconds) {
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    return ::utimes(path.toLocal8Bit().constData(), times) == 0;
}

TEST_F(ReportInEditor, ActivationGathersAgainOnlyForARebuiltApplication) {
    auto doc = openTool();
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    w->setInterface(globalENums::Report, false);
    auto* pane = qobject_cast<appInformationControl*>(w->appReport());
    ASSERT_NE(pane, nullptr) << "the registered Report pane";
    ASSERT_TRUE(pane->hasDocument());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isGathering(); }, 30000));
    const int first = pane->gatheringNumber();

    scriptEditorWindowTest::activate(w);
    EXPECT_EQ(pane->gatheringNumber(), first) << "the application is as it was read";

    ASSERT_TRUE(touchAhead(appPath, 10));
    scriptEditorWindowTest::activate(w);
    EXPECT_EQ(pane->gatheringNumber(), first + 1);
    scriptEditorWindowTest::activate(w);
    EXPECT_EQ(pane->gatheringNumber(), first + 1) << "read once per change";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isGathering(); }, 30000));
}

// The darkest grey inside a rectangle of a picture (0 black, 255 white).
int darkestIn(const QImage& picture, const QRect& area) {
    int darkest = 255;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            darkest = std::min(darkest, qGray(picture.pixel(x, y)));
    return darkest;
}

// Settings saved on the Report pane open on it again: the window shows the
// whole pane, its facts and its list of executables, as painted pixels.
TEST_F(ReportInEditor, AnEditorOpenedOnTheReportPaneShowsTheWholePane) {
    auto doc = openTool();
    ASSERT_TRUE(doc);
    doc->setLastPage(globalENums::Report);
    ASSERT_TRUE(doc->Save());
    doc = reopen(doc);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->lastPage(), int(globalENums::Report));
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* pane = qobject_cast<appInformationControl*>(w->appReport());
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(w->viewer()->document(), pane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isGathering() && !pane->progressPane()->isVisibleTo(pane); }, 30000));
    ASSERT_EQ(pane->bundleID()->text(), QStringLiteral("com.example.tool"));
    QCoreApplication::processEvents();

    const QImage shown = w->grab().toImage();
    shot(w, QStringLiteral("report-opened-on-it"));
    const QWidget* viewport = w->viewer()->scrollArea()->viewport();
    const QRect visible(viewport->mapTo(w, QPoint(0, 0)), viewport->size());
    EXPECT_GE(pane->height(), viewport->height()) << "the pane fills the window's height";
    // The facts at the top and the executables list below them are painted.
    for (const QWidget* part : {static_cast<const QWidget*>(pane->bundleID()), static_cast<const QWidget*>(pane->gateKeeper()),
                                static_cast<const QWidget*>(pane->TextLabel(15))}) {
        const QRect where(part->mapTo(w, QPoint(0, 0)), part->size());
        ASSERT_TRUE(visible.contains(where)) << part->objectName().toStdString();
        EXPECT_LT(darkestIn(shown, where), 110) << part->objectName().toStdString() << " has no text on screen";
    }
    QTreeView* list = pane->containedExecutables();
    ASSERT_GT(list->model()->rowCount(), 0);
    const QRect row = list->visualRect(list->model()->index(0, 0));
    ASSERT_TRUE(row.isValid());
    const QRect rowShown(list->viewport()->mapTo(w, row.topLeft()), row.size());
    ASSERT_TRUE(visible.intersects(rowShown)) << "the list's first row is in the window";
    EXPECT_LT(darkestIn(shown, rowShown.intersected(visible)), 110) << "the list's first row is painted";
}

// An application that is gone since its settings were saved: the editor
// opens the saved settings, and the Report pane, reached by its toolbar
// button, says where the application was looked for instead of showing a
// gathering that never ends; the Wrap button stays off.
TEST_F(ReportInEditor, AGoneApplicationsSettingsOpenAndTheReportSaysItIsGone) {
    const QString app = makeApp(QStringLiteral("Vanished.app"), QStringLiteral("com.example.vanished"));
    auto first = open(app);
    ASSERT_TRUE(first);
    const QString identity = QStringLiteral("Developer ID Application: Kept Setting (KEPT123456)");
    first->codesigning()->signingIdentity(identity);
    ASSERT_TRUE(first->Save());
    TWDocumentController::removeDocument(first.get());
    first.reset();
    ASSERT_TRUE(QDir(app).removeRecursively());

    auto doc = open(app);
    ASSERT_TRUE(doc) << "the settings open without their application";
    EXPECT_EQ(doc->codesigning()->signingIdentity(), identity);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    scriptEditorWindowTest::activate(w);
    w->myToolbar()->binaryInfo->trigger();
    auto* pane = qobject_cast<appInformationControl*>(w->appReport());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->hasDocument());
    QTest::qWait(50);
    EXPECT_FALSE(pane->isGathering());
    EXPECT_FALSE(pane->progressPane()->isVisibleTo(pane)) << "no progress for a gathering that can't start";
    ASSERT_TRUE(pane->applicationMissing()->isVisibleTo(pane));
    const QString said = pane->applicationMissing()->text();
    EXPECT_TRUE(said.startsWith(QStringLiteral("The application can't be found at \""))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Vanished.app"))) << said.toStdString();
    const QString whole = QStringLiteral("The application can't be found at \"") + app + QStringLiteral("\".");
    EXPECT_EQ(pane->applicationMissing()->toolTip(), whole);
    EXPECT_TRUE(doc->log().contains(whole));
    for (QLabel* l : {pane->bundleID(), pane->bundleVersion(), pane->framework(), pane->developmentTool(), pane->minOSVersion(),
                      pane->codeSignature(), pane->gateKeeper(), pane->appSandboxed()})
        EXPECT_EQ(l->text(), QStringLiteral("<unknown>")) << l->objectName().toStdString();
    EXPECT_FALSE(pane->seeEntitlemnts()->isVisible());
    EXPECT_FALSE(pane->seePList()->isEnabled());
    EXPECT_FALSE(w->myToolbar()->wrap->isEnabled());
    shot(w, QStringLiteral("report-application-gone"));

    // The application comes back: the next refresh gathers, and the
    // placard is a progress again until the facts show.
    makeApp(QStringLiteral("Vanished.app"), QStringLiteral("com.example.vanished"));
    ASSERT_TRUE(doc->bundleDataHasChanged());
    pane->updateDetails();
    EXPECT_TRUE(pane->progressPane()->isVisibleTo(pane));
    EXPECT_FALSE(pane->applicationMissing()->isVisibleTo(pane));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isGathering() && !pane->progressPane()->isVisibleTo(pane); }, 30000));
    EXPECT_EQ(pane->bundleID()->text(), QStringLiteral("com.example.vanished"));
    // The labels that a report never colours are not left red.
    for (QLabel* l : {pane->bundleVersion(), pane->minOSVersion(), pane->developmentTool()})
        EXPECT_NE(l->palette().color(QPalette::WindowText), QColor(128, 0, 0)) << l->objectName().toStdString();
}

} // namespace
