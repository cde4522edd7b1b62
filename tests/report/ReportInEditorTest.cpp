// The Report pane in the program's editor window: coming back to the window
// after the application was rebuilt gathers its facts again, and only then.
#include <QLabel>
#include <sys/time.h>

#include "document/codeSigningSettings.h"
#include "editor/EditorFixture.h"
#include "report/ReportRegistration.h"
#include "report/appInformationControl.h"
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
