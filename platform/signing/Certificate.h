#pragma once
// Owned OpenSSL certificates and keys, and the facts the signing tools read
// from a certificate: its name, team, fingerprint and the certificate-kind
// extensions that mark Developer ID, development and distribution
// certificates. The facts are the Qt-free certificate's (CertificateReading),
// given here as Qt's types.
#include "framework/Expected.h"
#include "signing/CertificateReading.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace signing {

struct X509Free { void operator()(X509* cert) const; };
struct KeyFree { void operator()(EVP_PKEY* key) const; };

// A certificate, shared between the lists that hold it (immutable once made).
class Certificate {
public:
    Certificate() = default;
    // Adopts the reference.
    explicit Certificate(X509* adopted);
    explicit Certificate(reading::Certificate plain) : m_cert(std::move(plain)) {}
    static std::optional<Certificate> fromDer(const QByteArray& der);
    // The first certificate of a PEM text.
    static std::optional<Certificate> fromPem(const QByteArray& pem);

    X509* get() const { return m_cert.get(); }
    bool isNull() const { return m_cert.isNull(); }
    // The certificate the facts are read from.
    const reading::Certificate& plain() const { return m_cert; }

    QByteArray der() const;
    QByteArray sha1() const;       // of the DER form
    QByteArray sha256() const;
    QString sha1Hex() const;       // upper-case, as the tools print it
    QString commonName() const;    // the label of the keychain
    QString organizationalUnit() const; // the team identifier of Apple-issued certificates
    QString organization() const;
    QString issuerCommonName() const;
    QDateTime notBefore() const;
    QDateTime notAfter() const;
    bool validOn(const QDateTime& when) const;
    bool selfSigned() const;
    bool isCertificateAuthority() const;
    bool hasCodeSigningUsage() const;
    // Whether the certificate carries the extension with this dotted OID.
    bool hasExtension(const char* oid) const;
    // The extension's DER value (inside its OCTET STRING), when present.
    std::optional<QByteArray> extensionValue(const char* oid) const;
    // The RFC 2253 form of the subject, for messages.
    QString subjectText() const;

    bool operator==(const Certificate& other) const { return m_cert == other.m_cert; }

private:
    reading::Certificate m_cert;
};

// The certificate-kind extensions (OIDs under Apple's arc).
namespace oid {
inline constexpr const char* kDeveloperIdApplication = "1.2.840.113635.100.6.1.13";
inline constexpr const char* kDeveloperIdInstaller = "1.2.840.113635.100.6.1.14";
inline constexpr const char* kAppleDevelopment = "1.2.840.113635.100.6.1.12";
// Distribution for the store: applications, and their installer packages.
inline constexpr const char* kAppleDistribution = "1.2.840.113635.100.6.1.7";
inline constexpr const char* kStoreInstaller = "1.2.840.113635.100.6.1.8";
// Intermediates.
inline constexpr const char* kDeveloperIdIntermediate = "1.2.840.113635.100.6.2.6";
inline constexpr const char* kWorldwideDeveloperIntermediate = "1.2.840.113635.100.6.2.1";
} // namespace oid

// What a leaf is for, by its kind extension.
enum class CertificateKind {
    Other,
    DeveloperIdApplication,
    DeveloperIdInstaller,
    AppleDevelopment,
    AppleDistribution,
    StoreInstaller,
};
CertificateKind kindOf(const Certificate& leaf);
// The name the assessment prints for it: "Developer ID", "Apple Development", ...
QString sourceName(CertificateKind kind);

// A private key. One read from an encrypted PKCS#12 key bag stays encrypted
// until the key is first used: listing a store of many identities must not
// cost one key derivation each, only the identity that signs pays for it.
class PrivateKey {
public:
    PrivateKey() = default;
    explicit PrivateKey(EVP_PKEY* adopted);
    // An encrypted PKCS#8 key (DER of its EncryptedPrivateKeyInfo), opened
    // with the password on first use.
    static PrivateKey encrypted(QByteArray encryptedDer, QByteArray password);

    // The key, decrypting it when needed; nullptr when it cannot be opened.
    EVP_PKEY* get() const;
    // Whether there is a key at all (decrypting nothing).
    bool isNull() const { return !m_box; }
    // Decrypts now; the reason when the key cannot be opened (never the password).
    fw::Expected<void> unlock() const;
    // Whether the key belongs to the certificate (decrypts).
    bool matches(const Certificate& cert) const;

private:
    struct Box;
    std::shared_ptr<Box> m_box;
};

// The last OpenSSL error as text (and the error queue emptied).
QString openSslError();

} // namespace signing
