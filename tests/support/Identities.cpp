/*
 * Makes test signing identities and writes them to folders the caller names: PKCS#12 files, PEM
 * certificates and a revocation list. Authorities and leaf keys are generated once per process and
 * shared; each identity gets a new certificate from them, built in a fixed order of names and key,
 * extensions, then signature. Serials of revoked identities are remembered per object, so they
 * must be added before the revocation list is written. Further helpers run the identity script as
 * a separate process and point environment variables at the folders for a limited time.
 */
#include "support/Identities.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>

namespace fixtures {

namespace {

// A long, so products such as 7300 * kDay (630,720,000 seconds) are computed as long and fit even
// in 32 bits.
constexpr long kDay = 24 * 3600;

// Frees nothing when it goes away: several pairs may hold the same key, and the shared ones last
// as long as the process.
struct Pair {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key)
        throw std::runtime_error("RSA key generation failed");
    return key;
}

// The certificate profiles that scripts/make-test-identity signs with: the
// tests' identities carry the same extensions as a user's test identities.
CONF* profiles() {
    // Loaded on first use and kept, since every certificate with a profile reads it. If loading
    // throws, the next call tries again.
    static CONF* conf = [] {
        CONF* c = NCONF_new(nullptr);
        long line = 0;
        if (!c || NCONF_load(c, CRATELOOM_TEST_IDENTITY_PROFILES, &line) <= 0)
            throw std::runtime_error("cannot read the certificate profiles " CRATELOOM_TEST_IDENTITY_PROFILES);
        return c;
    }();
    return conf;
}

// Adds every extension listed in the section. The configuration is attached to the context so that
// values can refer to other sections. The certificate's public key must be set already, as key
// identifiers are computed from it.
void addProfile(X509* cert, X509* issuer, const char* section) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509V3_set_nconf(&ctx, profiles());
    if (!X509V3_EXT_add_nconf(profiles(), &ctx, section, cert))
        throw std::runtime_error(std::string("bad certificate profile ") + section);
}

// For certificates built without a profile. The value must be complete in itself, because no
// configuration is attached for it to refer to.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Raised before each use, so the first certificate gets 1001 and no two made in this process share
// a serial, whoever issues them.
long g_serial = 1000;

// Fills in all but the extensions and the signature, which the caller must add in that order. The
// offsets are seconds from now, negative for the past. The caller owns the result.
X509* makeCertificate(EVP_PKEY* key, const QString& cn, const QString& ou, const QString& org, const Pair* issuer,
                      long fromOffset, long untilOffset) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++g_serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), fromOffset);
    X509_gmtime_adj(X509_getm_notAfter(cert), untilOffset);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    const QByteArray cnBytes = cn.toUtf8(), ouBytes = ou.toUtf8(), orgBytes = org.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cnBytes.constData()), -1, -1, 0);
    // An empty unit or organisation is left out of the name instead of being added as an empty
    // entry.
    if (!ou.isEmpty())
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(ouBytes.constData()), -1, -1, 0);
    if (!org.isEmpty())
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(orgBytes.constData()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
    // Must follow the entries above: without an issuer, the finished subject name is copied as the
    // issuer name.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert) : name);
    return cert;
}

// Without an issuer the certificate is signed with its own key. Call it last, since any later
// change to the certificate breaks the signature.
void signCertificate(X509* cert, const Pair* issuer, EVP_PKEY* ownKey) {
    if (!X509_sign(cert, issuer ? issuer->key : ownKey, EVP_sha256()))
        throw std::runtime_error("certificate signing failed");
}

// Without an issuer the authority is self-signed. Its validity, from 3650 days ago to 7300 days
// ahead, encloses the dates given to leaves, so an expired leaf is at fault by its own dates and
// not its authority's.
Pair makeAuthority(const QString& cn, const Pair* issuer, const char* section) {
    Pair pair;
    pair.key = newKey();
    pair.cert = makeCertificate(pair.key, cn, QStringLiteral("Certification Authority"), QStringLiteral("Test Authority"),
                                issuer, -3650 * kDay, 7300 * kDay);
    // A root is its own issuer, so its key identifiers are taken from itself.
    X509* issuerCert = issuer ? issuer->cert : pair.cert;
    if (section) {
        addProfile(pair.cert, issuerCert, section);
    } else {
        // An authority of no kind (the loop fixtures): a CA and nothing more.
        addExtension(pair.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(pair.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
        addExtension(pair.cert, issuerCert, NID_subject_key_identifier, "hash");
        if (issuer)
            addExtension(pair.cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    }
    signCertificate(pair.cert, issuer, pair.key);
    return pair;
}

// The authorities and the leaf key, made once per process.
struct Authorities {
    Pair root, developerId, worldwide;
    // A second hierarchy with its own keys, for identities that must not lead to the trusted root.
    Pair otherRoot, otherDeveloperId;
    // Leaves share leafKey, as RSA generation is slow. otherKey belongs to no certificate made
    // here, so it serves wherever a key must not fit.
    EVP_PKEY* leafKey = nullptr;
    EVP_PKEY* otherKey = nullptr;
};

// Made on first use, each root before the authorities it signs. If a step throws, call_once lets
// the next caller run it again.
const Authorities& authorities() {
    static std::once_flag once;
    static Authorities a;
    std::call_once(once, [] {
        a.root = makeAuthority(QStringLiteral("Apple Root CA"), nullptr, "root_ca");
        a.developerId = makeAuthority(QStringLiteral("Developer ID Certification Authority"), &a.root, "developer_id_ca");
        a.worldwide = makeAuthority(QStringLiteral("Apple Worldwide Developer Relations Certification Authority"),
                                    &a.root, "worldwide_ca");
        a.otherRoot = makeAuthority(QStringLiteral("Untrusted Root CA"), nullptr, "root_ca");
        // Has the same common name as the trusted intermediate, so only its key and its root
        // reveal that it is a different authority.
        a.otherDeveloperId = makeAuthority(QStringLiteral("Developer ID Certification Authority"), &a.otherRoot,
                                           "developer_id_ca");
        a.leafKey = newKey();
        a.otherKey = newKey();
    });
    return a;
}

// A short write is an error too, so a half-written file never passes as a fixture.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The profile of each kind in the shared profiles file.
const char* kindProfile(IdentityKind kind) {
    // Several kinds share a profile: MacAppDistribution and StoreApplication, for example, get the
    // extensions of AppleDistribution and differ from it only by label.
    switch (kind) {
    case IdentityKind::DeveloperIdApplication: return "developer_id_application";
    case IdentityKind::DeveloperIdInstaller: return "developer_id_installer";
    case IdentityKind::AppleDevelopment: return "apple_development";
    case IdentityKind::AppleDistribution: return "apple_distribution";
    case IdentityKind::StoreInstaller: return "store_installer";
    case IdentityKind::MacAppDistribution: return "apple_distribution";
    case IdentityKind::StoreApplication: return "apple_distribution";
    case IdentityKind::MacInstallerDistribution: return "store_installer";
    case IdentityKind::MacDeveloper: return "apple_development";
    case IdentityKind::Plain: break;
    }
    return "plain";
}

} // namespace

// The bytes are copied out before the BIO that holds them is freed. The certificate stays the
// caller's.
QByteArray pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

QString defaultLabel(IdentityKind kind, const QString& team) {
    switch (kind) {
    case IdentityKind::DeveloperIdApplication: return QStringLiteral("Developer ID Application: Test Maker (%1)").arg(team);
    case IdentityKind::DeveloperIdInstaller: return QStringLiteral("Developer ID Installer: Test Maker (%1)").arg(team);
    case IdentityKind::AppleDevelopment: return QStringLiteral("Apple Development: Test Developer (%1)").arg(team);
    case IdentityKind::AppleDistribution: return QStringLiteral("Apple Distribution: Test Maker (%1)").arg(team);
    case IdentityKind::StoreInstaller: return QStringLiteral("3rd Party Mac Developer Installer: Test Maker (%1)").arg(team);
    case IdentityKind::MacAppDistribution: return QStringLiteral("Mac App Distribution: Test Maker (%1)").arg(team);
    case IdentityKind::StoreApplication: return QStringLiteral("3rd Party Mac Developer Application: Test Maker (%1)").arg(team);
    case IdentityKind::MacInstallerDistribution: return QStringLiteral("Mac Installer Distribution: Test Maker (%1)").arg(team);
    case IdentityKind::MacDeveloper: return QStringLiteral("Mac Developer: Test Developer (%1)").arg(team);
    // The one label that carries no team.
    case IdentityKind::Plain: return QStringLiteral("Test Company Code Signing");
    }
    return {};
}

TestIdentities::TestIdentities(QString identitiesFolder, QString trustFolder)
    : m_identities(std::move(identitiesFolder)), m_trust(std::move(trustFolder)) {
    QDir().mkpath(m_identities);
    QDir().mkpath(m_trust);
}

TestIdentities::~TestIdentities() = default;

QByteArray TestIdentities::rootPem() const { return pemOf(authorities().root.cert); }

QString TestIdentities::rootPemPath() const { return QDir(m_trust).filePath(QStringLiteral("Apple Root CA.pem")); }

// Only the first root goes to the trust folder. The other root is never written there, and that is
// what makes its identities untrusted.
void TestIdentities::writeTrustStore() { writeBytes(rootPemPath(), rootPem()); }

// Picks issuer and dates from the spec, builds and signs the leaf, then packs it with key and
// chain into a .p12 file whose path is returned. Where flags conflict, the order of the tests
// below decides.
QString TestIdentities::add(const IdentitySpec& spec) {
    const Authorities& a = authorities();
    const QString label = spec.commonName.isEmpty() ? defaultLabel(spec.kind, spec.team) : spec.commonName;
    const Pair* issuer = nullptr;
    const Pair* root = nullptr;
    // Takes precedence over the kind and over issuedByRoot, which are looked at only in the other
    // branch.
    if (spec.untrusted) {
        issuer = &a.otherDeveloperId;
        root = &a.otherRoot;
    } else {
        const bool developerId =
            spec.kind == IdentityKind::DeveloperIdApplication || spec.kind == IdentityKind::DeveloperIdInstaller;
        // Developer ID kinds and Plain come from the Developer ID authority, the rest from the
        // worldwide one.
        issuer = developerId || spec.kind == IdentityKind::Plain ? &a.developerId : &a.worldwide;
        root = &a.root;
        if (spec.issuedByRoot)
            issuer = &a.root;
    }
    // Expired means valid from 1095 to 365 days ago; otherwise from yesterday for 1825 days ahead.
    long from = spec.expired ? -3 * 365 * kDay : -kDay;
    long until = spec.expired ? -365 * kDay : 5 * 365 * kDay;
    // Overrides expired when both are set: valid from 365 to 1095 days ahead.
    if (spec.notYetValid) {
        from = 365 * kDay;
        until = 3 * 365 * kDay;
    }
    X509* cert = makeCertificate(a.leafKey, label, spec.team, spec.organization,
                                 spec.selfSigned ? nullptr : issuer, from, until);
    // The kind's profile, as scripts/make-test-identity signs it; a
    // self-signed leaf names itself as the authority.
    addProfile(cert, spec.selfSigned ? cert : issuer->cert, kindProfile(spec.kind));
    // Swaps the issuer's key identifier for an invented one of 20 bytes. This happens before
    // signing, so the signature still verifies and only the identifier is wrong.
    if (spec.wrongAuthorityKeyId) {
        const int at = X509_get_ext_by_NID(cert, NID_authority_key_identifier, -1);
        // X509_delete_ext() hands the removed extension over to the caller, who must free it.
        if (at >= 0)
            X509_EXTENSION_free(X509_delete_ext(cert, at));
        AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
        akid->keyid = ASN1_OCTET_STRING_new();
        static const unsigned char kBogus[20] = {0xDE, 0xAD, 0xBE, 0xEF};
        ASN1_OCTET_STRING_set(akid->keyid, kBogus, sizeof kBogus);
        // Encodes a copy into the certificate, so akid is freed here, together with the key
        // identifier it owns.
        X509_add1_ext_i2d(cert, NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT);
        AUTHORITY_KEYID_free(akid);
    }
    signCertificate(cert, spec.selfSigned ? nullptr : issuer, a.leafKey);
    {
        BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
        // Hex in whole bytes with capital letters: serial 1001 becomes "03E9".
        char* hex = BN_bn2hex(serial);
        m_lastSerial = QString::fromLatin1(hex);
        OPENSSL_free(hex);
        BN_free(serial);
    }
    // Only remembered here; it takes effect when writeRevocationList() is called afterwards.
    if (spec.revoked)
        m_revoked.push_back(ASN1_INTEGER_get(X509_get_serialNumber(cert)));

    // The stack only borrows its certificates. Freeing it with sk_X509_free() leaves the shared
    // authorities alone; sk_X509_pop_free() would destroy them.
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (spec.withChain && !spec.selfSigned) {
        sk_X509_push(chain, issuer->cert);
        // A leaf issued by the root itself would otherwise carry the root twice.
        if (issuer != root)
            sk_X509_push(chain, root->cert);
    }
    const QByteArray pass = spec.password.toUtf8();
    const QByteArray name = label.toUtf8();
    // withoutKey wins if foreignKey is set as well.
    EVP_PKEY* key = spec.withoutKey ? nullptr : spec.foreignKey ? a.otherKey : a.leafKey;
    // OpenSSL refuses to pair a key with a certificate it doesn't fit; a
    // file holding such a pair carries the certificate among the others.
    if (spec.foreignKey)
        sk_X509_unshift(chain, cert);
    PKCS12* p12 = PKCS12_create(pass.constData(), name.constData(), key, spec.foreignKey ? nullptr : cert, chain, 0, 0,
                                spec.iterations, spec.macIterations, 0);
    // The PKCS#12 structure holds its own encoded copies, so stack and leaf can go before the
    // result is checked, and nothing leaks if it throws.
    sk_X509_free(chain);
    X509_free(cert);
    if (!p12)
        throw std::runtime_error("PKCS#12 creation failed");
    // A null pointer makes i2d_PKCS12() allocate the buffer, which then has to be released with
    // OPENSSL_free().
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    QByteArray bytes(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    QString fileName = spec.fileName.isEmpty() ? label : spec.fileName;
    // A slash in a label would otherwise be read as a folder.
    fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
    // Suffixes keep identities with the same label but another state from overwriting each other.
    // A file name given in the spec is used without them.
    if (spec.fileName.isEmpty()) {
        if (spec.expired)
            fileName += QStringLiteral(" (expired)");
        if (spec.untrusted)
            fileName += QStringLiteral(" (untrusted)");
        if (spec.notYetValid)
            fileName += QStringLiteral(" (future)");
        if (spec.revoked)
            fileName += QStringLiteral(" (revoked)");
    }
    const QString path = QDir(m_identities).filePath(fileName + QStringLiteral(".p12"));
    writeBytes(path, bytes);
    return path;
}

// Issues the list in the name of the Developer ID authority, from the serials this object has
// recorded so far. A second call replaces the file, so call it again after adding more revoked
// identities.
QString TestIdentities::writeRevocationList(ListState state, int extraEntries) {
    const Authorities& a = authorities();
    X509_CRL* crl = X509_CRL_new();
    // Counts from zero: 1 means a version 2 list.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(a.developerId.cert));
    // The third argument is in days. An outdated list ran from 30 to 2 days ago; a current one
    // runs from yesterday to 30 days ahead.
    ASN1_TIME* last = ASN1_TIME_adj(nullptr, time(nullptr), state == ListState::OutOfDate ? -30 : -1, 0);
    ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), state == ListState::OutOfDate ? -2 : 30, 0);
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    // The list takes ownership of the entry, but the entry copies the serial and the date. So
    // number is freed here, and last must live until all entries are made.
    auto revoke = [&](long serial) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        X509_REVOKED_set_revocationDate(entry, last);
        X509_CRL_add0_revoked(crl, entry);
        ASN1_INTEGER_free(number);
    };
    for (long serial : m_revoked)
        revoke(serial);
    for (int i = 0; i < extraEntries; ++i)
        revoke(10000000 + i);
    // Sorted before signing, because the order of the entries is part of the signed bytes.
    X509_CRL_sort(crl);
    // A bad signature comes from an unrelated key while the issuer name stays right, so the list
    // parses normally and fails only when verified.
    X509_CRL_sign(crl, state == ListState::BadSignature ? a.otherKey : a.developerId.key, EVP_sha256());
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_CRL(bio, crl);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const QByteArray pem(data, int(size));
    BIO_free(bio);
    X509_CRL_free(crl);
    const QString path = QDir(m_trust).filePath(QStringLiteral("Developer ID.crl"));
    writeBytes(path, pem);
    return path;
}

namespace {
struct Cycle {
    Pair a, b, leaf;
};
// Two authorities that issued each other, and a leaf below A. Following issuers from the leaf
// gives A, B, A, B and so on without reaching a root, which tests that a chain search ends.
const Cycle& cycle() {
    static std::once_flag once;
    static Cycle c;
    std::call_once(once, [] {
        // A first made on its own gives B an issuer key identifier that is
        // A's; A is then remade under B, so each names the other.
        Pair first = makeAuthority(QStringLiteral("Cycle Authority A"), nullptr, nullptr);
        c.b = makeAuthority(QStringLiteral("Cycle Authority B"), &first, nullptr);
        // Keeping the key is what closes the loop: B was signed with it and names its identifier,
        // so both still match the remade A.
        c.a.key = first.key;
        c.a.cert = makeCertificate(first.key, QStringLiteral("Cycle Authority A"), QStringLiteral("Certification Authority"),
                                   QStringLiteral("Test Authority"), &c.b, -3650 * kDay, 7300 * kDay);
        addExtension(c.a.cert, c.b.cert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c.a.cert, c.b.cert, NID_subject_key_identifier, "hash");
        addExtension(c.a.cert, c.b.cert, NID_authority_key_identifier, "keyid:always");
        // With an issuer given its key signs, so no own key is needed.
        signCertificate(c.a.cert, &c.b, nullptr);
        X509_free(first.cert); // only B's making needed it; its key lives on in A
        c.leaf.key = authorities().leafKey;
        c.leaf.cert = makeCertificate(c.leaf.key, QStringLiteral("Developer ID Application: Cycle Maker (CYCLE0001)"),
                                      QStringLiteral("CYCLE0001"), QStringLiteral("Cycle Maker"), &c.a, -kDay, 365 * kDay);
        addExtension(c.leaf.cert, c.a.cert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c.leaf.cert, c.a.cert, NID_ext_key_usage, "critical,codeSigning");
        addExtension(c.leaf.cert, c.a.cert, NID_subject_key_identifier, "hash");
        addExtension(c.leaf.cert, c.a.cert, NID_authority_key_identifier, "keyid:always");
        signCertificate(c.leaf.cert, &c.a, nullptr);
    });
    return c;
}
} // namespace

// Writes the certificate alone, without a key, under the file name exactly as given. The looping
// authorities are generated only when one of them is asked for. An unknown name throws before any
// file is written.
QString TestIdentities::addCertificate(const QString& which, const QString& fileName) {
    const Authorities& a = authorities();
    X509* cert = nullptr;
    if (which == QLatin1String("root")) cert = a.root.cert;
    else if (which == QLatin1String("developerId")) cert = a.developerId.cert;
    else if (which == QLatin1String("worldwide")) cert = a.worldwide.cert;
    else if (which == QLatin1String("otherRoot")) cert = a.otherRoot.cert;
    else if (which == QLatin1String("cycleA")) cert = cycle().a.cert;
    else if (which == QLatin1String("cycleB")) cert = cycle().b.cert;
    else if (which == QLatin1String("cycleLeaf")) cert = cycle().leaf.cert;
    if (!cert)
        throw std::runtime_error("unknown certificate " + which.toStdString());
    const QString path = QDir(m_identities).filePath(fileName);
    writeBytes(path, pemOf(cert));
    return path;
}

// These go to the identities folder, not the trust folder: they can complete a chain but don't
// make it trusted.
void TestIdentities::addCoreAuthorities(bool worldwide, bool developerId) {
    if (worldwide)
        addCertificate(QStringLiteral("worldwide"), QStringLiteral("Apple Worldwide Developer Relations CA.pem"));
    if (developerId)
        addCertificate(QStringLiteral("developerId"), QStringLiteral("Developer ID CA.pem"));
}

// Writes the trusted root, five valid identities, an expired one and an untrusted one, and returns
// the seven labels in the order they were added.
QStringList TestIdentities::addStandardSet() {
    writeTrustStore();
    QStringList labels;
    for (IdentityKind kind : {IdentityKind::DeveloperIdApplication, IdentityKind::DeveloperIdInstaller,
                              IdentityKind::AppleDevelopment, IdentityKind::AppleDistribution,
                              IdentityKind::StoreInstaller}) {
        IdentitySpec spec;
        spec.kind = kind;
        add(spec);
        // add() builds this label from the spec's team, so the default team here and in
        // IdentitySpec must be the same.
        labels << defaultLabel(kind);
    }
    IdentitySpec expired;
    expired.commonName = QStringLiteral("Developer ID Application: Expired Maker (EXPIRED001)");
    expired.team = QStringLiteral("EXPIRED001");
    expired.expired = true;
    add(expired);
    labels << expired.commonName;
    IdentitySpec untrusted;
    untrusted.commonName = QStringLiteral("Developer ID Application: Untrusted Maker (UNTRUST001)");
    untrusted.team = QStringLiteral("UNTRUST001");
    untrusted.untrusted = true;
    add(untrusted);
    labels << untrusted.commonName;
    return labels;
}

// Writes two identities under one label, the first expired and the second with the dates the spec
// asks for. The file names start with "A" and "B", so a listing sorted by name meets the expired
// one first. Returns the shared label.
QString TestIdentities::addRenewal(IdentitySpec spec) {
    // Settled before the copy below, so both certificates carry the same name.
    if (spec.commonName.isEmpty())
        spec.commonName = defaultLabel(spec.kind, spec.team);
    IdentitySpec expired = spec;
    expired.expired = true;
    expired.fileName = QStringLiteral("A expired ") + QString(spec.commonName).replace(QLatin1Char('/'), QLatin1Char('_'));
    add(expired);
    spec.fileName = QStringLiteral("B renewed ") + QString(spec.commonName).replace(QLatin1Char('/'), QLatin1Char('_'));
    add(spec);
    return spec.commonName;
}

ScriptOutcome runMakeTestIdentityWith(const QStringList& arguments) {
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed so that settings of the calling process, such as those made by IdentityEnvironment,
    // don't reach the script; the arguments alone decide.
    for (const char* setting : {"CRATELOOM_IDENTITIES", "CRATELOOM_TRUST_STORE", "CRATELOOM_IDENTITY_PASSWORD"})
        env.remove(QString::fromLatin1(setting));
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(CRATELOOM_MAKE_TEST_IDENTITY), arguments);
    ScriptOutcome outcome;
    // Allows 10 seconds to start and 300 to finish. A script still running then is killed when the
    // QProcess is destroyed on return.
    if (!script.waitForStarted(10000) || !script.waitForFinished(300000)) {
        outcome.error = QStringLiteral("make-test-identity did not run: ") + script.errorString();
        return outcome;
    }
    // A crash is reported as -1, so it can't pass for the success code 0.
    outcome.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    outcome.output = QString::fromUtf8(script.readAllStandardOutput());
    outcome.error = QString::fromUtf8(script.readAllStandardError());
    return outcome;
}

// An empty optional means success; otherwise the text is all the script printed, standard output
// first and then errors.
std::optional<QString> runMakeTestIdentity(const QString& platformRoot, const QString& name, const QString& team) {
    const ScriptOutcome ran = runMakeTestIdentityWith({QStringLiteral("--root"), platformRoot, name, team});
    if (ran.exitCode != 0)
        return ran.output + ran.error;
    return std::nullopt;
}

// The initialisers save the old values before the body replaces them. The flags tell an unset
// variable from an empty one, which qgetenv() can't.
IdentityEnvironment::IdentityEnvironment(const QString& identitiesFolder, const QString& trustFolder)
    : m_oldIdentities(qgetenv("CRATELOOM_IDENTITIES")), m_oldTrust(qgetenv("CRATELOOM_TRUST_STORE")),
      m_hadIdentities(qEnvironmentVariableIsSet("CRATELOOM_IDENTITIES")),
      m_hadTrust(qEnvironmentVariableIsSet("CRATELOOM_TRUST_STORE")) {
    qputenv("CRATELOOM_IDENTITIES", identitiesFolder.toUtf8());
    qputenv("CRATELOOM_TRUST_STORE", trustFolder.toUtf8());
}

// Each variable is put back on its own, and removed if it wasn't set before. Nested objects must
// end in reverse order, or an older value is restored too early.
IdentityEnvironment::~IdentityEnvironment() {
    if (m_hadIdentities)
        qputenv("CRATELOOM_IDENTITIES", m_oldIdentities);
    else
        qunsetenv("CRATELOOM_IDENTITIES");
    if (m_hadTrust)
        qputenv("CRATELOOM_TRUST_STORE", m_oldTrust);
    else
        qunsetenv("CRATELOOM_TRUST_STORE");
}

} // namespace fixtures
