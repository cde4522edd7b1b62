// A fixture bundle signed inside out with the real codesign stand-in and a
// throwaway identity, then checked the way a run checks it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "RecordingRunContext.h"
#include <memory>

#include "document/codeSigningSettings.h"
#include "support/Identities.h"
#include "support/SignableMachO.h"
#include "wraprun/codeSignFile.h"
#include "wraprun/codeSignFileWithMavericks.h"
#include "wraprun/codeSigningFunctions.h"

using Signing = wraprun::codeSigningFunctions;

// Gives each test a fresh app, identities and trust store in one temporary folder. A test signs
// run.wrappedApplication in its own way, then calls the shared check, which spoils the app and so
// has to come last.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The environment below must be given the same two paths, or signing and checking would
        // look at different identities.
        identities = std::make_unique<fixtures::TestIdentities>(tmp.filePath("ids"), tmp.filePath("trust"));
        identities->writeTrustStore();
        identities->add({});
        environment = std::make_unique<fixtures::IdentityEnvironment>(tmp.filePath("ids"), tmp.filePath("trust"));
        app = fixtures::writeSignableApp(tmp.filePath("Out dir"));
        run.wrappedApplication = fw::FileHandle::make(app);
        // Keys are paths relative to the app, and the empty key is the app itself. The set beside
        // a key lists the executables inside that bundle; the helper is a lone file and has none.
        run.executableFile.insert("", {"/Contents/MacOS/Sample"});
        run.executableFile.insert("/Contents/MacOS/helper tool");
        run.executableFile.insert("/Contents/Frameworks/Kit.framework", {"/Contents/Frameworks/Kit.framework/Versions/A/Kit"});
        run.executableFile.insert("/Contents/PlugIns/Extra.plugin", {"/Contents/PlugIns/Extra.plugin/Contents/MacOS/Extra"});
        settings.signingIdentity(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication));
        settings.timeStamp(false);
        // The inside-out signing reaches the settings through this callback. The deep test
        // bypasses it and copies the identity into settings of its own.
        run.codesignFile = [this](const fw::FileRef& f, bool main, QString& command, bool forced) {
            return settings.codesignFile(f, main, command, forced);
        };
    }

    void expectAcceptedThenBrokenByAChange() {
        const fw::FileRef item = run.wrappedApplication;
        const QString report = Signing::codeSignVerify(item);
        EXPECT_TRUE(report.contains(": valid on disk")) << report.toStdString();
        // The report must not show the app's full path.
        EXPECT_FALSE(report.contains(app));
        EXPECT_EQ(Signing::gateKeeperVerify(item), "Accepted");
        QString authority;
        EXPECT_TRUE(Signing::codeSignature(item, authority));
        EXPECT_EQ(authority, settings.signingIdentity());

        QFile readme(app + "/Contents/Resources/readme.txt");
        // Adding to a resource leaves every executable untouched, so the failure below has to come
        // from the seal over the bundle's resources.
        ASSERT_TRUE(readme.open(QIODevice::Append));
        readme.write("changed");
        readme.close();
        EXPECT_FALSE(Signing::codeSignVerify(item).contains(": valid on disk"));
        EXPECT_NE(Signing::gateKeeperVerify(item), "Accepted");
    }

    // Declared first and so destroyed last: the folder is still there while the objects that use
    // it are torn down.
    QTemporaryDir tmp;
    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QString app;
    testsupport::RecordingRunContext run;
    codeSigningSettings settings;
};

TEST_F(EndToEnd, InsideOutSignatureIsAcceptedUntilAFileChanges) {
    wraprun::codeSignFile(run, run.wrappedApplication);
    // A critical message fails with its own text here, before the verification reports a less
    // direct result.
    for (const auto& m : run.messages())
        EXPECT_NE(m.type, RunContext::kCriticalError) << m.text.toStdString();
    // The helper and the plug-in carry signatures of their own.
    EXPECT_TRUE(Signing::codeSignVerify(fw::FileHandle::make(app + "/Contents/PlugIns/Extra.plugin"))
                    .contains(": valid on disk"));
    expectAcceptedThenBrokenByAChange();
}

TEST_F(EndToEnd, DeepSignatureIsAcceptedUntilAFileChanges) {
    wraprun::DeepSigningSettings deep;
    deep.signingIdentity = settings.signingIdentity();
    deep.timeStamp = false;
    wraprun::codeSignFileWithMavericks(run, run.wrappedApplication, deep);
    for (const auto& m : run.messages())
        EXPECT_NE(m.type, RunContext::kCriticalError) << m.text.toStdString();
    expectAcceptedThenBrokenByAChange();
}
