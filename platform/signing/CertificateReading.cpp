/*
 * Decodes X.509 certificates with OpenSSL and reads facts from them as standard C++ values. Input
 * goes through fromDer, fromPem or fromFile; decodedOnce puts a small process-wide table, guarded
 * by a mutex, in front of fromDer. A Certificate shares its X509 between copies by reference
 * count, and a null one answers with empty, none or false instead of failing. Where decoding
 * fails, OpenSSL's error queue is cleared, so an expected failure doesn't show up in a later
 * openSslError.
 */
#include "signing/CertificateReading.h"

#include "signing/SignatureReading.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>
#include <map>
#include <mutex>

namespace signing::reading {

// Errors come oldest first, joined with "; ". Reading them removes them, so a second call right
// after gives the fallback text.
std::string openSslError() {
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string("unknown OpenSSL failure") : text;
}

Certificate::Certificate(X509* adopted) : m_cert(adopted, X509_free) {}

std::optional<Certificate> Certificate::fromDer(std::string_view der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, long(der.size()));
    if (!cert) {
        ERR_clear_error();
        return std::nullopt;
    }
    return Certificate(cert);
}

std::optional<Certificate> Certificate::decodedOnce(std::string_view der) {
    constexpr size_t kMostKept = 64;
    static std::mutex mutex;
    static std::map<std::string, Certificate, std::less<>> known;
    {
        const std::lock_guard lock(mutex);
        if (auto found = known.find(der); found != known.end())
            return found->second;
    }
    // Decoding happens outside the lock so that threads don't wait for each other. Two may decode
    // the same bytes at once; emplace then keeps the first entry, and both results are usable.
    auto decoded = fromDer(der);
    // Re-encoding must give the input back: trailing bytes or a non-DER encoding would otherwise
    // become a key in the table for a certificate of different bytes.
    if (!decoded || decoded->der() != der)
        return std::nullopt;
    const std::lock_guard lock(mutex);
    // Once 64 certificates are kept, further ones are still returned but decoded anew each time;
    // nothing is evicted.
    if (known.size() < kMostKept)
        known.emplace(std::string(der), *decoded);
    return decoded;
}

namespace {
// The DER bytes of a PEM text's first certificate, as the library's PEM
// reader of certificates finds them; none when it finds none.
std::optional<std::string> pemCertificateBytes(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    unsigned char* data = nullptr;
    long size = 0;
    // PEM_bytes_read_bio passes over blocks of other types, so a private key ahead of the
    // certificate in the text does no harm.
    const bool found = bio && PEM_bytes_read_bio(&data, &size, nullptr, PEM_STRING_X509, bio, nullptr, nullptr) == 1;
    BIO_free(bio);
    std::optional<std::string> bytes;
    if (found && size > 0)
        bytes.emplace(reinterpret_cast<const char*>(data), size_t(size));
    OPENSSL_free(data);
    ERR_clear_error();
    return bytes;
}
} // namespace

std::optional<Certificate> Certificate::fromPem(std::string_view pem) {
    const std::optional<std::string> der = pemCertificateBytes(pem);
    return der ? fromDer(*der) : std::nullopt;
}

std::optional<Certificate> Certificate::fromFile(std::string_view bytes) {
    std::optional<std::string> pem;
    if (bytes.find("-----BEGIN") != std::string_view::npos) {
        pem = pemCertificateBytes(bytes);
        if (!pem)
            return std::nullopt;
        // bytes now views pem, which is declared outside the block so that it outlives both
        // decodes below.
        bytes = *pem;
    }
    if (std::optional<Certificate> known = decodedOnce(bytes))
        return known;
    return fromDer(bytes);
}

std::string Certificate::der() const {
    if (!m_cert)
        return {};
    unsigned char* out = nullptr;
    const int size = i2d_X509(m_cert.get(), &out);
    if (size <= 0)
        return {};
    std::string bytes(reinterpret_cast<const char*>(out), size_t(size));
    OPENSSL_free(out);
    return bytes;
}

namespace {
std::string digestOf(X509* cert, const EVP_MD* md) {
    unsigned char buffer[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!cert || !X509_digest(cert, md, buffer, &size))
        return {};
    return std::string(reinterpret_cast<const char*>(buffer), size);
}

std::string nameEntry(const X509_NAME* name, int nid) {
    if (!name)
        return {};
    // Starting at -1 finds the first entry of that kind; when a name has several, the others are
    // not looked at.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, data);
    if (size < 0)
        return {};
    std::string text(reinterpret_cast<const char*>(utf8), size_t(size));
    OPENSSL_free(utf8);
    return text;
}

std::optional<int64_t> timeOf(const ASN1_TIME* time) {
    struct tm parts {};
    if (!time || !ASN1_TIME_to_tm(time, &parts))
        return std::nullopt;
    // The fields are in UTC; timegm reads them so, where mktime would apply the local time zone.
    return int64_t(::timegm(&parts));
}
} // namespace

std::string Certificate::sha1() const { return digestOf(m_cert.get(), EVP_sha1()); }
std::string Certificate::sha256() const { return digestOf(m_cert.get(), EVP_sha256()); }
std::string Certificate::sha1Hex() const {
    std::string text = hex(sha1());
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Certificate::commonName() const {
    return m_cert ? nameEntry(X509_get_subject_name(m_cert.get()), NID_commonName) : std::string();
}
std::string Certificate::organizationalUnit() const {
    return m_cert ? nameEntry(X509_get_subject_name(m_cert.get()), NID_organizationalUnitName) : std::string();
}
std::string Certificate::organization() const {
    return m_cert ? nameEntry(X509_get_subject_name(m_cert.get()), NID_organizationName) : std::string();
}
std::string Certificate::issuerCommonName() const {
    return m_cert ? nameEntry(X509_get_issuer_name(m_cert.get()), NID_commonName) : std::string();
}
std::optional<int64_t> Certificate::notBefore() const {
    return m_cert ? timeOf(X509_get0_notBefore(m_cert.get())) : std::nullopt;
}
std::optional<int64_t> Certificate::notAfter() const {
    return m_cert ? timeOf(X509_get0_notAfter(m_cert.get())) : std::nullopt;
}

bool Certificate::validAt(int64_t msecs) const {
    const std::optional<int64_t> from = notBefore(), until = notAfter();
    // Both bounds are inclusive and compared in milliseconds: with notAfter at 100 s, 100000 is
    // still valid and 100001 is not. A bound that can't be read makes the answer false.
    return from && until && *from * 1000 <= msecs && msecs <= *until * 1000;
}

bool Certificate::selfSigned() const { return m_cert && (X509_get_extension_flags(m_cert.get()) & EXFLAG_SS); }

// X509_check_ca has several positive codes: besides a CA basic constraint, it accepts for example
// a self-signed version 1 root.
bool Certificate::isCertificateAuthority() const { return m_cert && X509_check_ca(m_cert.get()) > 0; }

bool Certificate::hasCodeSigningUsage() const {
    if (!m_cert)
        return false;
    const uint32_t flags = X509_get_extension_flags(m_cert.get());
    // Without the extension X509_get_extended_key_usage returns all bits set, so the flag must be
    // tested first, or a certificate with no stated usage would pass.
    if (!(flags & EXFLAG_XKUSAGE))
        return false;
    return X509_get_extended_key_usage(m_cert.get()) & XKU_CODE_SIGN;
}

std::optional<std::string> Certificate::extensionValue(const char* dotted) const {
    if (!m_cert)
        return std::nullopt;
    // The 1 allows only dotted numbers, not OpenSSL's names.
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    if (!object) {
        ERR_clear_error();
        return std::nullopt;
    }
    const int index = X509_get_ext_by_OBJ(m_cert.get(), object, -1);
    ASN1_OBJECT_free(object);
    if (index < 0)
        return std::nullopt;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(m_cert.get(), index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), size_t(ASN1_STRING_length(data)));
}

std::string Certificate::subjectText() const {
    if (!m_cert)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    // Clearing ASN1_STRFLGS_ESC_MSB keeps non-ASCII letters as they are instead of as backslash
    // escapes.
    X509_NAME_print_ex(bio, X509_get_subject_name(m_cert.get()), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, size_t(size));
    BIO_free(bio);
    return text;
}

bool Certificate::operator==(const Certificate& other) const {
    // X509_cmp needs two certificates; with one missing, the pointers are equal only if both are
    // null.
    if (!m_cert || !other.m_cert)
        return m_cert == other.m_cert;
    return X509_cmp(m_cert.get(), other.m_cert.get()) == 0;
}

std::optional<std::string> certificateField(const Certificate& cert, std::string_view field) {
    std::string value;
    if (field == "subject.CN")
        value = cert.commonName();
    else if (field == "subject.OU")
        value = cert.organizationalUnit();
    else if (field == "subject.O")
        value = cert.organization();
    else if (field == "issuer.CN")
        value = cert.issuerCommonName();
    // An unknown field name leaves value empty too, and so gives the same none as an unset field.
    if (value.empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> ChainCertificate::extensionHex(const std::string& dottedOid) const {
    const std::optional<std::string> value = m_cert.extensionValue(dottedOid.c_str());
    if (!value)
        return std::nullopt;
    return hex(*value);
}

} // namespace signing::reading
