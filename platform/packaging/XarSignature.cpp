/*
 * Signs the checksum of a xar archive's table of contents with an RSA key and checks such
 * signatures again. Signing and checking share one OpenSSL setup, so padding and digest can't
 * drift apart. The product check builds on the archive check in layers: members' checksums, then
 * the signature over the table of contents, then the signer's chain against the store. Each layer
 * relies on the one before, and the first failure ends the check.
 */
#include "packaging/XarSignature.h"

#include "packaging/ProductArchive.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace packaging {

namespace {

struct ContextFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// A context for RSA over a SHA-1 digest: the DigestInfo is added by OpenSSL,
// as "openssl dgst -sha1 -sign" makes it.
Context rsaSha1Context(EVP_PKEY* key, bool signing) {
    Context ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || (signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) <= 0)
        return nullptr;
    return ctx;
}

}  // namespace

IdentitySigner::IdentitySigner(signing::PrivateKey key, std::vector<signing::Certificate> chain)
    : m_key(std::move(key)), m_chain(std::move(chain)) {}

// The order matters: the null and empty tests guard the key calls and front() below them.
QString IdentitySigner::problem() const {
    if (m_key.isNull() || m_chain.empty())
        return QStringLiteral("the identity has no private key or certificate");
    if (EVP_PKEY_get_base_id(m_key.get()) != EVP_PKEY_RSA)
        return QStringLiteral("the identity's key is not an RSA key");
    if (!m_key.matches(m_chain.front()))
        return QStringLiteral("the identity's key does not belong to its certificate");
    return {};
}

// An RSA signature is as long as the modulus, so a 2048-bit key gives 256 bytes. Without a key it
// is 0.
std::size_t IdentitySigner::signatureSize() const {
    return m_key.isNull() ? 0 : std::size_t(EVP_PKEY_get_size(m_key.get()));
}

QList<QByteArray> IdentitySigner::certificates() const {
    QList<QByteArray> out;
    for (const auto& cert : m_chain)
        out.push_back(cert.der());
    return out;
}

fw::Expected<QByteArray> IdentitySigner::sign(const QByteArray& tocChecksum) const {
    if (const QString why = problem(); !why.isEmpty())
        return fw::failure(why);
    Context ctx = rsaSha1Context(m_key.get(), true);
    // Goes in as the room in the buffer and comes back as the bytes written, hence the resize at
    // the end.
    size_t length = signatureSize();
    QByteArray out(qsizetype(length), '\0');
    if (!ctx || EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                              reinterpret_cast<const unsigned char*>(tocChecksum.constData()), size_t(tocChecksum.size())) <= 0) {
        return fw::failure(QStringLiteral("the signature could not be made: ") + signing::openSslError());
    }
    out.resize(qsizetype(length));
    return out;
}

XarSignatureCheck checkXarSignature(const XarArchive& archive) {
    XarSignatureCheck check;
    const auto& info = archive.signature();
    if (!info)
        return check;
    // Set before the first test, so each early return below reports Broken and needs to fill in
    // just the problem.
    check.status = XarSignatureCheck::Status::Broken;
    for (const QByteArray& der : info->certificates) {
        auto cert = signing::Certificate::fromDer(der);
        if (!cert) {
            check.problem = QStringLiteral("a certificate of the signature cannot be read");
            return check;
        }
        check.certificates.push_back(*cert);
    }
    if (info->style.compare(QLatin1String("RSA"), Qt::CaseInsensitive) != 0) {
        check.problem = QStringLiteral("the signature style \"%1\" is not supported").arg(info->style);
        return check;
    }
    if (check.certificates.empty()) {
        check.problem = QStringLiteral("the signature carries no certificate");
        return check;
    }
    const fw::Expected<QByteArray> signature = archive.signatureBytes();
    if (!signature) {
        check.problem = signature.message();
        return check;
    }
    // X509_get_pubkey hands over a reference of its own, which the unique_ptr releases.
    std::unique_ptr<EVP_PKEY, signing::KeyFree> key(X509_get_pubkey(check.certificates.front().get()));
    Context ctx = key ? rsaSha1Context(key.get(), false) : nullptr;
    // 1 means a match, 0 a mismatch and a negative value an error, so anything but 1 is refused.
    if (!ctx || EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()), size_t(signature->size()),
                                reinterpret_cast<const unsigned char*>(archive.tocChecksum().constData()),
                                size_t(archive.tocChecksum().size())) != 1) {
        signing::openSslError();
        check.problem = QStringLiteral("signature did not verify");
        return check;
    }
    check.status = XarSignatureCheck::Status::Valid;
    return check;
}

ProductSignatureCheck checkProductSignature(const QString& path, const signing::IdentityStore& store) {
    ProductSignatureCheck result;
    auto product = ProductArchive::open(path);
    if (!product) {
        result.problem = product.message();
        return result;
    }
    // The signature covers the table of contents, not the heap, so the members' data must be tied
    // to it by their checksums. It runs before the signature is looked at: an unsigned package
    // with a damaged member is Invalid, not Unsigned.
    if (const fw::Expected<void> verified = product->xar().verifyMembers(); !verified) {
        result.problem = verified.message();
        return result;
    }
    const XarSignatureCheck check = checkXarSignature(product->xar());
    if (check.status == XarSignatureCheck::Status::Unsigned) {
        result.status = ProductSignatureCheck::Status::Unsigned;
        return result;
    }
    if (check.status == XarSignatureCheck::Status::Broken) {
        result.problem = check.problem;
        return result;
    }
    result.certificates = check.certificates;
    // front() and begin() + 1 are sound because a Valid check has at least one certificate. Of
    // three certificates, the first is the leaf and the other two are extra; with one, extra is
    // empty.
    const signing::Certificate& leaf = check.certificates.front();
    const std::vector<signing::Certificate> extra(check.certificates.begin() + 1, check.certificates.end());
    result.chain = store.evaluate(leaf, extra);
    result.signerKind = signing::kindOf(leaf);
    // An untrusted signer still gets its certificates, chain and kind reported, so the caller can
    // show who signed.
    result.status = result.chain.trusted ? ProductSignatureCheck::Status::Trusted : ProductSignatureCheck::Status::Untrusted;
    if (!result.chain.trusted)
        result.problem = result.chain.problem;
    return result;
}

}  // namespace packaging
