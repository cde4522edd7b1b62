/*
 * Checks what an IdentityStore makes of a folder of signing identities and a folder of trust
 * files. A fixture gives each test its own temporary folders and a maker that fills them; files
 * are laid out first and the store is constructed afterwards, since a store answers from what it
 * found on construction. Identities come out with a trust verdict and a reason, files that can't
 * be used end as problem lines, find filters the list, and match picks one identity by name or
 * hash. The second suite adds revocation lists, keys of other certificates, hostile files and the
 * store that open keeps between calls.
 */
#include "signing/IdentityStore.h"

#include "support/Identities.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace signing;
using fixtures::IdentityKind;

namespace {

class IdentityStoreTest : public ::testing::Test {
protected:
    // The order of these members matters: C++ initialises them as declared, and ids, trust and
    // maker are each built from the ones above. Destruction runs the other way, so the folder is
    // removed last.
    QTemporaryDir dir;
    QString ids = dir.filePath("Identities");
    QString trust = dir.filePath("Trust");
    fixtures::TestIdentities maker{ids, trust};

    // Returns a pointer, not a copy, so the store has to outlive its use. An unknown label gives
    // null, which is why tests assert the pointer before reading several fields through it.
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
    // The maker returns one label for each identity it wrote, so equal sizes mean that no file was
    // dropped; the problem lines are printed to show which one was.
    ASSERT_EQ(store.identities().size(), size_t(labels.size())) << store.problems().join("\n").toStdString();
    EXPECT_TRUE(store.problems().isEmpty());

    const Identity* devId = byLabel(store, fixtures::defaultLabel(IdentityKind::DeveloperIdApplication));
    ASSERT_TRUE(devId);
    EXPECT_EQ(devId->teamIdentifier, "TEAM123456");
    EXPECT_EQ(devId->kind, CertificateKind::DeveloperIdApplication);
    // A SHA-1 hash is 20 bytes, so its hex text has 40 characters.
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

    // The chain runs from the identity's own certificate at index 0 through the intermediate to
    // the root, so a full one has three entries.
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
    // Two of the seven drop out, the expired identity and the untrusted one, which leaves 5.
    EXPECT_EQ(store.find(trustedNow).size(), 5u);
    // Two years ago the expired identity was valid, but the others not yet.
    IdentityQuery past;
    past.validOn = QDateTime::currentDateTimeUtc().addYears(-2);
    const auto then = store.find(past);
    ASSERT_EQ(then.size(), 1u);
    EXPECT_EQ(then[0].teamIdentifier, "EXPIRED001");
    // The search list takes file paths. Naming the file of the one identity found above narrows
    // seven results to one.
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

    // An empty expectLabel means that match must refuse the name. The 40 letters have the length
    // of a hash but belong to no certificate, and the empty name must not pass as a prefix of
    // every label.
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
            EXPECT_FALSE(found.ok()) << c.name.toStdString();
        } else {
            ASSERT_TRUE(found.ok()) << c.name.toStdString();
            EXPECT_EQ(found.value().label, c.expectLabel);
        }
    }
    // Several hits have to be told apart from no hit, so the message is checked and not just the
    // failure.
    EXPECT_TRUE(store.match("Developer ID Application").message().contains("ambiguous"));
}

// Four unusable files lie side by side: one locked, one without a key, one of garbage and one
// dangling link. None may become an identity or stop the others from being reported.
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
    // The link's target is never created. No message is asserted for it; the store only has to get
    // past it.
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
    // Unset before the assertions, because a failing ASSERT leaves the test at once and would pass
    // the password on to later tests. The store has opened the file by now, so it no longer needs
    // the variable.
    qunsetenv("CRATELOOM_IDENTITY_PASSWORD");
    // Still one and not two: the password does nothing for the file without a key.
    ASSERT_EQ(unlocked.identities().size(), 1u);
    EXPECT_TRUE(unlocked.identities()[0].trusted);
}

TEST_F(IdentityStoreTest, WithoutTheRootNothingIsTrusted) {
    maker.add({});
    // The store is pointed at a folder that was never made. The identity is still listed, but
    // untrusted and with a reason.
    IdentityStore store(ids, dir.filePath("empty-trust"));
    ASSERT_EQ(store.identities().size(), 1u);
    EXPECT_FALSE(store.identities()[0].trusted);
    EXPECT_FALSE(store.identities()[0].trustProblem.isEmpty());
}

} // namespace

namespace {

class IdentityStoreTrustTest : public IdentityStoreTest {};

TEST_F(IdentityStoreTrustTest, RevocationListsDecideWhereTheyExist) {
    maker.writeTrustStore();
    maker.add({});
    fixtures::IdentitySpec revoked;
    revoked.commonName = "Developer ID Application: Revoked Maker (REVOKED01)";
    revoked.team = "REVOKED01";
    revoked.revoked = true;
    maker.add(revoked);

    // revokedTrusted is the verdict expected for the revoked identity, and listCounts tells
    // whether the store takes the list up. They are opposites in each row, because only a list
    // that counts can revoke.
    struct Case {
        const char* name;
        std::optional<fixtures::TestIdentities::ListState> list;
        bool revokedTrusted;
        bool listCounts;
    };
    const Case cases[] = {
        {"no list: nothing checked", std::nullopt, true, false},
        {"current list", fixtures::TestIdentities::ListState::Current, false, true},
        {"out-of-date list still counts", fixtures::TestIdentities::ListState::OutOfDate, false, true},
        {"list with a bad signature is left out", fixtures::TestIdentities::ListState::BadSignature, true, false},
    };
    for (const Case& c : cases) {
        // Takes away the list of the previous round, so that each case starts without one. In the
        // first round there is nothing to remove, and the result is ignored.
        QFile::remove(QDir(trust).filePath("Developer ID.crl"));
        if (c.list)
            maker.writeRevocationList(*c.list);
        IdentityStore store(ids, trust);
        EXPECT_EQ(store.revocationListCount(), c.listCounts ? 1u : 0u) << c.name;
        const Identity* bad = byLabel(store, revoked.commonName);
        const Identity* good = byLabel(store, fixtures::defaultLabel(IdentityKind::DeveloperIdApplication));
        ASSERT_TRUE(bad && good) << c.name;
        EXPECT_EQ(bad->trusted, c.revokedTrusted) << c.name << ": " << bad->trustProblem.toStdString();
        EXPECT_TRUE(good->trusted) << c.name << ": " << good->trustProblem.toStdString();
        if (!c.revokedTrusted)
            EXPECT_TRUE(bad->trustProblem.contains("revoked")) << bad->trustProblem.toStdString();
        if (c.list == fixtures::TestIdentities::ListState::BadSignature)
            EXPECT_TRUE(store.problems().join("\n").contains("signature does not hold"));
        IdentityQuery trustedNow;
        trustedNow.trustedOnly = true;
        trustedNow.validOn = QDateTime();
        // Two identities exist. Where the list counts, the revoked one drops out and 1 is left;
        // otherwise both are found.
        EXPECT_EQ(store.find(trustedNow).size(), c.revokedTrusted ? 2u : 1u) << c.name;
    }
}

TEST_F(IdentityStoreTrustTest, KeysAreDecryptedOnlyForTheIdentityThatSigns) {
    maker.writeTrustStore();
    maker.add({});
    fixtures::IdentitySpec foreign;
    foreign.commonName = "Developer ID Application: Foreign Key (FOREIGN01)";
    foreign.foreignKey = true;
    maker.add(foreign);
    IdentityStore store(ids, trust);
    // The file with the foreign key is listed like the good one, so loading does not notice the
    // mismatch; only match does, further down.
    ASSERT_EQ(store.identities().size(), 2u) << store.problems().join("\n").toStdString();
    const auto matched = store.match(fixtures::defaultLabel(IdentityKind::DeveloperIdApplication));
    ASSERT_TRUE(matched.ok()) << matched.message().toStdString();
    EXPECT_TRUE(matched.value().key.get());
    // The key that belongs to another certificate is found out when it is asked for.
    const auto wrong = store.match(foreign.commonName);
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.message().contains("does not belong")) << wrong.message().toStdString();
}

TEST_F(IdentityStoreTrustTest, KeylessFilesAndCertificatesAreKeptAsCertificates) {
    maker.writeTrustStore();
    fixtures::IdentitySpec keyless;
    keyless.kind = IdentityKind::AppleDevelopment;
    keyless.withoutKey = true;
    maker.add(keyless);
    maker.addCertificate("worldwide", "Worldwide.cer");
    IdentityStore store(ids, trust);
    EXPECT_TRUE(store.identities().empty());
    QStringList names;
    // Both the keyless .p12 and the plain .cer have to turn up here. The keyless one is also
    // reported as a problem, so being kept and being reported don't exclude each other.
    for (const Certificate& cert : store.looseCertificates())
        names << cert.commonName();
    EXPECT_TRUE(names.contains(fixtures::defaultLabel(IdentityKind::AppleDevelopment))) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Apple Worldwide Developer Relations Certification Authority"));
    EXPECT_TRUE(store.problems().join("\n").contains("no private key"));
}

TEST_F(IdentityStoreTrustTest, HostileFilesEachGiveAProblemLineAndTheRestWorks) {
    maker.writeTrustStore();
    maker.add({});
    fixtures::IdentitySpec locked;
    locked.commonName = "Developer ID Application: Locked (LOCKED001)";
    locked.password = "hunter2-secret";
    maker.add(locked);
    // Files that really ask for more rounds than the store runs: refused
    // before any is run.
    fixtures::IdentitySpec slowMac;
    slowMac.commonName = "Developer ID Application: Slow (SLOW00001)";
    slowMac.macIterations = 2000000;
    slowMac.fileName = "slowmac";
    maker.add(slowMac);
    // Copied from slowMac, with the MAC rounds reset to 0 so that only the key's rounds can cause
    // the refusal. The separate file name keeps it from replacing the first file.
    fixtures::IdentitySpec slowKey = slowMac;
    slowKey.macIterations = 0;
    slowKey.iterations = 1000001;
    slowKey.fileName = "slowkey";
    maker.add(slowKey);
    const QDir d(ids);
    QFile big(d.filePath("big.p12"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // (1 << 20) + 10 is 1048586 bytes, ten more than 1 MiB.
    big.write(QByteArray((1 << 20) + 10, '\x30'));
    big.close();
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test. The link to /dev/zero below would likewise never reach an
    // end of file.
    ASSERT_EQ(mkfifo(d.filePath("fifo.p12").toLocal8Bit().constData(), 0600), 0);
    QFile::link("/dev/zero", d.filePath("zero.p12"));
    // The link is made before its target, which Unix allows. By the time the store runs it leads
    // to an ordinary file outside the identities folder.
    QFile::link(dir.filePath("outside.p12"), d.filePath("outside.p12"));
    QFile outside(dir.filePath("outside.p12"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("x");
    outside.close();
    d.mkpath("x.p12");
    // A file name may hold a newline. The problem line must show it as "?", or one file could pass
    // for two lines of the report.
    QFile odd(d.filePath("line\nend.p12"));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    odd.write("garbage");
    odd.close();

    QElapsedTimer timer;
    timer.start();
    IdentityStore store(ids, trust);
    EXPECT_LT(timer.elapsed(), 10000);
    const QString problems = store.problems().join("\n");
    EXPECT_EQ(store.identities().size(), 1u) << problems.toStdString();
    for (const char* name : {"Locked", "slowmac", "slowkey", "big.p12", "fifo.p12", "zero.p12", "outside.p12", "x.p12", "line?end.p12"})
        EXPECT_TRUE(problems.contains(name)) << name << "\n" << problems.toStdString();
    EXPECT_TRUE(problems.contains("rounds")) << problems.toStdString();
    EXPECT_FALSE(problems.contains("hunter2"));
    EXPECT_FALSE(problems.contains("line\nend"));
}

TEST_F(IdentityStoreTrustTest, OpenKeepsTheParsedStoreWhileTheFilesAreUnchanged) {
    maker.writeTrustStore();
    maker.add({});
    // Points the argumentless IdentityStore::open at the test's folders, so it has to stay in
    // scope for all the calls below.
    fixtures::IdentityEnvironment env(ids, trust);
    const IdentityStore first = IdentityStore::open();
    ASSERT_EQ(first.identities().size(), 1u);
    const IdentityStore again = IdentityStore::open();
    // The same parsed certificates, not a second reading.
    EXPECT_EQ(first.identities()[0].certificate.get(), again.identities()[0].certificate.get());
    fixtures::IdentitySpec second;
    second.kind = IdentityKind::DeveloperIdInstaller;
    maker.add(second);
    // A new file in the folder makes the kept store out of date, so this call has to read again
    // and find both identities.
    EXPECT_EQ(IdentityStore::open().identities().size(), 2u);
}

} // namespace
