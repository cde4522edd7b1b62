// As a new user meets it: an application signed by the staged codesign with
// a Developer ID Application test identity and the sandbox entitlement
// opens, the Report pane lists what the scanner finds and reads the
// signature, Gatekeeper and sandbox as they are, and a per-file choice
// survives saving and reopening.
#include <QLabel>
#include <QPushButton>

#include "ReportFixture.h"
#include "document/otherOptions.h"
#include "report/appInformationControl.h"
#include "report/asrViewer.h"
#include "support/Identities.h"
#include "support/SignableMachO.h"
#include "wraprun/StepTools.h"

namespace {

class EndToEnd : public ReportFixture {
protected:
    bool ownRoot() const override { return false; }
};

QStringList relativePaths(const asrExecutable& root) {
    QStringList out;
    std::vector<const asrExecutable*> stack{&root};
    while (!stack.empty()) {
        const asrExecutable* n = stack.back();
        stack.pop_back();
        out << n->relativePath;
        for (const asrExecutable& c : n->item)
            stack.push_back(&c);
    }
    out.sort();
    return out;
}

TEST_F(EndToEnd, SignedSandboxedApplicationReadsAsItIs) {
    fixtures::TestIdentities identities(temp.filePath(QStringLiteral("ids")), temp.filePath(QStringLiteral("trust")));
    identities.writeTrustStore();
    identities.add({});
    fixtures::IdentityEnvironment environment(temp.filePath(QStringLiteral("ids")), temp.filePath(QStringLiteral("trust")));
    const QString label = fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication);
    const QString app = fixtures::writeSignableApp(temp.filePath(QStringLiteral("apps")));
    const QString ents = temp.filePath(QStringLiteral("app.entitlements"));
    QFile e(ents);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>com.apple.security.app-sandbox</key><true/></dict></plist>\n");
    e.close();
    const wraprun::ToolRun signing = wraprun::runTool(
        QStringLiteral("/usr/bin/codesign"),
        {QStringLiteral("--force"), QStringLiteral("--deep"), QStringLiteral("--sign"), label, QStringLiteral("--entitlements"), ents, app});
    ASSERT_EQ(signing.exitCode, 0) << signing.output.toStdString();

    auto doc = open(app);
    ASSERT_TRUE(doc);
    auto pane = std::make_unique<appInformationControl>();
    pane->resize(600, 776);
    pane->show();
    pane->setDocument(doc);
    ASSERT_TRUE(waitFor([&] { return !pane->progressPane()->isVisible(); }, 60000));
    EXPECT_EQ(pane->codeSignature()->text(), label);
    EXPECT_EQ(pane->gateKeeper()->text(), QStringLiteral("Accepted"));
    EXPECT_EQ(pane->appSandboxed()->text(), QStringLiteral("YES"));
    EXPECT_TRUE(pane->seeEntitlemnts()->isVisible());
    screenshot(pane.get(), QStringLiteral("end-to-end"));

    // The same executables as the scanner finds on its own.
    AppScanner2014r2NTV scanner;
    scanner.scan(fw::FileHandle::make(app));
    ASSERT_TRUE(scanner.executableReport);
    ASSERT_TRUE(pane->containedExecutables()->executableReport());
    EXPECT_EQ(relativePaths(*pane->containedExecutables()->executableReport()), relativePaths(*scanner.executableReport));

    // Leaving the helper tool out of signing stores action 1 under its path,
    // and the choice survives saving and reopening.
    const QString helper = QStringLiteral("/Contents/MacOS/helper tool");
    pane->setManualAction(helper, otherOptions::actionIgnore);
    EXPECT_EQ(pane->manualAction(helper), 1);
    ASSERT_TRUE(doc->Save());
    pane.reset();
    TWDocumentController::removeDocument(doc.get());
    doc.reset();
    auto again = open(app);
    ASSERT_TRUE(again && again->others());
    const NSDictionaryRef entry = again->others()->manualControl(helper);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lookup(QStringLiteral("action"), fw::Variant()).toInt64(), 1);
}

} // namespace
