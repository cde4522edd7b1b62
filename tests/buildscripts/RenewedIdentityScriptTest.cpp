// The build-step script of a document signed by a renewed identity: the
// label is carried by the expired certificate too, so the script's codesign
// calls name the renewal by its SHA-1 (with a comment naming the identity),
// and codesign signs with what the script hands it.
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <optional>

#include "buildscripts/BuildStepScript.h"
#include "document/DocumentFixture.h"
#include "document/codeSigningSettings.h"
#include "macos/PlatformRoot.h"
#include "signing/IdentityStore.h"
#include "support/Identities.h"
#include "support/SignableMachO.h"

namespace renewedscripttests {

using namespace buildscripts;

class RenewedIdentityScript : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        identities = std::make_unique<fixtures::TestIdentities>(temp.filePath("ids"), temp.filePath("trust"));
        identities->writeTrustStore();
        fixtures::IdentitySpec spec;
        spec.commonName = QStringLiteral("Developer ID Application: Renewed Maker (RENEW12345)");
        spec.team = QStringLiteral("RENEW12345");
        label = identities->addRenewal(spec);
        identities->add({});
        environment = std::make_unique<fixtures::IdentityEnvironment>(identities->identitiesFolder(), identities->trustFolder());
        doc = open(makeApp(QStringLiteral("Tool.app"), QStringLiteral("com.example.tool")));
        ASSERT_TRUE(doc);
        context.codesignPath = QStringLiteral("/usr/bin/codesign");
    }
    QString script() {
        QStringList errors;
        return createXojoScript(*doc, context, errors);
    }
    // The identities the script's codesign calls are handed.
    static QStringList handedIdentities(const QString& text) {
        static const QRegularExpression call(QStringLiteral("codesign [^\\n]*-s '([^']*)'"));
        QStringList found;
        for (auto it = call.globalMatch(text); it.hasNext();)
            found << it.next().captured(1);
        return found;
    }

    std::unique_ptr<fixtures::TestIdentities> identities;
    std::unique_ptr<fixtures::IdentityEnvironment> environment;
    QString label;
    std::shared_ptr<crateloomDocument> doc;
    ScriptContext context;
};

TEST_F(RenewedIdentityScript, TheScriptHandsCodesignTheRenewalsSha1AndStillNamesIt) {
    const std::optional<signing::Identity> renewal = signing::IdentityStore::open().chosen(label);
    ASSERT_TRUE(renewal);
    auto signing = doc->codesigning();
    signing->signingIdentity(label);
    for (const int sandbox : {2, 1}) {
        SCOPED_TRACE(sandbox);
        signing->sandbox(sandbox);
        const QString text = script();
        const QStringList handed = handedIdentities(text);
        ASSERT_FALSE(handed.isEmpty()) << text.toStdString();
        for (const QString& identity : handed)
            EXPECT_EQ(identity, renewal->sha1);
        EXPECT_TRUE(text.contains(QStringLiteral("// --- Signing identity: ") + label)) << text.toStdString();
    }

    // codesign signs with what the script hands it, and refuses the label.
    const QString app = fixtures::writeSignableApp(temp.filePath("signed/Sample.app"), {.withNestedCode = false});
    const QString codesign = qEnvironmentVariable("CRATELOOM_STAGED_ROOT") + QStringLiteral("/usr/bin/codesign");
    QProcess call;
    call.start(codesign, {QStringLiteral("-f"), QStringLiteral("--deep"), QStringLiteral("--timestamp=none"),
                          QStringLiteral("-s"), handedIdentities(script()).first(), app});
    ASSERT_TRUE(call.waitForFinished(60000));
    EXPECT_EQ(call.exitCode(), 0) << call.readAllStandardError().toStdString();
    QProcess verify;
    verify.start(codesign, {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), app});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();

    // A name only one certificate carries stays as it is, without the comment.
    signing->signingIdentity(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication));
    const QString plain = script();
    EXPECT_EQ(handedIdentities(plain).first(), fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication));
    EXPECT_FALSE(plain.contains(QStringLiteral("// --- Signing identity: ")));
}

} // namespace renewedscripttests
