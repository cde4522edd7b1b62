/*
 * Gives certificates and private keys to the Qt side of the signing code. A Certificate here wraps
 * a reading::Certificate and forwards its questions to it, converting strings, bytes and times to
 * Qt types. kindOf and sourceName turn a leaf's extensions into a kind and its printed name. A
 * PrivateKey holds a shared Box: copies share one key, and an encrypted key is opened at most
 * once, when get, unlock or matches first needs it.
 */
#include "signing/Certificate.h"
#include "signing/ByteViews.h"

#include <QTimeZone>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <mutex>

namespace signing {

// X509_free drops one reference, so the certificate lives on while another holder has its own;
// null is accepted.
void X509Free::operator()(X509* cert) const { X509_free(cert); }
void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

QString openSslError() { return QString::fromStdString(reading::openSslError()); }

Certificate::Certificate(X509* adopted) : m_cert(adopted) {}

namespace {
std::optional<Certificate> wrapped(std::optional<reading::Certificate> plain) {
    if (!plain)
        return std::nullopt;
    return Certificate(std::move(*plain));
}
QDateTime timeOf(const std::optional<int64_t>& secs) {
    return secs ? QDateTime::fromSecsSinceEpoch(*secs, QTimeZone::utc()) : QDateTime();
}
} // namespace

std::optional<Certificate> Certificate::fromDer(const QByteArray& der) {
    return wrapped(reading::Certificate::fromDer(view(der)));
}
std::optional<Certificate> Certificate::fromPem(const QByteArray& pem) {
    return wrapped(reading::Certificate::fromPem(view(pem)));
}

QByteArray Certificate::der() const { return bytes(m_cert.der()); }
QByteArray Certificate::sha1() const { return bytes(m_cert.sha1()); }
QByteArray Certificate::sha256() const { return bytes(m_cert.sha256()); }
QString Certificate::sha1Hex() const { return QString::fromStdString(m_cert.sha1Hex()); }
QString Certificate::commonName() const { return QString::fromStdString(m_cert.commonName()); }
QString Certificate::organizationalUnit() const { return QString::fromStdString(m_cert.organizationalUnit()); }
QString Certificate::organization() const { return QString::fromStdString(m_cert.organization()); }
QString Certificate::issuerCommonName() const { return QString::fromStdString(m_cert.issuerCommonName()); }
QDateTime Certificate::notBefore() const { return timeOf(m_cert.notBefore()); }
QDateTime Certificate::notAfter() const { return timeOf(m_cert.notAfter()); }
// An invalid QDateTime names no moment, so it is refused before its milliseconds are read.
bool Certificate::validOn(const QDateTime& when) const { return when.isValid() && m_cert.validAt(when.toMSecsSinceEpoch()); }
bool Certificate::selfSigned() const { return m_cert.selfSigned(); }
bool Certificate::isCertificateAuthority() const { return m_cert.isCertificateAuthority(); }
bool Certificate::hasCodeSigningUsage() const { return m_cert.hasCodeSigningUsage(); }
std::optional<QByteArray> Certificate::extensionValue(const char* dotted) const {
    return bytes(m_cert.extensionValue(dotted));
}
bool Certificate::hasExtension(const char* dotted) const { return m_cert.hasExtension(dotted); }
QString Certificate::subjectText() const { return QString::fromStdString(m_cert.subjectText()); }

// The first extension found in this order decides: a leaf carrying both kDeveloperIdApplication
// and kAppleDistribution is DeveloperIdApplication. A null certificate has no extensions and ends
// as Other.
CertificateKind kindOf(const Certificate& leaf) {
    if (leaf.hasExtension(oid::kDeveloperIdApplication))
        return CertificateKind::DeveloperIdApplication;
    if (leaf.hasExtension(oid::kDeveloperIdInstaller))
        return CertificateKind::DeveloperIdInstaller;
    if (leaf.hasExtension(oid::kAppleDevelopment))
        return CertificateKind::AppleDevelopment;
    if (leaf.hasExtension(oid::kAppleDistribution))
        return CertificateKind::AppleDistribution;
    if (leaf.hasExtension(oid::kStoreInstaller))
        return CertificateKind::StoreInstaller;
    return CertificateKind::Other;
}

QString sourceName(CertificateKind kind) {
    switch (kind) {
    case CertificateKind::DeveloperIdApplication:
    case CertificateKind::DeveloperIdInstaller:
        return QStringLiteral("Developer ID");
    case CertificateKind::AppleDevelopment:
        return QStringLiteral("Apple Development");
    case CertificateKind::AppleDistribution:
    case CertificateKind::StoreInstaller:
        return QStringLiteral("Apple Distribution");
    case CertificateKind::Other:
        break;
    }
    return QStringLiteral("Unknown");
}

// The state shared by copies of a PrivateKey. It starts with either key set (adopted) or encrypted
// and password set; open turns the second form into the first, or leaves key empty and problem
// filled.
struct PrivateKey::Box {
    std::once_flag once;
    std::shared_ptr<EVP_PKEY> key;
    QByteArray encrypted;
    QByteArray password;
    QString problem;

    void open() {
        // call_once makes threads that ask together wait for one decryption. Returning early still
        // counts as done, so a failure is final: later calls see the same problem and don't try
        // again.
        std::call_once(once, [this] {
            if (key || encrypted.isEmpty())
                return;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(encrypted.constData());
            X509_SIG* sig = d2i_X509_SIG(nullptr, &p, long(encrypted.size()));
            if (!sig) {
                problem = QStringLiteral("damaged private key");
                ERR_clear_error();
                return;
            }
            PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(sig, password.constData(), int(password.size()));
            // PKCS#12 has two forms of no password, an empty string and none at all, and they
            // derive different keys. The second is tried when the first fails, before the password
            // is called wrong.
            if (!info && password.isEmpty()) {
                ERR_clear_error();
                info = PKCS8_decrypt(sig, nullptr, 0);
            }
            X509_SIG_free(sig);
            if (!info) {
                problem = QStringLiteral("wrong password for the private key");
                ERR_clear_error();
                return;
            }
            EVP_PKEY* k = EVP_PKCS82PKEY(info);
            PKCS8_PRIV_KEY_INFO_free(info);
            if (!k) {
                problem = QStringLiteral("unusable private key");
                ERR_clear_error();
                return;
            }
            key.reset(k, KeyFree{});
            // The password has done its work.
            password.fill('\0');
            password.clear();
        });
    }
};

// A null key leaves m_box unset, so isNull tells it apart from a key that exists but can't be
// opened.
PrivateKey::PrivateKey(EVP_PKEY* adopted) {
    if (!adopted)
        return;
    m_box = std::make_shared<Box>();
    m_box->key.reset(adopted, KeyFree{});
}

PrivateKey PrivateKey::encrypted(QByteArray encryptedDer, QByteArray password) {
    PrivateKey k;
    k.m_box = std::make_shared<Box>();
    k.m_box->encrypted = std::move(encryptedDer);
    k.m_box->password = std::move(password);
    return k;
}

// The pointer is borrowed: the Box owns the key, so it stays valid only while some copy of this
// PrivateKey lives.
EVP_PKEY* PrivateKey::get() const {
    if (!m_box)
        return nullptr;
    m_box->open();
    return m_box->key.get();
}

fw::Expected<void> PrivateKey::unlock() const {
    if (!m_box)
        return fw::failure(QStringLiteral("no private key"));
    m_box->open();
    if (m_box->key)
        return {};
    // problem is empty when the Box was given no encrypted bytes, since open returns before
    // trying; the general text is used then.
    return fw::failure(m_box->problem.isEmpty() ? QStringLiteral("unusable private key") : m_box->problem);
}

bool PrivateKey::matches(const Certificate& cert) const {
    EVP_PKEY* key = get();
    if (!key || cert.isNull())
        return false;
    // A mismatch leaves errors in OpenSSL's queue; they are cleared so that a later openSslError
    // doesn't report them as the cause of something else.
    const bool same = X509_check_private_key(cert.get(), key) == 1;
    ERR_clear_error();
    return same;
}

} // namespace signing
