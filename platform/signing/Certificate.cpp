#include "signing/Certificate.h"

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

void X509Free::operator()(X509* cert) const { X509_free(cert); }
void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

QString openSslError() {
    QString text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text.isEmpty() ? QStringLiteral("unknown OpenSSL failure") : text;
}

Certificate::Certificate(X509* adopted) : m_cert(adopted, X509Free{}) {}

std::optional<Certificate> Certificate::fromDer(const QByteArray& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* cert = d2i_X509(nullptr, &p, long(der.size()));
    if (!cert) {
        ERR_clear_error();
        return std::nullopt;
    }
    return Certificate(cert);
}

std::optional<Certificate> Certificate::fromPem(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!cert) {
        ERR_clear_error();
        return std::nullopt;
    }
    return Certificate(cert);
}

QByteArray Certificate::der() const {
    if (!m_cert)
        return {};
    unsigned char* out = nullptr;
    const int size = i2d_X509(m_cert.get(), &out);
    if (size <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(out), size);
    OPENSSL_free(out);
    return bytes;
}

namespace {
QByteArray digestOf(X509* cert, const EVP_MD* md) {
    unsigned char buffer[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!cert || !X509_digest(cert, md, buffer, &size))
        return {};
    return QByteArray(reinterpret_cast<const char*>(buffer), int(size));
}

QString nameEntry(const X509_NAME* name, int nid) {
    if (!name)
        return {};
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, data);
    if (size < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), size);
    OPENSSL_free(utf8);
    return text;
}

QDateTime timeOf(const ASN1_TIME* time) {
    struct tm parts {};
    if (!time || !ASN1_TIME_to_tm(time, &parts))
        return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}
} // namespace

QByteArray Certificate::sha1() const { return digestOf(m_cert.get(), EVP_sha1()); }
QByteArray Certificate::sha256() const { return digestOf(m_cert.get(), EVP_sha256()); }
QString Certificate::sha1Hex() const { return QString::fromLatin1(sha1().toHex().toUpper()); }

QString Certificate::commonName() const {
    return m_cert ? nameEntry(X509_get_subject_name(m_cert.get()), NID_commonName) : QString();
}
QString Certificate::organizationalUnit() const {
    return m_cert ? nameEntry(X509_get_subject_name(m_cert.get()), NID_organizationalUnitName) : QString();
}
QString Certificate::organization() const {
    return m_cert ? nameEntry(X509_get_subject_name(m_cert.get()), NID_organizationName) : QString();
}
QString Certificate::issuerCommonName() const {
    return m_cert ? nameEntry(X509_get_issuer_name(m_cert.get()), NID_commonName) : QString();
}
QDateTime Certificate::notBefore() const { return m_cert ? timeOf(X509_get0_notBefore(m_cert.get())) : QDateTime(); }
QDateTime Certificate::notAfter() const { return m_cert ? timeOf(X509_get0_notAfter(m_cert.get())) : QDateTime(); }

bool Certificate::validOn(const QDateTime& when) const {
    const QDateTime from = notBefore(), until = notAfter();
    return from.isValid() && until.isValid() && from <= when && when <= until;
}

bool Certificate::selfSigned() const {
    return m_cert && (X509_get_extension_flags(m_cert.get()) & EXFLAG_SS);
}

bool Certificate::isCertificateAuthority() const { return m_cert && X509_check_ca(m_cert.get()) > 0; }

bool Certificate::hasCodeSigningUsage() const {
    if (!m_cert)
        return false;
    const uint32_t flags = X509_get_extension_flags(m_cert.get());
    if (!(flags & EXFLAG_XKUSAGE))
        return false;
    return X509_get_extended_key_usage(m_cert.get()) & XKU_CODE_SIGN;
}

std::optional<QByteArray> Certificate::extensionValue(const char* dotted) const {
    if (!m_cert)
        return std::nullopt;
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    if (!object)
        return std::nullopt;
    const int index = X509_get_ext_by_OBJ(m_cert.get(), object, -1);
    ASN1_OBJECT_free(object);
    if (index < 0)
        return std::nullopt;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(m_cert.get(), index));
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

bool Certificate::hasExtension(const char* dotted) const { return extensionValue(dotted).has_value(); }

QString Certificate::subjectText() const {
    if (!m_cert)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_get_subject_name(m_cert.get()), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QString text = QString::fromUtf8(data, int(size));
    BIO_free(bio);
    return text;
}

bool Certificate::operator==(const Certificate& other) const {
    if (!m_cert || !other.m_cert)
        return m_cert == other.m_cert;
    return X509_cmp(m_cert.get(), other.m_cert.get()) == 0;
}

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

struct PrivateKey::Box {
    std::once_flag once;
    std::shared_ptr<EVP_PKEY> key;
    QByteArray encrypted;
    QByteArray password;
    QString problem;

    void open() {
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
    return fw::failure(m_box->problem.isEmpty() ? QStringLiteral("unusable private key") : m_box->problem);
}

bool PrivateKey::matches(const Certificate& cert) const {
    EVP_PKEY* key = get();
    if (!key || cert.isNull())
        return false;
    const bool same = X509_check_private_key(cert.get(), key) == 1;
    ERR_clear_error();
    return same;
}

} // namespace signing
