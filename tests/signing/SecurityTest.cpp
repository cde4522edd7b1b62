// The Security framework stand-in: keychain queries over the identity
// store, certificate values, trust with revocation, and code objects that
// really check the signature.
#include "SigningFixture.h"

#include "signing/Security.h"

#include "support/MachOBuilder.h"
#include "support/SignableMachO.h"

#include <QFile>
#include <QElapsedTimer>

#include <sys/stat.h>

using namespace signingtests;
using namespace macos;

namespace {

// Adds to the signing fixture the steps these tests repeat: building a query, running it and
// turning a status into text. Objects from make, Copy and Create calls arrive with a reference the
// caller owns, which Strong::adopt takes over; the tests keep that Strong alive beside the raw
// pointer they go on using.
class SecurityTest : public SigningTest {
protected:
    // The caller owns the returned dictionary, so copyMatching adopts it. Values go in as strings
    // throughout, even for limits and flags.
    static NSDictionary* query(std::initializer_list<std::pair<const char*, QString>> entries) {
        NSMutableDictionary* q = NSMutableDictionary::make();
        for (const auto& [key, value] : entries) {
            // s gives up its reference at the end of each turn, so the dictionary has to hold the
            // value itself.
            Strong s = Strong::adopt(NSString::make(value));
            q->setObject(s.get(), QString::fromLatin1(key));
        }
        return q;
    }
    // The outcome goes to status, which callers assert before they cast the result: it is an array
    // for a query with m_LimitAll and a single object for one without a limit.
    Strong copyMatching(std::initializer_list<std::pair<const char*, QString>> entries, OSStatus* status) {
        Strong q = Strong::adopt(query(entries));
        id result = nullptr;
        *status = SecItemCopyMatching(static_cast<NSDictionary*>(q.get()), &result);
        return Strong::adopt(result);
    }
    static QString message(OSStatus status) {
        Strong s = Strong::adopt(SecCopyErrorMessageString(status, nullptr));
        return static_cast<NSString*>(s.get())->string();
    }
};

TEST_F(SecurityTest, KeychainQueriesAnswerIdentitiesCertificatesAndLabels) {
    OSStatus status = 1;
    // Within this test the name identities means the query's result and hides the fixture's
    // identity store. The count of seven below comes from what the fixture sets up, so another
    // identity there changes it.
    Strong identities = copyMatching({{"class", "idnt"}, {"m_Limit", "m_LimitAll"}, {"r_Ref", "1"}}, &status);
    ASSERT_EQ(status, errSecSuccess);
    auto* list = dynamic_cast<NSArray*>(identities.get());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 7);
    auto* first = dynamic_cast<SecIdentity*>(list->objectAtIndex(0));
    ASSERT_TRUE(first);
    SecCertificateRef cert = nullptr;
    ASSERT_EQ(SecIdentityCopyCertificate(first, &cert), errSecSuccess);
    Strong held = Strong::adopt(cert);
    // No secret in a description.
    EXPECT_FALSE(first->description().contains("PRIVATE"));

    Strong certificates = copyMatching({{"class", "cert"}, {"m_Limit", "m_LimitAll"}}, &status);
    ASSERT_EQ(status, errSecSuccess);
    QStringList labels;
    for (id o : static_cast<NSArray*>(certificates.get())->objects())
        labels << static_cast<SecCertificate*>(o)->label();
    // The authorities that issue the identities' certificates must be listed too; their order is
    // left open.
    for (const char* expected : {"Apple Root CA", "Developer ID Certification Authority",
                                 "Apple Worldwide Developer Relations Certification Authority"})
        EXPECT_TRUE(labels.contains(expected)) << expected;

    Strong one = copyMatching({{"class", "cert"}, {"labl", developerId}}, &status);
    ASSERT_EQ(status, errSecSuccess);
    EXPECT_EQ(static_cast<SecCertificate*>(one.get())->label(), developerId);

    copyMatching({{"class", "cert"}, {"labl", "Nobody"}}, &status);
    EXPECT_EQ(status, errSecItemNotFound);
    EXPECT_EQ(message(status), "The specified item could not be found in the keychain.");
    // A status with no text of its own falls back to its number.
    EXPECT_EQ(message(12345), "OSStatus 12345");
}

TEST_F(SecurityTest, ValuesCarryTheFieldsByObjectIdentifier) {
    OSStatus status = 1;
    Strong one = copyMatching({{"class", "cert"}, {"labl", developerId}}, &status);
    ASSERT_EQ(status, errSecSuccess);
    auto* cert = static_cast<SecCertificate*>(one.get());
    NSError* error = nullptr;
    Strong values = Strong::adopt(SecCertificateCopyValues(cert, nullptr, &error));
    ASSERT_TRUE(values);
    auto* dict = static_cast<NSDictionary*>(values.get());
    auto* issuer = dynamic_cast<NSDictionary*>(dict->objectForKey("2.16.840.1.113741.2.1.1.1.5"));
    ASSERT_TRUE(issuer);
    bool foundCn = false;
    for (id part : static_cast<NSArray*>(issuer->objectForKey("value"))->objects()) {
        auto* p = static_cast<NSDictionary*>(part);
        if (static_cast<NSString*>(p->objectForKey("label"))->string() == "2.5.4.3")
            foundCn = static_cast<NSString*>(p->objectForKey("value"))->string() == "Developer ID Certification Authority";
    }
    EXPECT_TRUE(foundCn);
    auto* constraints = dynamic_cast<NSDictionary*>(dict->objectForKey("2.5.29.19"));
    ASSERT_TRUE(constraints);
    auto* eku = dynamic_cast<NSDictionary*>(dict->objectForKey("2.5.29.37"));
    ASSERT_TRUE(eku);
    auto* purpose = dynamic_cast<NSData*>(static_cast<NSArray*>(eku->objectForKey("value"))->objectAtIndex(0));
    ASSERT_TRUE(purpose);
    // These are the encoded bytes of an object identifier without tag and length. 2B is 43, that
    // is 1 * 40 + 3, so the whole reads 1.3.6.1.5.5.7.3.3, the code signing purpose.
    EXPECT_EQ(purpose->byteArray().toHex().toUpper(), "2B06010505070303");
    auto* notAfter = dynamic_cast<NSNumber*>(
        static_cast<NSDictionary*>(dict->objectForKey("2.16.840.1.113741.2.1.1.1.4"))->objectForKey("value"));
    ASSERT_TRUE(notAfter);
    // The value counts seconds from the start of 2001 in UTC, and 978307200 is the distance from
    // 1970 to that moment. The one-second tolerance allows for fractions lost on the way.
    EXPECT_NEAR(notAfter->doubleValue() + 978307200.0,
                double(cert->certificate().notAfter().toSecsSinceEpoch()), 1.0);
    Strong serial = Strong::adopt(SecCertificateCopySerialNumber(cert, &error));
    ASSERT_TRUE(serial);
    EXPECT_FALSE(static_cast<NSData*>(serial.get())->byteArray().isEmpty());
    SecKey* key = nullptr;
    EXPECT_EQ(SecCertificateCopyPublicKey(cert, &key), errSecSuccess);
    Strong keyHeld = Strong::adopt(key);
    EXPECT_TRUE(key);
}

TEST_F(SecurityTest, TrustFollowsTheStoreAndItsRevocationLists) {
    fixtures::IdentitySpec revoked;
    revoked.commonName = "Developer ID Application: Revoked Maker (REVOKED01)";
    revoked.revoked = true;
    identities->add(revoked);
    // Has to follow add: the list is what makes the revocation known, as the assessment test at
    // the end shows by signing and assessing before it is written.
    identities->writeRevocationList();
    // The error is compared for untrusted cases alone, so the 0 of the trusted one is a filler.
    struct Case {
        QString label;
        bool trusted;
        OSStatus error;
    };
    const Case cases[] = {
        {developerId, true, 0},
        {revoked.commonName, false, errSecCertificateRevoked},
        {"Developer ID Application: Expired Maker (EXPIRED001)", false, errSecCertificateExpired},
        {"Developer ID Application: Untrusted Maker (UNTRUST001)", false, errSecNotTrusted},
    };
    for (const Case& c : cases) {
        OSStatus status = 1;
        Strong cert = copyMatching({{"class", "cert"}, {"labl", c.label}}, &status);
        ASSERT_EQ(status, errSecSuccess) << c.label.toStdString();
        SecTrustRef trust = nullptr;
        ASSERT_EQ(SecTrustCreateWithCertificates(cert.get(), nullptr, &trust), errSecSuccess);
        Strong heldTrust = Strong::adopt(trust);
        NSError* error = nullptr;
        EXPECT_EQ(SecTrustEvaluateWithError(trust, &error), c.trusted) << c.label.toStdString();
        // Adopted before the assertions, so that the error is released even when one of them ends
        // the test.
        Strong heldError = Strong::adopt(error);
        if (!c.trusted) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.error) << c.label.toStdString() << ": " << error->localizedDescription().toStdString();
        }
    }
}

TEST_F(SecurityTest, CodeObjectsCheckTheSignatureAndNeverBlock) {
    const QString tool = path("tool");
    fixtures::writeFile(tool, fixtures::signableMachO());
    const QString fifo = path("fifo");
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never comes to an end.
    // Both must be refused without waiting or reading on.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QFile::link("/dev/zero", path("zero"));

    // Makes a new code object for each call, so the same path can be checked unsigned, signed and
    // damaged in turn. A failure to create the object is returned as the result, since there is
    // then no code to check.
    auto check = [](const QString& file) {
        SecStaticCodeRef code = nullptr;
        // Constructed rather than adopted: fileURLWithPath is no Copy or Create call and hands
        // over no reference, so Strong takes one of its own.
        Strong url = Strong(NSURL::fileURLWithPath(file));
        OSStatus status = SecStaticCodeCreateWithPath(static_cast<NSURL*>(url.get()), 0, &code);
        if (status != errSecSuccess)
            return status;
        Strong held = Strong::adopt(code);
        return SecStaticCodeCheckValidity(code, 0x200000D0, nullptr);
    };
    EXPECT_EQ(check(tool), errSecCSUnsigned);
    ASSERT_EQ(runTool("/usr/bin/codesign", {"-s", developerId, tool}).exitCode, 0);
    EXPECT_EQ(check(tool), errSecSuccess);

    SecStaticCodeRef code = nullptr;
    Strong url = Strong(NSURL::fileURLWithPath(tool));
    ASSERT_EQ(SecStaticCodeCreateWithPath(static_cast<NSURL*>(url.get()), 0, &code), errSecSuccess);
    Strong heldCode = Strong::adopt(code);
    NSDictionary* info = nullptr;
    ASSERT_EQ(SecCodeCopySigningInformation(code, 15, &info), errSecSuccess);
    Strong heldInfo = Strong::adopt(info);
    auto* chain = dynamic_cast<NSArray*>(info->objectForKey("certificates"));
    ASSERT_TRUE(chain);
    // The chain starts with the signer's own certificate, followed by its issuers.
    EXPECT_EQ(static_cast<SecCertificate*>(chain->objectAtIndex(0))->label(), developerId);
    EXPECT_EQ(static_cast<NSString*>(info->objectForKey("teamid"))->string(), "TEAM123456");

    // Changes a byte after signing, so the content no longer matches the hashes in the signature.
    // The signature is still there, hence a failed check and not errSecCSUnsigned.
    flipByte(tool, 5000);
    EXPECT_EQ(check(tool), errSecCSSignatureFailed);

    QElapsedTimer timer;
    timer.start();
    EXPECT_NE(check(fifo), errSecSuccess);
    EXPECT_NE(check(path("zero")), errSecSuccess);
    EXPECT_EQ(check(path("missing")), errSecCSStaticCodeNotFound);
    // In milliseconds, and read after all three calls have returned.
    EXPECT_LT(timer.elapsed(), 5000);

    // Starts as a pointer that isn't null, so the check below proves that the failing call cleared
    // it. It points at nothing and must not be adopted or followed.
    SecCodeRef self = reinterpret_cast<SecCodeRef>(1);
    EXPECT_EQ(SecCodeCopySelf(0, &self), errSecCSUnsigned);
    EXPECT_EQ(self, nullptr);
}

} // namespace

namespace {

// A revoked identity's signature is refused by the assessment, once the
// trust store holds its authority's list; before, it was accepted.
TEST_F(SecurityTest, TheAssessmentRefusesARevokedIdentitysSignature) {
    fixtures::IdentitySpec revoked;
    revoked.commonName = "Developer ID Application: Revoked Maker (REVOKED01)";
    revoked.team = "REVOKED01";
    revoked.revoked = true;
    identities->add(revoked);
    const QString app = fixtures::writeSignableApp(path("Revoked"), {"Tool", "com.example.tool", false});
    ASSERT_EQ(runTool("/usr/bin/codesign", {"-f", "-s", revoked.commonName, app}).exitCode, 0);
    // Accepted although the identity is marked as revoked, because no list says so yet. The app
    // isn't touched between the two assessments, so the list alone accounts for the different
    // answer.
    EXPECT_EQ(runTool("/usr/sbin/spctl", {"--assess", "--verbose=4", app}).exitCode, 0);
    identities->writeRevocationList();
    const ToolResult r = runTool("/usr/sbin/spctl", {"--assess", "--verbose=4", app});
    // spctl exits with 3 when it rejects what it assessed, which sets a refusal apart from an
    // error in the run.
    EXPECT_EQ(r.exitCode, 3) << r.all().toStdString();
    EXPECT_TRUE(r.err.startsWith(app + ": rejected")) << r.all().toStdString();
}

} // namespace
