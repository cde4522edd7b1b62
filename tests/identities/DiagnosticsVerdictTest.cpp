// What the diagnostics window calls valid signs: for each kind of store, the
// window's tick on a team equals the outcome of signing with its identity
// through the stand-in codesign (by the name the program hands it), its
// verification and, for Developer ID, the assessment.
#include "IdentitiesFixture.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <functional>
#include <vector>

#include "identities/codesigningDiagnosticsv2.h"
#include "identities/csIdentities.h"
#include "signing/IdentityStore.h"
#include "support/MachOBuilder.h"
#include "support/Screenshots.h"
#include "support/SignableMachO.h"

using namespace identitiestests;
using fixtures::IdentityKind;
using fixtures::IdentitySpec;
using identities::codesigningDiagnosticsv2;

namespace verdicttests {

// One row of the table the test walks. The fill function puts the row's certificates into a store
// of its own, and both the tools and the window are then measured against the signs flag.
struct Store {
    const char* name;
    IdentityKind kind;
    QString label, team; // the identity signed with; its team as the window names it
    bool signs;          // what signing, verification and assessment give
    std::function<void(fixtures::TestIdentities&)> fill;
};

// Runs a tool from the staged root and returns its exit code. A tool that doesn't start, crashes
// or takes longer than 60 seconds gives -1, so a caller comparing with 0 sees a failure in each
// case. The output is appended, not replaced, so several runs collect in one string for the
// failure message.
int run(const QString& macPath, const QStringList& arguments, QString& output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qEnvironmentVariable("CRATELOOM_STAGED_ROOT") + macPath, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    output += QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class DiagnosticsVerdict : public IdentitiesTest {};

TEST_F(DiagnosticsVerdict, TheWindowsTickIsTheOutcomeOfARealSigning) {
    const std::vector<Store> stores = {
        {"pair", IdentityKind::DeveloperIdApplication, "Developer ID Application: Pair Maker (PAIR000001)",
         "Pair Maker (PAIR000001)", true,
         [](fixtures::TestIdentities& ids) {
             IdentitySpec spec;
             spec.team = "PAIR000001";
             spec.commonName = "Developer ID Application: Pair Maker (PAIR000001)";
             ids.add(spec);
             // The same spec is used again with only its kind and name changed, so the installer
             // stays in the application's team and the two make a pair.
             spec.kind = IdentityKind::DeveloperIdInstaller;
             spec.commonName = "Developer ID Installer: Pair Maker (PAIR000001)";
             ids.add(spec);
         }},
        {"Apple Distribution", IdentityKind::AppleDistribution, "Apple Distribution: Store Maker (STORE00001)",
         "Store Maker (STORE00001)", true,
         [](fixtures::TestIdentities& ids) {
             IdentitySpec spec;
             spec.team = "STORE00001";
             spec.kind = IdentityKind::AppleDistribution;
             spec.commonName = "Apple Distribution: Store Maker (STORE00001)";
             ids.add(spec);
             spec.kind = IdentityKind::StoreInstaller;
             spec.commonName = "3rd Party Mac Developer Installer: Store Maker (STORE00001)";
             ids.add(spec);
         }},
        {"renewal", IdentityKind::DeveloperIdApplication, "Developer ID Application: Renewed Maker (RENEW12345)",
         "Renewed Maker (RENEW12345)", true,
         [](fixtures::TestIdentities& ids) {
             IdentitySpec spec;
             spec.team = "RENEW12345";
             spec.commonName = "Developer ID Application: Renewed Maker (RENEW12345)";
             ids.addRenewal(spec);
         }},
        {"certificate without its key", IdentityKind::DeveloperIdApplication,
         "Developer ID Application: Kim Nokey (NOKEY00001)", "Kim Nokey (NOKEY00001)", false,
         [](fixtures::TestIdentities& ids) {
             IdentitySpec spec;
             spec.team = "NOKEY00001";
             spec.commonName = "Developer ID Application: Kim Nokey (NOKEY00001)";
             // The certificate is in the store but there is no private key to sign with, so the
             // row expects the signing to fail.
             spec.withoutKey = true;
             ids.add(spec);
         }},
        {"leaf without its intermediate", IdentityKind::DeveloperIdApplication,
         "Developer ID Application: Direct (DIRECT1234)", "Direct (DIRECT1234)", false,
         [](fixtures::TestIdentities& ids) {
             IdentitySpec spec;
             spec.team = "DIRECT1234";
             spec.organization = "Test";
             spec.commonName = "Developer ID Application: Direct (DIRECT1234)";
             spec.issuedByRoot = true;
             ids.add(spec);
             // Both authorities are known elsewhere: only this leaf's own
             // chain lacks its intermediate.
             ids.addCoreAuthorities();
         }},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        // Each row gets a folder of its own, so no row sees another's certificates. "Apple
        // Distribution" becomes the folder "Apple-Distribution".
        const QString folder = path(QString::fromUtf8(store.name).replace(' ', '-'));
        fixtures::TestIdentities ids(folder + "/ids", folder + "/trust");
        ids.writeTrustStore();
        store.fill(ids);
        // Declared inside the loop so that it lasts through the window's survey and the tool runs
        // below, which have to read the same store.
        const fixtures::IdentityEnvironment environment(ids.identitiesFolder(), ids.trustFolder());
        // Must follow the change of store; a catalogue read for the row before would otherwise
        // still answer.
        rescan();

        // The window's verdict, through its report.
        codesigningDiagnosticsv2* w = codesigningDiagnosticsv2::instance();
        w->showWindow();
        QTest::qWait(20);
        const QString report = w->stringResults();
        QApplication::processEvents();
        w->grab().save(testsupport::screenshotPath(QStringLiteral("codesigningDiagnostics-verdict-") + store.name));
        // Closing and then letting events run finishes with this window, so the next row begins
        // from a closed one.
        w->close();
        QApplication::processEvents();
        // The newline is part of the match: a team listed with a problem has " - " and a message
        // after its name, so only "    ✓ Pair Maker (PAIR000001)" standing alone on its line
        // counts as ticked.
        const bool ticked = report.contains("    ✓ " + store.team + "\n");
        // A team absent from the report would also read as not ticked. This makes sure that a
        // missing tick is a shown warning.
        EXPECT_TRUE(ticked || report.contains("    ⚠️ " + store.team + " - ")) << report.toStdString();

        // The real signing.
        const QString file = folder + "/code";
        fixtures::writeFile(file, fixtures::signableMachO());
        QString said;
        const QString handed = signing::IdentityStore::signingNameFor(store.label);
        // Verification runs only when signing returned 0, because there is no new signature to
        // check otherwise.
        bool signs = run("/usr/bin/codesign", {"-f", "--timestamp=none", "-s", handed, file}, said) == 0 &&
                     run("/usr/bin/codesign", {"--verify", "-v", file}, said) == 0;
        // The assessment applies to Developer ID alone; for Apple Distribution the verification
        // has the last word.
        if (signs && store.kind == IdentityKind::DeveloperIdApplication)
            signs = run("/usr/sbin/spctl", {"--assess", "-v", file}, said) == 0;

        // Two comparisons are needed: this one holds the tools to the table, the next holds the
        // window to the tools. With the second alone, a window and tools that failed together
        // would pass.
        EXPECT_EQ(signs, store.signs) << said.toStdString();
        EXPECT_EQ(ticked, signs) << report.toStdString() << "\n" << said.toStdString();
        if (QString(store.name) == "leaf without its intermediate")
            EXPECT_TRUE(report.contains("⛔️ Developer ID Certification Authority is missing - Developer ID Application"))
                << report.toStdString();
    }
}

} // namespace verdicttests
