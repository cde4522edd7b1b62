#pragma once
// A certificate on the C++ library and libcrypto alone, and the facts the
// signing tools read from it: its name, team, fingerprints, validity and
// extensions. The signing library's certificate wraps this one, and
// codesign's light road checks a signer with it without Qt, so each fact is
// read in one place for both.
#include "signing/RequirementReading.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct x509_st X509;

namespace signing::reading {

// The OpenSSL errors queued since the last look, as text (and the queue emptied).
std::string openSslError();

// A certificate, shared between the lists that hold it (immutable once made).
class Certificate {
public:
    Certificate() = default;
    // Adopts the reference.
    explicit Certificate(X509* adopted);
    static std::optional<Certificate> fromDer(std::string_view der);
    // The certificate of exactly these bytes, decoded once per process:
    // decoding costs far more than a check with it (each public key goes
    // through the library's decoder look-up), and a call meets the same few
    // certificates in several places (every signature, the trust folder).
    // None when the bytes are not one certificate in its DER form.
    static std::optional<Certificate> decodedOnce(std::string_view der);
    // The first certificate of a PEM text.
    static std::optional<Certificate> fromPem(std::string_view pem);
    // A certificate file's: PEM when it holds a PEM header, else DER; the
    // one decoded already when its DER form is that of one decoded once.
    static std::optional<Certificate> fromFile(std::string_view bytes);

    X509* get() const { return m_cert.get(); }
    bool isNull() const { return !m_cert; }

    std::string der() const;
    std::string sha1() const; // of the DER form
    std::string sha256() const;
    std::string sha1Hex() const; // upper-case, as the tools print it
    // Entries of the subject and the issuer as UTF-8; empty when unset.
    std::string commonName() const;
    std::string organizationalUnit() const;
    std::string organization() const;
    std::string issuerCommonName() const;
    // The validity's bounds in seconds since the epoch; none when unreadable.
    std::optional<int64_t> notBefore() const;
    std::optional<int64_t> notAfter() const;
    // Whether the moment (milliseconds since the epoch) lies within them.
    bool validAt(int64_t msecsSinceEpoch) const;
    bool selfSigned() const;
    bool isCertificateAuthority() const;
    bool hasCodeSigningUsage() const;
    // The extension's DER value (inside its OCTET STRING), when present.
    std::optional<std::string> extensionValue(const char* dottedOid) const;
    bool hasExtension(const char* dottedOid) const { return extensionValue(dottedOid).has_value(); }
    // The RFC 2253 form of the subject, for messages.
    std::string subjectText() const;

    bool operator==(const Certificate& other) const;

private:
    std::shared_ptr<X509> m_cert;
};

// A field a requirement names ("subject.CN", "subject.OU", "subject.O",
// "issuer.CN"); none when it is unset or another field.
std::optional<std::string> certificateField(const Certificate& cert, std::string_view name);

// A certificate of the signer's chain as the requirement evaluator asks about it.
class ChainCertificate final : public RequirementCertificate {
public:
    explicit ChainCertificate(const Certificate& cert) : m_cert(cert) {}
    std::string sha1() const override { return m_cert.sha1(); }
    std::optional<std::string> field(const std::string& name) const override { return certificateField(m_cert, name); }
    std::optional<std::string> extensionHex(const std::string& dottedOid) const override;

private:
    const Certificate& m_cert;
};

} // namespace signing::reading
