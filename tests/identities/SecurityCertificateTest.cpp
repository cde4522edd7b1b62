// The Security binding's certificates: every field of every test
// certificate against what openssl prints for it, and the status outcomes
// up the issuer chain.
#include "IdentitiesFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "identities/Security.h"
#include "signing/BundleSigner.h"
#include "signing/IdentityStore.h"
#include "support/SignableMachO.h"
#include "signing/Security.h"

using namespace identitiestests;
using Security::SecCertificate;
using Security::SecCertificateRef;

namespace {

class SecurityCertificateTest : public IdentitiesTest {
protected:
    // Gives the first certificate bearing the label, or null when there is none. Where several
    // share a label this makes no choice between them, so the status test has a selection loop of
    // its own.
    SecCertificateRef named(const QString& label) {
        for (const SecCertificateRef& c : Security::certificatesNamed(label))
            return c;
        return nullptr;
    }
};

// Brings a key identifier to bare upper-case hex. The colons go first, which leaves the "keyid"
// prefix without its own colon: "keyid:1a:2B" becomes "keyid1a2B", then "1a2B", then "1A2B".
QString colonless(QString hex) { return hex.remove(':').remove("keyid").trimmed().toUpper(); }

// What openssl prints for a certificate, field by field.
struct Printed {
    // A string stays empty when openssl prints no line for it; the field test reads an empty ski
    // or aki as an absent extension.
    QString serial, issuerCn, subjectO, subjectOu, notBefore, notAfter, ski, aki;
    // A certificate without basic constraints and one that says it is no authority both leave ca
    // false. The separate hasConstraints flag tells them apart, since the binding reports a
    // different kind for each.
    bool ca = false, codeSigning = false, hasConstraints = false;
};

// Runs openssl on a DER file and sorts its lines by their prefix. If openssl prints nothing, every
// string stays empty and every flag false, and the caller's comparisons show it.
Printed opensslFields(const QString& derFile) {
    QProcess p;
    // The RFC 2253 form separates attributes with bare commas and escapes a comma inside a value,
    // which the attribute pattern below relies on. Turning esc_msb off leaves non-ASCII letters as
    // UTF-8 instead of escape codes.
    p.start("openssl", {"x509", "-inform", "DER", "-in", derFile, "-noout", "-serial", "-issuer", "-subject", "-startdate",
                        "-enddate", "-nameopt", "RFC2253,-esc_msb", "-ext",
                        "subjectKeyIdentifier,authorityKeyIdentifier,basicConstraints,extendedKeyUsage"});
    p.waitForFinished(30000);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    Printed out;
    // Takes one attribute out of a name, up to the next comma that isn't escaped. For "CN=Maker\,
    // Inc,O=Test" the key CN captures "Maker\, Inc" and returns "Maker, Inc". The key has to stand
    // at the start or after a comma, so O is not found at the end of a longer key.
    auto attribute = [](const QString& name, const char* key) {
        const QRegularExpression re(QStringLiteral("(?:^|,)%1=((?:\\\\,|[^,])*)").arg(key));
        const auto m = re.match(name);
        return m.hasMatch() ? m.captured(1).replace("\\,", ",") : QString();
    };
    // Goes by index because an extension's value is on the line after its heading. Reading ahead
    // with value() gives an empty string past the last line instead of failing.
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith("serial="))
            out.serial = line.mid(7);
        else if (line.startsWith("issuer="))
            out.issuerCn = attribute(line.mid(7), "CN");
        else if (line.startsWith("subject=")) {
            out.subjectO = attribute(line.mid(8), "O");
            out.subjectOu = attribute(line.mid(8), "OU");
        } else if (line.startsWith("notBefore="))
            out.notBefore = line.mid(10).simplified();
        else if (line.startsWith("notAfter="))
            out.notAfter = line.mid(9).simplified();
        else if (line.startsWith("X509v3 Subject Key Identifier"))
            out.ski = colonless(lines.value(i + 1));
        else if (line.startsWith("X509v3 Authority Key Identifier"))
            out.aki = colonless(lines.value(i + 1));
        else if (line.startsWith("X509v3 Basic Constraints")) {
            out.hasConstraints = true;
            out.ca = lines.value(i + 1).contains("CA:TRUE");
        } else if (line.startsWith("X509v3 Extended Key Usage"))
            out.codeSigning = lines.value(i + 1).contains("Code Signing");
    }
    return out;
}

// Writes a date as openssl does, in UTC, for example "May 1 09:00:00 2030 GMT". No date gives an
// empty string, which equals a Printed date that was never filled in.
QString opensslDate(const std::optional<QDateTime>& date) {
    return date ? date->toUTC().toString("MMM d HH:mm:ss yyyy 'GMT'") : QString();
}

TEST_F(SecurityCertificateTest, EveryFieldIsWhatOpensslPrints) {
    maker->addStandardSet();
    // Adds a certificate without a private key, so the comparison isn't limited to those that can
    // sign.
    fixtures::IdentitySpec keyless;
    keyless.kind = fixtures::IdentityKind::AppleDevelopment;
    keyless.commonName = "Mac Developer: Keyless (KEYLESS01)";
    keyless.withoutKey = true;
    maker->add(keyless);
    const auto all = Security::codesigningCertificates();
    ASSERT_TRUE(all);
    // Keeps the loop from passing on an empty or nearly empty list.
    ASSERT_GE(all->size(), 10u);
    int n = 0;
    for (const SecCertificateRef& cert : *all) {
        // Reaches the certificate beneath the binding for its DER bytes, so openssl reads exactly
        // what the binding read.
        auto* raw = dynamic_cast<macos::SecCertificate*>(cert->ID());
        ASSERT_TRUE(raw);
        const QString file = path(QString("cert%1.der").arg(n++));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(raw->certificate().der());
        // Closed before openssl starts, so that the bytes are out of the buffer and in the file.
        out.close();
        const Printed p = opensslFields(file);
        const QString label = cert->subjectSummary();
        SCOPED_TRACE(label.toStdString());
        EXPECT_EQ(cert->serialNumber(), p.serial);
        EXPECT_EQ(cert->issuedBy(), p.issuerCn);
        EXPECT_EQ(cert->subjectOrganization(), p.subjectO);
        EXPECT_EQ(cert->subjectOrganizationalUnit(), p.subjectOu);
        EXPECT_EQ(opensslDate(cert->startDate()), p.notBefore);
        EXPECT_EQ(opensslDate(cert->expiryDate()), p.notAfter);
        // For a missing identifier the binding returns a message rather than an empty string, so
        // the empty value from openssl is translated before comparing.
        EXPECT_EQ(cert->subjectKeyIdentifier(), p.ski.isEmpty() ? "kSecOIDSubjectKeyIdentifier not found" : p.ski);
        EXPECT_EQ(cert->authorityKeyIdentifier(), p.aki.isEmpty() ? "kSecOIDAuthorityKeyIdentifier not found" : p.aki);
        // The expected kind follows from openssl's fields. An authority whose own and authority
        // key identifiers are equal is its own issuer and gives 1; one where they differ gives 2,
        // and so does one that names no authority key at all.
        const int kind = cert->kind();
        if (!p.hasConstraints)
            EXPECT_EQ(kind, SecCertificate::noBasicConstraints);
        else if (!p.ca)
            EXPECT_EQ(kind, SecCertificate::notAnAuthority);
        else
            EXPECT_EQ(kind, p.ski == p.aki && !p.aki.isEmpty() ? 1 : 2); // no authority key identifier: intermediate
        // An authority isn't a signing certificate even if its extended usage lists code signing.
        EXPECT_EQ(cert->isCodesigning(), p.codeSigning && !p.ca);
        // The short name is the label up to its first colon: "Mac Developer: Keyless (KEYLESS01)"
        // gives "Mac Developer", while a label without a colon is returned whole.
        EXPECT_EQ(cert->shortName(), label.section(':', 0, 0));
        EXPECT_EQ(cert->longDescription(), label);
        EXPECT_TRUE(cert->hasPublicKey());
    }
}

TEST_F(SecurityCertificateTest, StatusFollowsDatesAndTheStoresEvaluation) {
    maker->addStandardSet();
    // Adds the identity and hands back its name, which the table below uses as the label to look
    // up.
    auto add = [&](fixtures::IdentitySpec spec) {
        maker->add(spec);
        return spec.commonName;
    };
    fixtures::IdentitySpec s;
    s.commonName = "Developer ID Application: Future (FUTURE001)";
    s.notYetValid = true;
    const QString future = add(s);
    // Reset between identities, so that each carries only its own defect and not the one before.
    s = {};
    s.commonName = "Developer ID Application: Revoked (REVOKED01)";
    s.revoked = true;
    const QString revoked = add(s);
    s = {};
    s.commonName = "Developer ID Application: Wrong Key Id (WRONGID01)";
    s.wrongAuthorityKeyId = true;
    const QString wrongId = add(s);
    s = {};
    // A self-signed leaf that calls itself the Developer ID authority.
    s.commonName = "Developer ID Certification Authority";
    s.selfSigned = true;
    s.fileName = "impostor";
    add(s);
    // Comes after the revoked identity is in the store, so that the list can name it.
    maker->writeRevocationList();
    maker->addCertificate("cycleA", "cycleA.pem");
    maker->addCertificate("cycleB", "cycleB.pem");
    maker->addCertificate("cycleLeaf", "cycleLeaf.pem");

    struct Case {
        QString label;
        QString status;
        QString lastErrorContains;
    };
    // The expected messages are fragments, since the full text may say more. The not yet valid row
    // is worked out from today: run in 2030, it looks for "Not yet valid: 2031-".
    const Case cases[] = {
        {fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication), "Valid", ""},
        {"Apple Root CA", "Valid", "This is a root certificate"},
        {"Developer ID Application: Expired Maker (EXPIRED001)", "Expired", "Certificate has expired"},
        {future, "Invalid", "Not yet valid: " + QDateTime::currentDateTimeUtc().addYears(1).toString("yyyy-")},
        {"Developer ID Application: Untrusted Maker (UNTRUST001)", "Invalid issuer", "Issuer cert error"},
        {"Untrusted Root CA", "Invalid issuer", "Error with Authority Certificate \"Untrusted Root CA\""},
        {revoked, "Invalid", "Certificate has been revoked"},
        {wrongId, "Invalid issuer", "Authority Certificate's identifier doesn't match"},
        {"Developer ID Application: Cycle Maker (CYCLE0001)", "Invalid issuer", "Issuer cert error"},
    };
    QElapsedTimer timer;
    timer.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // Of several bearing a label, the one that is no impostor or stranger.
        SecCertificateRef cert;
        // Starts with the first candidate and lets a later one replace it only if that one has
        // basic constraints, so the last such certificate wins.
        for (const SecCertificateRef& candidate : Security::certificatesNamed(c.label))
            if (!cert || candidate->kind() != SecCertificate::noBasicConstraints)
                cert = candidate;
        ASSERT_TRUE(cert);
        EXPECT_EQ(cert->status(), c.status) << cert->lastError.toStdString();
        EXPECT_TRUE(cert->lastError.contains(c.lastErrorContains)) << cert->lastError.toStdString();
        EXPECT_EQ(cert->status(), c.status); // cached
    }
    // One limit for all the rows together, including the one whose issuers form a loop.
    EXPECT_LT(timer.elapsed(), 60000);

    // The issuer is found by its key, not by its label alone.
    SecCertificateRef leaf = named(fixtures::defaultLabel(fixtures::IdentityKind::DeveloperIdApplication));
    QString why;
    SecCertificateRef issuer = leaf->authorityCertificate(why);
    ASSERT_TRUE(issuer) << why.toStdString();
    // The impostor added above bears the same label. Matching the leaf's authority key identifier,
    // and being issued by the root, shows that the real authority was found.
    EXPECT_EQ(issuer->subjectKeyIdentifier(), leaf->authorityKeyIdentifier());
    EXPECT_EQ(issuer->issuedBy(), "Apple Root CA");

    // A loop of issuers ends.
    SecCertificateRef b = named("Cycle Authority B");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status(), "Invalid issuer");
    SecCertificateRef a = b->authorityCertificate(why);
    ASSERT_TRUE(a);
    a->status();
    // The loop can be noticed on either certificate, depending on where the walk began and which
    // status was worked out first, so each of these messages is accepted.
    EXPECT_TRUE(a->lastError == "Issuer chain loops" || b->lastError.contains("Issuer chain loops") ||
                a->lastError.contains("Invalid issuer"))
        << a->lastError.toStdString() << " / " << b->lastError.toStdString();
}

TEST_F(SecurityCertificateTest, LookupsAndCodeObjects) {
    // Starts with old text, so the failed lookup has to replace it and the successful one has to
    // clear it.
    QString error = "stale";
    EXPECT_FALSE(Security::certificateNamed("Nobody", error));
    EXPECT_EQ(error, "The specified item could not be found in the keychain.");
    // With no identity in the store the result itself tests false; it is not an empty list.
    EXPECT_FALSE(Security::codesigningIdentities());
    maker->addStandardSet();
    ASSERT_TRUE(Security::certificateNamed("Apple Root CA", error));
    EXPECT_TRUE(error.isEmpty());
    const auto ids = Security::codesigningIdentities();
    ASSERT_TRUE(ids);
    // The number belongs to the standard set and has to change with it. Only identities are
    // counted here, not the authorities' certificates.
    EXPECT_EQ(ids->size(), 7u);
    EXPECT_FALSE((*ids)[0]->certificate()->serialNumber().isEmpty());

    EXPECT_FALSE(Security::SecCode::copySelf());
    EXPECT_EQ(Security::keyID("kSecOIDCommonName"), "2.5.4.3");
    EXPECT_TRUE(Security::keyID("kSecNoSuchThing").isEmpty());
    // The folder exists, so the object is created and only its checks fail. A path that doesn't
    // exist already fails at creation, as the last line of the test shows.
    auto code = Security::SecStaticCode::createWithPath(path("Identities"));
    ASSERT_TRUE(code);
    EXPECT_NE(code->checkValidity(0x200000D0), 0);
    EXPECT_FALSE(code->certificates());
    EXPECT_TRUE(code->identifier().isEmpty());
    EXPECT_FALSE(Security::SecStaticCode::createWithPath(path("missing")));
}

// One message variable across checks, as a caller keeps it: each answer is
// the check's own, so an old failure doesn't stand beside a success.
TEST_F(SecurityCertificateTest, EachValidationAnswersWithItsOwnMessage) {
    const QString unsignedFile = path("unsigned"), signedFile = path("signed");
    // Both files begin as the same unsigned program; only the second is signed afterwards, so the
    // signature is the one difference between them.
    for (const QString& file : {unsignedFile, signedFile}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(fixtures::signableMachO());
    }
    // A failure here has to stop the test, because the second check below would then be reading an
    // unsigned file.
    const signing::SignOutcome signedOutcome = signing::signCode(signedFile, {}, signing::IdentityStore::open(), false);
    ASSERT_FALSE(signedOutcome.error) << signedOutcome.error->message.toStdString();

    QString message;
    auto bad = Security::SecStaticCode::createWithPath(unsignedFile);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->validate(false, false, message));
    EXPECT_EQ(message, "code object is not signed at all");
    auto good = Security::SecStaticCode::createWithPath(signedFile);
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->validate(true, true, message));
    EXPECT_TRUE(message.isEmpty()) << message.toStdString();
}

} // namespace
