// The Capabilities pane and the migration list inside the editor window, as
// the program registers them.
#include <QCheckBox>
#include <QComboBox>

#include "editor/EditorFixture.h"
#include "panes/CapabilitiesLists.h"
#include "panes/CapabilitiesPane.h"
#include "panes/sandboxSettings.h"
#include "document/codeSigningSettings.h"

namespace {

class CapabilitiesInEditor : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        panes::registerCapabilitiesPane();
    }
};

TEST_F(CapabilitiesInEditor, TheWindowHostsThePaneAndItsEditsMarkTheDocument) {
    auto doc = openTool(QStringLiteral("com.example.hosted"));
    ASSERT_TRUE(doc);
    scriptEditorWindow* w = windowOf(doc);
    ASSERT_TRUE(w);
    auto* pane = qobject_cast<sandboxSettings*>(w->sandboxSettings1());
    ASSERT_TRUE(pane) << "the registered pane is the window's";
    ASSERT_TRUE(qobject_cast<migrationPathList*>(w->migrationPaths()));
    EXPECT_EQ(pane->Entitlements(), doc->mainEntitlements);
    EXPECT_EQ(doc->status(), TWDocument::statusHasData) << "showing the document marks nothing";
    EXPECT_FALSE(doc->entitlementsNeedSaving);

    w->setInterface(globalENums::Capabilities, false);
    w->resize(600, 900);
    w->show();
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral("/tmp/shots-caps"));
    w->grab().save(QStringLiteral("/tmp/shots-caps/editor-capabilities.png"));

    pane->networkingServer->click();
    EXPECT_TRUE(doc->entitlementsNeedSaving);
    EXPECT_EQ(doc->status(), TWDocument::statusEdited);
    EXPECT_TRUE(capabilities::isOn(*doc->mainEntitlements, QStringLiteral("com.apple.security.network.server")));
    pane->appSandboxEnabled->setCurrentIndex(2);
    EXPECT_EQ(doc->codesigning() ? doc->codesigning()->sandbox() : -1, 2);
    w->hide();
}

} // namespace
