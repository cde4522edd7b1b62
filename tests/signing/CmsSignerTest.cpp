// The CMS signatures of code directories as the prepared signer assembles
// them: byte for byte what the library's own CMS signing makes of the same
// attributes, time, key and certificates; checked by the verifier; shared
// by threads; and refused where the identity can't sign.
#include "SigningFixture.h"

#include "signing/Cms.h"
#include "signing/CmsSigner.h"
#include "signing/IdentityStore.h"

#include <QByteArray>
#include <QDateTime>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace signingtests;
using namespace signing;

namespace {

// The library's CMS signing of cd, with the signing time given rather
// than taken from the clock: the signature the signer must reproduce.
QByteArray librarySignature(const QByteArray& cd, const Identity& identity, const std::vector<Certificate>& chain,
                            std::time_t when) {
    // CMS_PARTIAL leaves the structure open, so the signer's attributes and the certificates can
    // still be added before CMS_final signs. CMS_DETACHED keeps cd itself out of the result,
    // CMS_BINARY hashes it without line-end translation, and CMS_NOSMIMECAP omits an attribute the
    // library would otherwise add.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags),
                                                                          CMS_ContentInfo_free);
    if (!cms)
        return {};
    // Without CMS_NOCERTS in the flags this also puts the signer's certificate in the structure. A
    // null result is caught below, together with the time's.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), identity.certificate.get(), identity.key.get(), EVP_sha256(), flags);
    const CdHashAttributes attributes = cdHashAttributes(cd);
    // ASN1_TIME_adj picks the encoding by year: UTCTime for 1950 to 2049, GeneralizedTime outside
    // that. The attribute below is therefore added with the type the string really has.
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> time(ASN1_TIME_adj(nullptr, when, 0, 0), ASN1_TIME_free);
    // The sequence goes in as ready-made DER, while the length of -1 says that the time is passed
    // as an ASN.1 object, not as bytes. Since a signing time is already there, CMS_final doesn't
    // add the clock's.
    if (!si || !time ||
        !CMS_signed_add1_attr_by_txt(si, "1.2.840.113635.100.9.1", V_ASN1_OCTET_STRING, attributes.plist.constData(),
                                     int(attributes.plist.size())) ||
        !CMS_signed_add1_attr_by_txt(si, "1.2.840.113635.100.9.2", V_ASN1_SEQUENCE, attributes.sequence.constData(),
                                     int(attributes.sequence.size())) ||
        !CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, ASN1_STRING_type(time.get()), time.get(), -1))
        return {};
    // Starts at 1 because the leaf, chain[0], came in with the signer; adding it again would be a
    // duplicate. An empty chain adds nothing.
    for (size_t i = 1; i < chain.size(); ++i)
        CMS_add1_cert(cms.get(), chain[i].get());
    std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(cd.constData(), int(cd.size())), BIO_free);
    if (!CMS_final(cms.get(), content.get(), nullptr, flags))
        return {};
    // A null pointer makes the encoder allocate the buffer, which is freed here once copied. A
    // negative size, its error result, becomes an empty array, which the caller asserts against.
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), std::max(size, 0));
    OPENSSL_free(der);
    return out;
}

// A self-signed identity of a key of any kind (md null where the kind
// takes none).
Identity identityOf(EVP_PKEY* key, const EVP_MD* md, const char* name) {
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234567);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-issued.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    // Signs last, since the signature covers every field set above; a later change would
    // invalidate it.
    X509_sign(cert, key, md);
    Identity identity;
    identity.label = QString::fromLatin1(name);
    identity.certificate = Certificate(cert);
    identity.key = PrivateKey(key);
    return identity;
}

// Filler of the given size behind a fixed first byte: (200, 'x') gives 0xfa and 199 times x. The
// size must be at least 1, as that byte is overwritten in place.
QByteArray codeDirectoryOfSize(int size, char fill) {
    QByteArray cd(size, fill);
    cd[0] = char(0xfa);
    return cd;
}

class CmsSignerTest : public SigningTest {};

// Comparing bytes works only with a key whose signatures are deterministic. The loops make 3
// chains × 4 times × 3 directories = 36 comparisons.
TEST_F(CmsSignerTest, SignaturesAreTheLibrarysBytes) {
    const IdentityStore store = IdentityStore::open();
    const Identity id = store.match(developerId).value();
    const std::vector<Certificate> chain = store.evaluate(id.certificate, id.extraCertificates).chain;
    ASSERT_EQ(chain.size(), 3u);
    // The leaf alone, the full chain, and no chain at all.
    const std::vector<std::vector<Certificate>> chains{{chain.front()}, chain, {}};
    // UTCTime on both sides of the century and at its last second; GeneralizedTime after it.
    const std::vector<std::time_t> times{std::time_t(1798761600), std::time_t(946684799), std::time_t(2524607999),
                                         std::time_t(2524608000)};
    const std::vector<QByteArray> directories{QByteArray("a CodeDirectory stands here"), codeDirectoryOfSize(200, 'x'),
                                              codeDirectoryOfSize(300000, 'y')};
    for (const auto& certificates : chains) {
        // One signer makes all twelve signatures of its chain, so anything left over from an
        // earlier call would show as a difference.
        auto signer = CmsSigner::prepare(id, certificates);
        ASSERT_TRUE(signer.ok()) << signer.message().toStdString();
        for (const std::time_t when : times)
            for (const QByteArray& cd : directories) {
                const QByteArray expected = librarySignature(cd, id, certificates, when);
                ASSERT_FALSE(expected.isEmpty());
                const auto made = (*signer)->sign(cd, when);
                ASSERT_TRUE(made.ok()) << made.message().toStdString();
                EXPECT_EQ(made->toHex().toStdString(), expected.toHex().toStdString())
                    << certificates.size() << " certificates, time " << when << ", " << cd.size() << " bytes";
                const CmsCheck check = verifyCodeDirectorySignature(*made, cd);
                EXPECT_TRUE(check.valid) << check.problem.toStdString();
                EXPECT_EQ(check.signingTime, QDateTime::fromSecsSinceEpoch(when, Qt::UTC));
                // The signer's own certificate is carried even when no chain is given, so 0
                // expects 1, while 1 and 3 expect themselves.
                EXPECT_EQ(check.certificates.size(), std::max<size_t>(certificates.size(), 1));
            }
    }
    // Without a time given, the signature is made now.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QByteArray now = signCodeDirectory(directories.front(), id, chain).value();
    const CmsCheck check = verifyCodeDirectorySignature(now, directories.front());
    // The time is optional and is dereferenced below, so its absence has to end the test here.
    ASSERT_TRUE(check.valid && check.signingTime);
    // The bounds are inclusive because signing times hold whole seconds: all three readings may
    // fall in the same one.
    EXPECT_GE(check.signingTime->toSecsSinceEpoch(), before);
    EXPECT_LE(check.signingTime->toSecsSinceEpoch(), QDateTime::currentSecsSinceEpoch());
}

// ECDSA signatures differ each time: the signature is checked, and its
// algorithms are those the library names.
TEST_F(CmsSignerTest, EcKeysSignAsTheLibraryNamesThem) {
    const Identity id = identityOf(EVP_EC_gen("P-256"), EVP_sha256(), "EC signer");
    const QByteArray cd("an EC-signed CodeDirectory");
    const std::time_t when = 1798761600;
    const auto signer = CmsSigner::prepare(id, {});
    ASSERT_TRUE(signer.ok()) << signer.message().toStdString();
    const QByteArray made = (*signer)->sign(cd, when).value();
    const QByteArray expected = librarySignature(cd, id, {}, when);
    const CmsCheck check = verifyCodeDirectorySignature(made, cd);
    EXPECT_TRUE(check.valid) << check.problem.toStdString();
    EXPECT_FALSE(verifyCodeDirectorySignature(made, cd + "!").valid);
    // Gives the digest and signature algorithms of the first signer. DER that can't be parsed
    // gives NID_undef twice, so two unreadable signatures would compare equal; the check against
    // NID_ecdsa_with_SHA256 rules that out.
    auto algorithms = [](const QByteArray& der) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())),
                                                                              CMS_ContentInfo_free);
        std::pair<int, int> nids{NID_undef, NID_undef};
        if (!cms)
            return nids;
        X509_ALGOR *digest = nullptr, *signature = nullptr;
        // The algorithms returned are borrowed from cms and must be read before it is freed.
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), nullptr, nullptr, &digest,
                                 &signature);
        nids = {OBJ_obj2nid(digest->algorithm), OBJ_obj2nid(signature->algorithm)};
        return nids;
    };
    EXPECT_EQ(algorithms(made), algorithms(expected));
    EXPECT_EQ(algorithms(made).second, NID_ecdsa_with_SHA256);
}

// One signer serves a call's items on every worker at once.
TEST_F(CmsSignerTest, OneSignerSignsOnManyThreads) {
    const IdentityStore store = IdentityStore::open();
    const Identity id = store.match(developerId).value();
    const auto chain = store.evaluate(id.certificate, id.extraCertificates).chain;
    const std::shared_ptr<const CmsSigner> signer = CmsSigner::prepare(id, chain).value();
    constexpr int kThreads = 6, kEach = 4;
    // Sized before the threads start: each one appends only to its own slot, so no lock is needed.
    std::vector<std::vector<std::pair<QByteArray, QByteArray>>> made(kThreads);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it; the rest is by reference and
    // outlives the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each directory is different: sizes run from 100 to 100 + 5 × 4 + 3 = 123, with a
                // letter per thread. A signature made over another thread's data would fail its
                // check.
                const QByteArray cd = codeDirectoryOfSize(100 + t * kEach + i, char('a' + t));
                made[size_t(t)].emplace_back(cd, signer->sign(cd).value());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& each : made)
        for (const auto& [cd, cms] : each) {
            const CmsCheck check = verifyCodeDirectorySignature(cms, cd);
            EXPECT_TRUE(check.valid) << check.problem.toStdString();
        }
}

TEST_F(CmsSignerTest, IdentitiesThatCannotSignAreRefused) {
    const IdentityStore store = IdentityStore::open();
    const Identity id = store.match(developerId).value();
    // Keeps the certificate but has no key. This copy and the next share id's label, so a failure
    // message doesn't tell them apart.
    Identity keyless = id;
    keyless.key = PrivateKey();
    const Identity other = identityOf(EVP_RSA_gen(2048), EVP_sha256(), "other signer");
    // A key that is present but doesn't belong to the certificate.
    Identity foreign = id;
    foreign.key = other.key;
    // Ed25519 takes no separate digest, hence the null md. Key and certificate match here, so what
    // is refused is the kind of key.
    const Identity edwards = identityOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), nullptr, "Edwards signer");
    ASSERT_FALSE(edwards.certificate.isNull());
    for (const Identity* refused : std::vector<const Identity*>{&keyless, &foreign, &edwards}) {
        const auto signer = CmsSigner::prepare(*refused, {});
        EXPECT_FALSE(signer.ok()) << refused->label.toStdString();
        EXPECT_FALSE(signCodeDirectory("cd", *refused, {}).ok()) << refused->label.toStdString();
    }
    // The counterpart to the foreign case: the same key is accepted with its own certificate, so
    // the refusal above came from the mismatch.
    EXPECT_TRUE(CmsSigner::prepare(other, {}).ok());
}

} // namespace
