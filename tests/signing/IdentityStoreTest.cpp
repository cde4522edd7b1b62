#include "signing/IdentityStore.h"

#include "support/Identities.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace signing;
using fixtures::IdentityKind;

namespace {

class IdentityStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString ids = dir.filePath("Identities");
    QString trust = dir.filePath("Trust");
    fixtures::TestIdentities maker{ids, trust};

    const Identity* byLabel(const IdentityStore& store, const QString& label) {
        for (const Identity& identity : store.identities())
            if (identity.label == label)
                return &identity;
        return nullptr;
    }
};

TEST_F(IdentityStoreTest, ListsEveryIdentityWithItsFactsAndTrust) {
    const QStringList labels = maker.addStandardSet();
    IdentityStore store(ids, trust);
    ASSERT_EQ(store.identities().size(), size_t(labels.size())) << store.problems().join("\n").toStdString();
    EXPECT_TRUE(store.problems().isEmpty());

    const Identity* devId = byLabel(store, fixtures::defaultLabel(IdentityKind::DeveloperIdApplication));
    ASSERT_TRUE(devId);
    EXPECT_EQ(devId->teamIdentifier, "TEAM123456");
    EXPECT_EQ(devId->kind, CertificateKind::DeveloperIdApplication);
    EXPECT_EQ(devId->sha1.size(), 40);
    EXPECT_TRUE(devId->trusted) << devId->trustProblem.toStdString();
    EXPECT_LT(devId->notBefore, QDateTime::currentDateTimeUtc());
    EXPECT_GT(devId->notAfter, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(byLabel(store, fixtures::defaultLabel(IdentityKind::AppleDevelopment))->kind,
              CertificateKind::AppleDevelopment);

    const Identity* expired = byLabel(store, "Developer ID Application: Expired Maker (EXPIRED001)");
    ASSERT_TRUE(expired);
    EXPECT_FALSE(expired->trusted);
    EXPECT_TRUE(expired->trustProblem.contains("expired"));
    const Identity* untrusted = byLabel(store, "Developer ID Application: Untrusted Maker (UNTRUST001)");
    ASSERT_TRUE(untrusted);
    EXPECT_FALSE(untrusted->trusted);

    const ChainResult chain = store.evaluate(devId->certificate, {});
    ASSERT_EQ(chain.chain.size(), 3u);
    EXPECT_EQ(chain.chain[1].commonName(), "Developer ID Certification Authority");
    EXPECT_EQ(chain.chain[2].commonName(), "Apple Root CA");
}

TEST_F(IdentityStoreTest, QueriesFilterByTrustDateAndSearchList) {
    maker.addStandardSet();
    IdentityStore store(ids, trust);
    IdentityQuery all;
    EXPECT_EQ(store.find(all).size(), 7u);
    IdentityQuery trustedNow;
    trustedNow.trustedOnly = true;
    trustedNow.validOn = QDateTime();
    EXPECT_EQ(store.find(trustedNow).size(), 5u);
    // Two years ago the expired identity was valid, but the others not yet.
    IdentityQuery past;
    past.validOn = QDateTime::currentDateTimeUtc().addYears(-2);
    const auto then = store.find(past);
    ASSERT_EQ(then.size(), 1u);
    EXPECT_EQ(then[0].teamIdentifier, "EXPIRED001");
    IdentityQuery oneFile;
    oneFile.searchList << then[0].file;
    EXPECT_EQ(store.find(oneFile).size(), 1u);

    // No identities at all is an empty list, not a failure.
    IdentityStore empty(dir.filePath("none"), trust);
    EXPECT_TRUE(empty.find(trustedNow).empty());
}

TEST_F(IdentityStoreTest, MatchesNamesLikeTheSigningTool) {
    maker.addStandardSet();
    IdentityStore store(ids, trust);
    const QString devIdLabel = fixtures::defaultLabel(IdentityKind::DeveloperIdApplication);
    const Identity* devId = byLabel(store, devIdLabel);
    ASSERT_TRUE(devId);

    struct Case { QString name; QString expectLabel; };
    const Case cases[] = {
        {devIdLabel, devIdLabel},
        {"Developer ID Application: Test", devIdLabel},   // unique prefix
        {devId->sha1, devIdLabel},
        {devId->sha1.toLower(), devIdLabel},
        {"Apple Development", fixtures::defaultLabel(IdentityKind::AppleDevelopment)},
        {"Developer ID Application", ""},                 // three match: ambiguous
        {"developer id application: test maker", ""},     // letter case counts
        {"Nobody", ""},
        {QString(40, 'A'), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto found = store.match(c.name);
        if (c.expectLabel.isEmpty()) {
            EXPECT_TRUE(std::holds_alternative<QString>(found)) << c.name.toStdString();
        } else {
            ASSERT_TRUE(std::holds_alternative<Identity>(found)) << c.name.toStdString();
            EXPECT_EQ(std::get<Identity>(found).label, c.expectLabel);
        }
    }
    EXPECT_TRUE(std::get<QString>(store.match("Developer ID Application")).contains("ambiguous"));
}

TEST_F(IdentityStoreTest, BadFilesAreReportedAndSkipped) {
    maker.writeTrustStore();
    fixtures::IdentitySpec locked;
    locked.password = "secret";
    maker.add(locked);
    fixtures::IdentitySpec keyless;
    keyless.kind = IdentityKind::AppleDevelopment;
    keyless.withoutKey = true;
    maker.add(keyless);
    QFile garbage(QDir(ids).filePath("garbage.p12"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(5000, '\x30'));
    garbage.close();
    QFile::link(dir.filePath("nowhere"), QDir(ids).filePath("dangling.p12"));

    IdentityStore store(ids, trust);
    EXPECT_TRUE(store.identities().empty());
    const QString problems = store.problems().join("\n");
    EXPECT_TRUE(problems.contains("wrong password")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("no private key")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("not a PKCS#12")) << problems.toStdString();

    // The password of the platform setting opens the locked file.
    qputenv("CRATELOOM_IDENTITY_PASSWORD", "secret");
    IdentityStore unlocked(ids, trust);
    qunsetenv("CRATELOOM_IDENTITY_PASSWORD");
    ASSERT_EQ(unlocked.identities().size(), 1u);
    EXPECT_TRUE(unlocked.identities()[0].trusted);
}

TEST_F(IdentityStoreTest, WithoutTheRootNothingIsTrusted) {
    maker.add({});
    IdentityStore store(ids, dir.filePath("empty-trust"));
    ASSERT_EQ(store.identities().size(), 1u);
    EXPECT_FALSE(store.identities()[0].trusted);
    EXPECT_FALSE(store.identities()[0].trustProblem.isEmpty());
}

} // namespace
