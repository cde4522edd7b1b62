#pragma once
// The signature of a xar archive: RSA (PKCS #1 v1.5 over SHA-1) of the
// table of contents' checksum, made with an identity's key, and the
// certificate chain that the table of contents carries for checking it.
#include <QString>

#include <vector>

#include "packaging/Xar.h"
#include "signing/Certificate.h"
#include "signing/IdentityStore.h"

namespace packaging {

class IdentitySigner final : public XarSigner {
public:
    // The chain starts with the signer's certificate.
    IdentitySigner(signing::PrivateKey key, std::vector<signing::Certificate> chain);
    // An empty text, or why the key cannot sign an archive (only RSA can).
    QString problem() const;

    std::size_t signatureSize() const override;
    QList<QByteArray> certificates() const override;
    fw::Expected<QByteArray> sign(const QByteArray& tocChecksum) const override;

private:
    signing::PrivateKey m_key;
    std::vector<signing::Certificate> m_chain;
};

struct XarSignatureCheck {
    enum class Status { Unsigned, Valid, Broken };
    Status status = Status::Unsigned;
    QString problem;  // when broken
    std::vector<signing::Certificate> certificates;  // as the archive carries them, signer first
};

// Checks the signature against the table of contents' checksum with the
// signer's certificate. Trust in the chain is the caller's question.
XarSignatureCheck checkXarSignature(const XarArchive& archive);

// The whole check of a product archive's signature that pkgutil and spctl
// make: the archive and its members intact, the signature over the table of
// contents, and the signer's chain evaluated against the trust store.
struct ProductSignatureCheck {
    enum class Status {
        Invalid,   // the package, its members or its signature are damaged
        Unsigned,
        Untrusted, // signed, but the chain does not end in the trust store
        Trusted,
    };
    Status status = Status::Invalid;
    QString problem; // Invalid: what is damaged; Untrusted: why the chain fails
    std::vector<signing::Certificate> certificates; // as the archive carries them, signer first
    signing::ChainResult chain;
    signing::CertificateKind signerKind = signing::CertificateKind::Other;
};
ProductSignatureCheck checkProductSignature(const QString& path, const signing::IdentityStore& store);

}  // namespace packaging
