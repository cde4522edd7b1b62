// The Report pane in the program's editor window: coming back to the window
// after the application was rebuilt gathers its facts again, and only then.
#include <sys/time.h>

#include "editor/EditorFixture.h"
#include "report/ReportRegistration.h"
#include "report/appInformationControl.h"
#include "shell/ShellServices.h"

namespace {

class ReportInEditor : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        report::registerReport(shellServices); // the pane is what counts here
    }
    shell::ShellServices shellServices;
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

} // namespace
