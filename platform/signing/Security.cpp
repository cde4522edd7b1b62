/*
 * Offers Security framework calls on top of OpenSSL and the signing library: item lookup,
 * certificate details, trust evaluation and code signature checks. Its objects wrap signing values
 * such as a certificate, an identity or a path, and functions that take an output pointer clear it
 * before doing anything else. Code checks run from a test of the path through the verifier to an
 * OSStatus. A trust object is evaluated on first need and keeps its result for later calls.
 * Objects handed out by the Copy and Create functions carry a reference that the caller must
 * release, while Strong holds the intermediate ones.
 */
#include "signing/Security.h"

#include "macos/PropertyList.h"
#include "signing/Requirements.h"
#include "signing/SignatureReading.h"
#include "signing/Verifier.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

namespace macos {

MACOS_DEFINE_CLASS(SecCertificate, Object)
MACOS_DEFINE_CLASS(SecIdentity, Object)
MACOS_DEFINE_CLASS(SecKey, Object)
MACOS_DEFINE_CLASS(SecTrust, Object)
MACOS_DEFINE_CLASS(SecCode, Object)
MACOS_DEFINE_CLASS(SecStaticCode, SecCode)

namespace {

// Seconds from the Unix epoch to 1 January 2001 UTC, the reference date of Foundation's dates:
// 11323 days of 86400 seconds.
constexpr double kSecondsTo2001 = 978307200.0;

// Converts whichever ASN.1 string type the value has to UTF-8 first, so callers need not tell them
// apart. A null value or a failed conversion gives an empty string.
QString asn1Text(const ASN1_STRING* value) {
    if (!value)
        return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        // OpenSSL keeps errors in a per-thread queue; one left behind could be taken for the
        // failure of a later, unrelated call.
        ERR_clear_error();
        return {};
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// Gives the dotted numbers, never a name, because the last argument of OBJ_obj2txt is 1.
QString oidText(const ASN1_OBJECT* object) {
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    // OBJ_obj2txt returns the length the full text needs, even if it was cut to fit. So up to 127
    // characters pass, and a longer OID gives an empty string rather than a truncated one.
    return length > 0 && length < int(sizeof text) ? QString::fromLatin1(text) : QString();
}

// The first value of an attribute of a name, by NID.
QString nameEntry(const X509_NAME* name, int nid) {
    // Starting from -1 searches from the first entry; a negative result means the name has no such
    // attribute.
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    return at < 0 ? QString() : asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
}

// Picks the first non-empty value among common name, organization, organizational unit and e-mail
// address. A certificate without a common name but with organization "Example" is thus labelled
// "Example". SecItemCopyMatching compares this same text with the label asked for, so changing the
// order changes which certificates are found.
QString summaryOf(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName, NID_pkcs9_emailAddress}) {
        const QString value = nameEntry(subject, nid);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// Copies the bytes into a new data object that the caller owns. A length of zero or less gives
// empty data without touching the pointer.
NSData* dataOf(const unsigned char* bytes, int length) {
    return NSData::make(length > 0 ? QByteArray(reinterpret_cast<const char*>(bytes), length) : QByteArray());
}

// A property record: {label, type, value}; value adopted.
NSMutableDictionary* record(const QString& label, const QString& type, id value) {
    NSMutableDictionary* entry = NSMutableDictionary::make();
    entry->setObject(Strong::adopt(NSString::make(label)).get(), QStringLiteral("label"));
    entry->setObject(Strong::adopt(NSString::make(type)).get(), QStringLiteral("type"));
    // Takes over the caller's reference, so value must be freshly made or retained, and the caller
    // must not release it afterwards.
    Strong held = Strong::adopt(value);
    entry->setObject(held.get(), QStringLiteral("value"));
    return entry;
}

// Consumes entry as record consumes its value, which lets calls nest as put(values, key,
// record(...)) without leaking.
void put(NSMutableDictionary* values, const QString& key, NSMutableDictionary* entry) {
    Strong held = Strong::adopt(entry);
    values->setObject(held.get(), key);
}

NSArray* nameSection(const X509_NAME* name) {
    NSMutableArray* parts = NSMutableArray::make();
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        Strong part = Strong::adopt(record(oidText(X509_NAME_ENTRY_get_object(entry)), QStringLiteral("string"),
                                           NSString::make(asn1Text(X509_NAME_ENTRY_get_data(entry)))));
        parts->addObject(part.get());
    }
    return parts;
}

// Converts a certificate time to seconds from the start of 2001, negative for earlier dates. Gives
// none when the time is missing or does not form a valid date.
std::optional<double> secondsSince2001(const ASN1_TIME* time) {
    struct tm t {};
    // The null test has to come first: ASN1_TIME_to_tm takes a null time to mean the current time
    // and would succeed.
    if (!time || ASN1_TIME_to_tm(time, &t) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // struct tm counts years from 1900 and months from 0, so tm_year 101, tm_mon 0 and tm_mday 1
    // become 1 January 2001, which gives 0.0 at midnight. The fields are in UTC, so the zone is
    // stated to keep the local one out.
    const QDateTime when(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec),
                         QTimeZone::utc());
    if (!when.isValid())
        return std::nullopt;
    return double(when.toSecsSinceEpoch()) - kSecondsTo2001;
}

// Builds the two-part section shared by the subject and authority key identifiers: whether the
// extension is critical, then the identifier's raw bytes.
NSArray* keyIdentifierSection(const ASN1_OCTET_STRING* id, bool critical) {
    NSMutableArray* parts = NSMutableArray::make();
    Strong c = Strong::adopt(record(QStringLiteral("Critical"), QStringLiteral("string"),
                                    NSString::make(critical ? QStringLiteral("Yes") : QStringLiteral("No"))));
    parts->addObject(c.get());
    Strong k = Strong::adopt(record(QStringLiteral("Key Identifier"), QStringLiteral("data"),
                                    dataOf(ASN1_STRING_get0_data(id), ASN1_STRING_length(id))));
    parts->addObject(k.get());
    return parts;
}

// An extension the certificate lacks counts as not critical.
bool extensionCritical(X509* cert, int nid) {
    const int at = X509_get_ext_by_NID(cert, nid, -1);
    return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, at));
}

// Looks up the value of a constant by its exported name, so dictionary keys match the strings that
// callers get from the same constant. An unknown name gives an empty string.
QString constant(const char* name) {
    NSString* value = exportedStringConstant(QStringLiteral("Security"), QString::fromLatin1(name));
    return value ? value->string() : QString();
}

NSError* makeError(OSStatus status, const QString& text) {
    return new NSError(QStringLiteral("NSOSStatusErrorDomain"), status, text);
}

// Maps the verifier's verdict to the status codes callers expect. Only Untrusted needs a closer
// look, because expired and revoked chains have codes of their own.
OSStatus statusOf(const signing::Verification& v) {
    switch (v.verdict) {
    case signing::Verdict::Valid: return errSecSuccess;
    case signing::Verdict::NotSigned: return errSecCSUnsigned;
    case signing::Verdict::Invalid: return errSecCSSignatureFailed;
    case signing::Verdict::ResourcesInvalid: return errSecCSBadResource;
    case signing::Verdict::Untrusted:
        // Expiry is tested before revocation, so a chain flagged as expired reports that even if
        // the message also speaks of revocation.
        if (v.info && v.info->chainExpired)
            return CSSMERR_TP_CERT_EXPIRED;
        // Revocation is recognised by the wording of the message alone; rewording it in the
        // verifier would turn this status into CSSMERR_TP_NOT_TRUSTED.
        if (v.message.contains(QLatin1String("revoked"), Qt::CaseInsensitive))
            return CSSMERR_TP_CERT_REVOKED;
        return CSSMERR_TP_NOT_TRUSTED;
    case signing::Verdict::Unreadable: return errSecCSBadObjectFormat;
    }
    // Reached only by a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new verdict is not handled.
    return errSecCSBadObjectFormat;
}

// Code paths are checked before the verifier reads them: what is neither a
// file nor a folder (a pipe, a device) is no code and never blocks.
std::optional<OSStatus> unusablePath(const QString& path) {
    // stat follows symbolic links, so a link to a file or folder passes, and it does not open the
    // target, so a pipe cannot block here. Any failure of stat, not just a missing file, is
    // reported as not found.
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return errSecCSStaticCodeNotFound;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return errSecCSBadObjectFormat;
    return std::nullopt;
}

// The common path of the validity checks. When the path itself is unusable it returns before the
// verifier runs and leaves message untouched, so callers need a text of their own for that case.
OSStatus checkPath(const QString& path, QString* message) {
    if (std::optional<OSStatus> bad = unusablePath(path))
        return *bad;
    const signing::Verification v = signing::verifyCode(path, signing::IdentityStore::open(), 8);
    if (message)
        *message = v.message;
    return statusOf(v);
}

// Null and objects of other classes both give a null certificate, since dynamic_cast passes null
// through; callers test isNull.
signing::Certificate certificateOf(const Object* o) {
    if (auto* c = dynamic_cast<const SecCertificate*>(o))
        return c->certificate();
    return {};
}

} // namespace

QString SecCertificate::label() const { return m_cert.isNull() ? QString() : summaryOf(m_cert.get()); }
QString SecCertificate::description() const { return QStringLiteral("<cert(%1)>").arg(label()); }
bool SecCertificate::isEqual(const Object* other) const {
    auto* o = dynamic_cast<const SecCertificate*>(other);
    return o && o->m_cert == m_cert;
}

QString SecIdentity::description() const { return QStringLiteral("<SecIdentity(%1)>").arg(m_identity.label); }

QString SecCode::description() const {
    return m_path.isEmpty() ? QStringLiteral("<SecCode>") : QStringLiteral("<SecStaticCode %1>").arg(m_path);
}

// Collects the matching identities or certificates, then returns either an array of all or the
// first one found. A null result only asks whether a match exists.
OSStatus SecItemCopyMatching(const NSDictionary* query, id* result) {
    if (result)
        *result = nullptr;
    if (!query)
        return errSecParam;
    // A key that is missing or whose value is not a string reads as empty. An empty label then
    // means no filter, while an empty class matches neither kind and ends in errSecParam.
    auto text = [&](const char* key) {
        auto* s = dynamic_cast<NSString*>(query->objectForKey(QString::fromLatin1(key)));
        return s ? s->string() : QString();
    };
    const QString itemClass = text("class");
    const QString label = text("labl");
    // Anything but m_LimitAll, including no limit or a number, means a single result.
    const bool all = text("m_Limit") == QLatin1String("m_LimitAll");
    const signing::IdentityStore store = signing::IdentityStore::open();
    std::vector<Strong> found;
    if (itemClass == QLatin1String("idnt")) {
        for (const signing::Identity& identity : store.identities()) {
            if (!label.isEmpty() && identity.label != label)
                continue;
            found.push_back(Strong::adopt(new SecIdentity(identity)));
        }
    } else if (itemClass == QLatin1String("cert")) {
        for (const signing::Certificate& cert : store.certificates()) {
            // Labels are compared before any object is made for the item.
            if (!label.isEmpty() && summaryOf(cert.get()) != label)
                continue;
            found.push_back(Strong::adopt(new SecCertificate(cert)));
        }
    } else {
        return errSecParam;
    }
    if (found.empty())
        return errSecItemNotFound;
    if (!result)
        return errSecSuccess;
    // found drops its references on return. The array therefore has to be made while they are
    // alive, and a single item is retained for the caller.
    if (all) {
        std::vector<id> items;
        for (const Strong& s : found)
            items.push_back(s.get());
        *result = NSArray::make(items);
    } else {
        *result = found.front().get()->retain();
    }
    return errSecSuccess;
}

// Returns a new string that the caller releases. A status not listed is spelled out by number, as
// in "OSStatus 5", so the result is never empty.
NSString* SecCopyErrorMessageString(OSStatus status, void*) {
    QString text;
    switch (status) {
    case errSecSuccess: text = QStringLiteral("No error."); break;
    case errSecParam: text = QStringLiteral("One or more parameters passed to a function were not valid."); break;
    case errSecItemNotFound: text = QStringLiteral("The specified item could not be found in the keychain."); break;
    case errSecCertificateExpired: text = QStringLiteral("An expired certificate was detected."); break;
    case errSecCertificateNotValidYet: text = QStringLiteral("The certificate is not yet valid."); break;
    case errSecCertificateRevoked: text = QStringLiteral("The certificate was revoked."); break;
    case errSecNotTrusted: text = QStringLiteral("The trust policy was not trusted."); break;
    case errSecCSStaticCodeNotFound: text = QStringLiteral("the static code object does not exist"); break;
    case errSecCSUnsigned: text = QString::fromLatin1(signing::reading::kNotSignedMessage); break;
    case errSecCSSignatureFailed: text = QStringLiteral("invalid signature (code or signature have been modified)"); break;
    case errSecCSBadResource: text = QStringLiteral("a sealed resource is missing or invalid"); break;
    case errSecCSReqFailed: text = QStringLiteral("code failed to satisfy specified code requirement(s)"); break;
    case errSecCSBadObjectFormat: text = QStringLiteral("the object file format is unrecognizable, invalid, or unsuitable"); break;
    case errSecCSWeakResourceRules: text = QStringLiteral("signature uses an obsolete resource envelope"); break;
    case CSSMERR_TP_NOT_TRUSTED: text = QStringLiteral("CSSMERR_TP_NOT_TRUSTED"); break;
    case CSSMERR_TP_CERT_EXPIRED: text = QStringLiteral("CSSMERR_TP_CERT_EXPIRED"); break;
    case CSSMERR_TP_CERT_REVOKED: text = QStringLiteral("CSSMERR_TP_CERT_REVOKED"); break;
    default: text = QStringLiteral("OSStatus %1").arg(status); break;
    }
    return NSString::make(text);
}

// Makes a new certificate object on each call, which the caller owns. An identity without a
// certificate is treated like a bad parameter.
OSStatus SecIdentityCopyCertificate(SecIdentityRef identity, SecCertificateRef* certificate) {
    if (certificate)
        *certificate = nullptr;
    if (!identity || !certificate || identity->identity().certificate.isNull())
        return errSecParam;
    *certificate = new SecCertificate(identity->identity().certificate);
    return errSecSuccess;
}

// Builds a dictionary of records keyed by the framework's property constants. Dates and extensions
// that are absent or cannot be decoded are left out instead of failing the call, so callers must
// expect missing keys. The list of wanted keys is not consulted.
NSDictionary* SecCertificateCopyValues(SecCertificateRef certificate, const NSArray*, NSError** error) {
    if (error)
        *error = nullptr;
    if (!certificate || certificate->certificate().isNull()) {
        if (error)
            *error = makeError(errSecParam, QStringLiteral("no certificate"));
        return nullptr;
    }
    // Borrowed from the certificate object, as are the names, times and key identifiers read from
    // it below; none of them may be freed here.
    X509* cert = certificate->certificate().get();
    NSMutableDictionary* values = NSMutableDictionary::make();
    put(values, constant("kSecOIDX509V1SubjectName"),
        record(QStringLiteral("Subject Name"), QStringLiteral("section"), nameSection(X509_get_subject_name(cert))));
    put(values, constant("kSecOIDX509V1IssuerName"),
        record(QStringLiteral("Issuer Name"), QStringLiteral("section"), nameSection(X509_get_issuer_name(cert))));
    if (std::optional<double> from = secondsSince2001(X509_get0_notBefore(cert)))
        put(values, constant("kSecOIDX509V1ValidityNotBefore"),
            record(QStringLiteral("Not Valid Before"), QStringLiteral("date"), NSNumber::makeReal('d', *from)));
    if (std::optional<double> until = secondsSince2001(X509_get0_notAfter(cert)))
        put(values, constant("kSecOIDX509V1ValidityNotAfter"),
            record(QStringLiteral("Not Valid After"), QStringLiteral("date"), NSNumber::makeReal('d', *until)));
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert))
        put(values, constant("kSecOIDSubjectKeyIdentifier"),
            record(QStringLiteral("Subject Key Identifier"), QStringLiteral("section"),
                   keyIdentifierSection(ski, extensionCritical(cert, NID_subject_key_identifier))));
    if (const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert))
        put(values, constant("kSecOIDAuthorityKeyIdentifier"),
            record(QStringLiteral("Authority Key Identifier"), QStringLiteral("section"),
                   keyIdentifierSection(aki, extensionCritical(cert, NID_authority_key_identifier))));
    // X509_get_ext_d2i sets this to 1 or 0 when it finds the extension and to a negative value
    // when it does not. It is read only after a successful decode, so a negative value never shows
    // up as "Yes".
    int critical = 0;
    if (BASIC_CONSTRAINTS* bc =
            static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, &critical, nullptr))) {
        NSMutableArray* parts = NSMutableArray::make();
        Strong c = Strong::adopt(record(QStringLiteral("Critical"), QStringLiteral("string"),
                                        NSString::make(critical ? QStringLiteral("Yes") : QStringLiteral("No"))));
        parts->addObject(c.get());
        Strong ca = Strong::adopt(record(QStringLiteral("Certificate Authority"), QStringLiteral("string"),
                                         NSString::make(bc->ca ? QStringLiteral("Yes") : QStringLiteral("No"))));
        parts->addObject(ca.get());
        // Unlike the key identifiers above, a decoded extension is a separate allocation and must
        // be freed; its CA flag has been turned into text by now.
        BASIC_CONSTRAINTS_free(bc);
        put(values, constant("kSecOIDBasicConstraints"),
            record(QStringLiteral("Basic Constraints"), QStringLiteral("section"), parts));
    }
    // Each purpose is given as the DER content of its OID, not as dotted text: code signing,
    // 1.3.6.1.5.5.7.3.3, becomes the eight bytes 2B 06 01 05 05 07 03 03.
    if (EXTENDED_KEY_USAGE* eku =
            static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr))) {
        NSMutableArray* purposes = NSMutableArray::make();
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            const ASN1_OBJECT* purpose = sk_ASN1_OBJECT_value(eku, i);
            Strong bytes = Strong::adopt(dataOf(OBJ_get0_data(purpose), int(OBJ_length(purpose))));
            purposes->addObject(bytes.get());
        }
        // Frees the purposes along with their stack. The bytes read above pointed into them, so
        // dataOf has to have copied them by now.
        sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
        put(values, constant("kSecOIDExtendedKeyUsage"),
            record(QStringLiteral("Extended Key Usage"), QStringLiteral("array"), purposes));
    }
    // Extensions that failed to decode may have left errors in OpenSSL's queue although the call
    // as a whole succeeds.
    ERR_clear_error();
    return values;
}

// Gives the same text as SecCertificateCopySubjectSummary, but reports a missing certificate
// through error.
NSString* SecCertificateCopyLongDescription(CFAllocatorRef, SecCertificateRef certificate, NSError** error) {
    if (error)
        *error = nullptr;
    if (!certificate || certificate->certificate().isNull()) {
        if (error)
            *error = makeError(errSecParam, QStringLiteral("no certificate"));
        return nullptr;
    }
    return NSString::make(certificate->label());
}

NSString* SecCertificateCopySubjectSummary(SecCertificateRef certificate) {
    if (!certificate || certificate->certificate().isNull())
        return nullptr;
    return NSString::make(certificate->label());
}

// Returns the serial number's content octets, without tag and length, as data the caller owns.
NSData* SecCertificateCopySerialNumber(SecCertificateRef certificate, NSError** error) {
    if (error)
        *error = nullptr;
    const ASN1_INTEGER* serial =
        certificate && !certificate->certificate().isNull() ? X509_get0_serialNumber(certificate->certificate().get())
                                                            : nullptr;
    if (!serial) {
        if (error)
            *error = makeError(errSecParam, QStringLiteral("no serial number"));
        return nullptr;
    }
    // The DER content octets, as the certificate carries them: OpenSSL
    // encodes the INTEGER and its own parser finds where the content starts.
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself and it must be freed below. Serial number
    // 128 is encoded as 02 02 00 80, whose content is 00 80; the leading zero keeps it positive.
    const int size = i2d_ASN1_INTEGER(serial, &der);
    if (size <= 0) {
        ERR_clear_error();
        if (error)
            *error = makeError(errSecParam, QStringLiteral("unreadable serial number"));
        return nullptr;
    }
    // ASN1_get_object moves p on to the content, so der keeps the start of the buffer for the
    // length check and the free.
    const unsigned char* p = der;
    long length = 0;
    int tag = 0, xclass = 0;
    const int flags = ASN1_get_object(&p, &length, &tag, &xclass, size);
    NSData* out = nullptr;
    // Bit 0x80 marks a header that could not be parsed. The length must also fit what follows the
    // header: for 02 02 00 80 the size is 4, the header 2, and a length of 2 just fits.
    if (!(flags & 0x80) && length <= size - (p - der))
        out = dataOf(p, int(length));
    OPENSSL_free(der);
    ERR_clear_error();
    if (!out && error)
        *error = makeError(errSecParam, QStringLiteral("unreadable serial number"));
    return out;
}

// Wraps the key as a DER SubjectPublicKeyInfo, which names the algorithm as well as the key bits.
OSStatus SecCertificateCopyPublicKey(SecCertificateRef certificate, SecKey** key) {
    if (key)
        *key = nullptr;
    if (!certificate || certificate->certificate().isNull() || !key)
        return errSecParam;
    // Borrowed from the certificate and not to be freed; null when the key cannot be decoded,
    // which makes size 0 and ends in errSecParam.
    EVP_PKEY* pub = X509_get0_pubkey(certificate->certificate().get());
    unsigned char* der = nullptr;
    const int size = pub ? i2d_PUBKEY(pub, &der) : 0;
    ERR_clear_error();
    if (size <= 0)
        return errSecParam;
    *key = new SecKey(QByteArray(reinterpret_cast<const char*>(der), size));
    OPENSSL_free(der);
    return errSecSuccess;
}

// Accepts one certificate or an array of them and keeps their order, because evaluation takes the
// first as the leaf. Array elements that are not certificates are skipped. The object starts out
// unevaluated.
OSStatus SecTrustCreateWithCertificates(const Object* certificates, const Object*, SecTrustRef* trust) {
    if (trust)
        *trust = nullptr;
    if (!trust || !certificates)
        return errSecParam;
    std::vector<signing::Certificate> certs;
    if (auto* array = dynamic_cast<const NSArray*>(certificates)) {
        for (id o : array->objects())
            if (signing::Certificate c = certificateOf(o); !c.isNull())
                certs.push_back(c);
    } else if (signing::Certificate c = certificateOf(certificates); !c.isNull()) {
        certs.push_back(c);
    }
    // SecTrustEvaluateWithError takes the first certificate without a check, so a trust must never
    // be made from an empty list.
    if (certs.empty())
        return errSecParam;
    *trust = new SecTrust(std::move(certs));
    return errSecSuccess;
}

// Evaluates against the identity store once and answers later calls from the kept result; a change
// in the store is seen only by a new trust object.
bool SecTrustEvaluateWithError(SecTrustRef trust, NSError** error) {
    if (error)
        *error = nullptr;
    if (!trust)
        return false;
    if (!trust->evaluated) {
        const signing::IdentityStore store = signing::IdentityStore::open();
        const auto& certs = trust->certificates();
        // The leaf goes in separately from the other certificates; with a single certificate the
        // second list is empty.
        trust->result = store.evaluate(certs.front(), std::vector<signing::Certificate>(certs.begin() + 1, certs.end()));
        trust->evaluated = true;
    }
    const signing::ChainResult& r = trust->result;
    if (r.trusted)
        return true;
    if (error) {
        // Revoked, expired and not yet valid have their own codes; other OpenSSL errors stay
        // errSecNotTrusted, and the text of r.problem tells them apart.
        OSStatus status = errSecNotTrusted;
        if (r.error == X509_V_ERR_CERT_REVOKED)
            status = errSecCertificateRevoked;
        else if (r.error == X509_V_ERR_CERT_HAS_EXPIRED)
            status = errSecCertificateExpired;
        else if (r.error == X509_V_ERR_CERT_NOT_YET_VALID)
            status = errSecCertificateNotValidYet;
        *error = makeError(status, r.problem);
    }
    return false;
}

NSArray* SecTrustCopyCertificateChain(SecTrustRef trust) {
    if (!trust)
        return nullptr;
    // The evaluation is run for its chain alone. Its verdict is ignored here, so an untrusted
    // chain is returned as well.
    if (!trust->evaluated)
        SecTrustEvaluateWithError(trust, nullptr);
    // held owns the new objects until the array has been made from the bare pointers in items.
    std::vector<Strong> held;
    std::vector<id> items;
    for (const signing::Certificate& c : trust->result.chain) {
        held.push_back(Strong::adopt(new SecCertificate(c)));
        items.push_back(held.back().get());
    }
    return NSArray::make(items);
}

OSStatus SecStaticCodeCreateWithPath(const NSURL* path, SecCSFlags, SecStaticCodeRef* code) {
    if (code)
        *code = nullptr;
    if (!path || !code || !path->isFileURL())
        return errSecParam;
    const QString local = path->path();
    struct stat st {};
    // lstat looks at the link itself, so a dangling symbolic link still gets a code object. The
    // validity checks follow it with stat and then report errSecCSStaticCodeNotFound. No signature
    // is read at this point.
    if (::lstat(local.toLocal8Bit().constData(), &st) != 0)
        return errSecCSStaticCodeNotFound;
    *code = new SecStaticCode(local);
    return errSecSuccess;
}

// Verifies afresh on every call; nothing is kept in the code object, so changes on disk are
// noticed.
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef code, SecCSFlags, const Object*) {
    if (!code)
        return errSecParam;
    return checkPath(code->path(), nullptr);
}

OSStatus SecStaticCodeCheckValidityWithErrors(SecStaticCodeRef code, SecCSFlags, const Object*, NSError** errors) {
    if (errors)
        *errors = nullptr;
    if (!code)
        return errSecParam;
    QString message;
    const OSStatus status = checkPath(code->path(), &message);
    if (status != errSecSuccess && errors) {
        // The standard text stands in when the verifier gave no message, as for an unusable path.
        // The string is a new one, hence the release once the error is made.
        NSString* text = SecCopyErrorMessageString(status, nullptr);
        *errors = makeError(status, message.isEmpty() ? text->string() : message);
        text->release();
    }
    return status;
}

// The running program always counts as unsigned: self stays null and there is nothing to release.
OSStatus SecCodeCopySelf(SecCSFlags, SecCodeRef* self) {
    if (self)
        *self = nullptr;
    return errSecCSUnsigned;
}

OSStatus SecCodeCheckValidity(SecCodeRef code, SecCSFlags, const Object*) {
    if (!code)
        return errSecParam;
    // A code object without a path has nothing on disk to verify.
    if (code->path().isEmpty())
        return errSecCSUnsigned;
    return checkPath(code->path(), nullptr);
}

// Collects what the signature says about the code; it does not judge validity, which is left to
// the CheckValidity calls.
OSStatus SecCodeCopySigningInformation(SecCodeRef code, SecCSFlags, NSDictionary** information) {
    if (information)
        *information = nullptr;
    if (!code || !information)
        return errSecParam;
    // Handed over before anything is read, and filled in place. Code without a path or a readable
    // signature thus succeeds with an empty dictionary.
    NSMutableDictionary* info = NSMutableDictionary::make();
    *information = info;
    if (code->path().isEmpty())
        return errSecSuccess;
    if (std::optional<OSStatus> bad = unusablePath(code->path()))
        return *bad;
    const signing::IdentityStore store = signing::IdentityStore::open();
    auto read = signing::readCode(code->path(), store);
    if (!std::holds_alternative<signing::CodeInfo>(read))
        return errSecSuccess; // unsigned: the information holds no signature entries
    const signing::CodeInfo& ci = std::get<signing::CodeInfo>(read);
    // Empty values are left out, so a missing key tells the caller there is none. This also covers
    // a damaged requirements blob, whose text form is empty.
    auto text = [&](const char* key, const QString& value) {
        if (value.isEmpty())
            return;
        Strong s = Strong::adopt(NSString::make(value));
        info->setObject(s.get(), constant(key));
    };
    text("kSecCodeInfoIdentifier", ci.codeDirectory.identifier);
    text("kSecCodeInfoTeamIdentifier", ci.codeDirectory.teamIdentifier);
    text("kSecCodeInfoFormat", ci.format);
    text("kSecCodeInfoRequirements", signing::requirementText(ci.requirementsBlob));
    if (ci.signingTime) {
        // Dividing by 1000.0 keeps the milliseconds as a fraction. The extra retain gives Strong a
        // reference of its own to drop.
        Strong date = Strong::adopt(
            NSDate::dateWithTimeIntervalSince1970(double(ci.signingTime->toMSecsSinceEpoch()) / 1000.0)->retain());
        info->setObject(date.get(), constant("kSecCodeInfoTime"));
    }
    // Entitlements that do not parse, or whose top level is not a dictionary, are left out without
    // failing the call.
    if (!ci.entitlements.isEmpty())
        if (id plist = NSPropertyListSerialization::propertyListWithBytes(ci.entitlements, 0))
            if (dynamic_cast<NSDictionary*>(plist))
                info->setObject(plist, constant("kSecCodeInfoEntitlementsDict"));
    if (!ci.chain.empty()) {
        std::vector<Strong> held;
        std::vector<id> items;
        for (const signing::Certificate& c : ci.chain) {
            held.push_back(Strong::adopt(new SecCertificate(c)));
            items.push_back(held.back().get());
        }
        Strong array = Strong::adopt(NSArray::make(items));
        info->setObject(array.get(), constant("kSecCodeInfoCertificates"));
        // Given the whole chain, leaf first, and made only when the chain is not empty, as
        // evaluation requires. It is not evaluated until the caller asks.
        Strong trust = Strong::adopt(new SecTrust(ci.chain));
        info->setObject(trust.get(), constant("kSecCodeInfoTrust"));
    }
    return errSecSuccess;
}

} // namespace macos
