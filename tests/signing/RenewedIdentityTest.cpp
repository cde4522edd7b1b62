// A renewed identity shares its label with the expired one it replaced:
// codesign refuses the label as ambiguous, so the program hands it the
// chosen certificate's SHA-1, and code signed that way verifies.
#include "SigningFixture.h"

#include "signing/IdentityStore.h"

#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"

#include <optional>

using namespace signingtests;
using namespace signing;

namespace renewedtests {

const QString kCodesign = QStringLiteral("/usr/bin/codesign");
const QString kSpctl = QStringLiteral("/usr/sbin/spctl");

class RenewedIdentityTest : public SigningTest {
protected:
    void SetUp() override {
        SigningTest::SetUp();
        fixtures::IdentitySpec spec;
        spec.commonName = QStringLiteral("Developer ID Application: Renewed Maker (RENEW12345)");
        spec.team = QStringLiteral("RENEW12345");
        label = identities->addRenewal(spec);
    }
    QString label;
};

TEST_F(RenewedIdentityTest, TheLabelIsHandedOverAsTheRenewalsSha1AndSigns) {
    const IdentityStore store = IdentityStore::open();
    // codesign itself refuses the label, as the real tool does.
    const auto matched = store.match(label);
    ASSERT_FALSE(matched.ok());
    EXPECT_TRUE(matched.message().contains("ambiguous")) << matched.message().toStdString();

    const std::optional<Identity> chosen = store.chosen(label);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->certificate.validOn(QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(chosen->trusted);
    const QString handed = IdentityStore::signingNameFor(label);
    EXPECT_EQ(handed, chosen->sha1);

    // A certificate a window chose among them is the one handed over; one
    // that is not among them changes nothing.
    QString expiredSha1;
    for (const Identity& identity : store.identities())
        if (identity.label == label && identity.sha1 != chosen->sha1)
            expiredSha1 = identity.sha1;
    ASSERT_FALSE(expiredSha1.isEmpty());
    EXPECT_EQ(store.signingName(label, expiredSha1.toLower()), expiredSha1);
    EXPECT_EQ(store.signingName(label, QString(40, QLatin1Char('0'))), chosen->sha1);
    // A name only one identity carries, or none, reaches codesign as it is.
    EXPECT_EQ(store.signingName(developerId), developerId);
    EXPECT_EQ(store.signingName(QStringLiteral("Nobody")), QStringLiteral("Nobody"));
    EXPECT_EQ(store.signingName(QString()), QString());

    const QString file = path("renewed");
    fixtures::writeFile(file, fixtures::signableMachO());
    const ToolResult refused = runTool(kCodesign, {"-f", "-s", label, file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("ambiguous")) << refused.all().toStdString();
    const ToolResult signing = runTool(kCodesign, {"-f", "-s", handed, file});
    ASSERT_EQ(signing.exitCode, 0) << signing.all().toStdString();
    const ToolResult verified = runTool(kCodesign, {"--verify", "-v", file});
    EXPECT_EQ(verified.exitCode, 0) << verified.all().toStdString();
    const ToolResult shown = runTool(kCodesign, {"-dvv", file});
    EXPECT_TRUE(shown.err.contains("Authority=" + label)) << shown.all().toStdString();
    const ToolResult assessed = runTool(kSpctl, {"--assess", "-v", file});
    EXPECT_EQ(assessed.exitCode, 0) << assessed.all().toStdString();
}

} // namespace renewedtests
