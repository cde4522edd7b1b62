/*
 * Builds detached CMS signatures by assembling DER byte strings directly, with libcrypto supplying
 * object encodings and the private-key operation. Preparation checks the key against its
 * certificate and encodes what does not depend on the code directory into a Prepared, which is not
 * changed afterwards. Signing then hashes the code directory, builds and sorts the signed
 * attributes, signs their digest and wraps the prepared pieces around the result. Elements nest
 * from the inside out, since a DER header needs its content's length first. An empty byte array
 * stands for a failed encoding, so preparation tests for it before the pieces are joined.
 */
#include "signing/CmsSigner.h"

#include "signing/CmsReading.h"
#include "signing/IdentityStore.h"
#include "signing/Signature.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace signing {

namespace {

// The tag kContext0 serves three places: the wrapper around the SignedData, the certificate set
// and the signed attributes. In the last two it replaces the SET tag instead of enclosing it.
constexpr uchar kInteger = 0x02, kOctetString = 0x04, kSequence = 0x30, kSet = 0x31, kUtcTime = 0x17,
                kGeneralizedTime = 0x18, kContext0 = 0xa0;

// One DER element: tag, definite length, content.
QByteArray element(uchar tag, const QByteArray& content) {
    // The header depends on the finished content: 32 bytes under kOctetString give 04 20, while
    // 200 bytes need the long form 04 81 C8.
    const std::string header = reading::derHeader(tag, size_t(content.size()));
    QByteArray out;
    out.reserve(qsizetype(header.size()) + content.size());
    out.append(header.data(), qsizetype(header.size()));
    out += content;
    return out;
}

// The order DER gives the members of a SET OF: their encodings compared
// bytewise, a shorter one that is a prefix of the other first.
bool derBefore(const QByteArray& a, const QByteArray& b) {
    // memcmp compares as unsigned bytes, which DER order needs; a plain char comparison could put
    // 0x80 before 0x7f.
    const int c = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
    return c < 0 || (c == 0 && a.size() < b.size());
}
// Takes the members by value because it sorts them. The tag can be replaced for an implicitly
// tagged set, whose members still need SET OF order. Equal members are all kept, so a caller that
// wants each once must see to that itself.
QByteArray setOf(std::vector<QByteArray> members, uchar tag = kSet) {
    std::sort(members.begin(), members.end(), derBefore);
    QByteArray content;
    for (const QByteArray& member : members)
        content += member;
    return element(tag, content);
}

// The encodings OpenSSL gives its own objects, taken from it once rather
// than spelled out byte by byte here.
template <typename T, typename Encode>
QByteArray encoded(const T* object, Encode encode) {
    // Given a null pointer, the i2d function allocates the buffer and stores its address here, so
    // it has to go back through OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int size = encode(object, &der);
    if (size <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return out;
}
QByteArray objectDer(const char* dotted) {
    // The 1 accepts dotted numbers only, so the text is not looked up as an object name.
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    QByteArray out = encoded(object, i2d_ASN1_OBJECT);
    ASN1_OBJECT_free(object);
    return out;
}
// AlgorithmIdentifier of nid, its parameters a NULL or absent.
QByteArray algorithmDer(int nid, bool nullParameters) {
    X509_ALGOR* algorithm = X509_ALGOR_new();
    QByteArray out;
    // V_ASN1_UNDEF leaves the parameters out altogether, while V_ASN1_NULL writes them as 05 00.
    // The two encodings differ in bytes and length, so the choice must fit the algorithm.
    if (algorithm && X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), nullParameters ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr))
        out = encoded(algorithm, i2d_X509_ALGOR);
    X509_ALGOR_free(algorithm);
    return out;
}

// Each field is a whole OBJECT IDENTIFIER element, tag and length included, so it can be joined to
// its neighbours as it stands.
struct Objects {
    QByteArray contentType = objectDer("1.2.840.113549.1.9.3");
    QByteArray messageDigest = objectDer("1.2.840.113549.1.9.4");
    QByteArray signingTime = objectDer("1.2.840.113549.1.9.5");
    QByteArray data = objectDer("1.2.840.113549.1.7.1");
    QByteArray signedData = objectDer("1.2.840.113549.1.7.2");
    QByteArray cdHashesPlist = objectDer(reading::kCdHashesPlistOid);
    QByteArray cdHashes = objectDer("1.2.840.113635.100.9.2");
    QByteArray sha256 = objectDer("2.16.840.1.101.3.4.2.1");
};
const Objects& objects() {
    // Built on first use; the language makes that initialisation safe when several threads sign at
    // once, and afterwards the object is only read.
    static const Objects known;
    return known;
}

// Attribute ::= SEQUENCE { type, SET OF value } with one value.
QByteArray attribute(const QByteArray& type, const QByteArray& value) {
    return element(kSequence, type + element(kSet, value));
}

// SigningTime as X.509 writes times: UTCTime through 2049, else GeneralizedTime.
std::optional<QByteArray> timeDer(std::time_t when) {
    struct tm parts {};
    // gmtime_r fills the caller's own struct, where gmtime would share one between concurrent
    // signatures. The result is UTC, as the closing Z states.
    if (!gmtime_r(&when, &parts))
        return std::nullopt;
    const int year = parts.tm_year + 1900;
    char text[32];
    // Two year digits cover 1950 to 2049 only: 49 reads as 2049 and 50 as 1950. A time in 2050 is
    // therefore written with four digits, as 2050..., under the other tag.
    const bool utc = year >= 1950 && year < 2050;
    const int n = utc ? std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, parts.tm_mon + 1,
                                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec)
                      : std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, parts.tm_mon + 1,
                                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // snprintf returns the length it wanted, so a value at or above the buffer size means the text
    // was cut. Years outside four digits are refused too.
    if (n <= 0 || n >= int(sizeof text) || year < 0 || year > 9999)
        return std::nullopt;
    return element(utc ? kUtcTime : kGeneralizedTime, QByteArray(text, n));
}

// The property list carries only the first 20 bytes of the hash, 28 characters in base64, whereas
// the sequence carries the hash whole beside its algorithm's identifier.
CdHashAttributes attributesOfHash(const QByteArray& hash) {
    CdHashAttributes out;
    out.plist = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n\t<key>cdhashes</key>\n\t<array>\n\t\t<data>\n\t\t") +
                hash.left(20).toBase64() + "\n\t\t</data>\n\t</array>\n</dict>\n</plist>\n";
    out.sequence = element(kSequence, objects().sha256 + element(kOctetString, hash));
    return out;
}

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

} // namespace

CdHashAttributes cdHashAttributes(const QByteArray& codeDirectoryBlob) {
    return attributesOfHash(cdHash(codeDirectoryBlob));
}

// Filled by prepare and only read by sign, which is what lets several threads share one signer.
// The heads are runs of finished elements without an outer header, because what follows them
// changes the enclosing length.
struct CmsSigner::Prepared {
    PrivateKey key; // keeps the key the context signs with
    PkeyCtxPtr context; // initialised for signing a SHA-256 digest; duplicated per signature
    size_t maxSignature = 0;
    QByteArray signerInfoHead; // version, signer identifier, digest algorithm
    QByteArray signatureAlgorithm;
    QByteArray signedDataHead; // version, digest algorithms, content info, certificate set
    QByteArray contentTypeAttribute;
};

// Defined here because destroying the unique_ptr needs Prepared complete, and the header only
// declares it.
CmsSigner::~CmsSigner() = default;

// Unlocks the key before reading it and checks that it fits the certificate before anything is
// encoded. A failure at any step returns before a signer exists, so a caller never holds one half
// prepared.
fw::Expected<std::shared_ptr<const CmsSigner>> CmsSigner::prepare(const Identity& identity,
                                                                  const std::vector<Certificate>& chain) {
    if (fw::Expected<void> opened = identity.key.unlock(); !opened)
        return fw::failure(opened.error());
    EVP_PKEY* pkey = identity.key.get();
    X509* leaf = identity.certificate.get();
    if (!leaf)
        return fw::failure(QStringLiteral("the identity has no certificate"));
    if (!identity.key.matches(identity.certificate))
        return fw::failure(QStringLiteral("the identity's private key does not belong to its certificate"));
    const bool rsa = EVP_PKEY_is_a(pkey, "RSA");
    const bool ec = EVP_PKEY_is_a(pkey, "EC");
    if (!rsa && !ec)
        return fw::failure(QStringLiteral("the identity's key is of a kind that cannot sign code (RSA and EC keys can)"));

    auto p = std::make_unique<Prepared>();
    p->key = identity.key;
    p->context.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    // sign_init has to come first, since padding and digest are settings of an initialised
    // operation. Naming the digest tells the key operation that its input is an already computed
    // SHA-256 hash, and for RSA it puts that algorithm's identifier into the padded block.
    if (!p->context || EVP_PKEY_sign_init(p->context.get()) <= 0 ||
        (rsa && EVP_PKEY_CTX_set_rsa_padding(p->context.get(), RSA_PKCS1_PADDING) <= 0) ||
        EVP_PKEY_CTX_set_signature_md(p->context.get(), EVP_sha256()) <= 0)
        return fw::failure(openSslError());
    // An upper bound used to size each signature's buffer: 256 bytes for a 2048-bit RSA key. An
    // error value below zero becomes 0 rather than wrapping to a huge size_t.
    p->maxSignature = size_t(std::max(EVP_PKEY_get_size(pkey), 0));

    const Objects& o = objects();
    // The digest algorithm as the library writes it for SHA-256 (its
    // parameters absent); the signature algorithm as CMS names it: for RSA
    // the key's own algorithm with NULL parameters, for EC the signature
    // algorithm of its digest.
    X509_ALGOR* digestAlgorithm = X509_ALGOR_new();
    QByteArray digestDer;
    if (digestAlgorithm) {
        X509_ALGOR_set_md(digestAlgorithm, EVP_sha256());
        digestDer = encoded(digestAlgorithm, i2d_X509_ALGOR);
    }
    X509_ALGOR_free(digestAlgorithm);
    p->signatureAlgorithm = rsa ? algorithmDer(NID_rsaEncryption, true) : algorithmDer(NID_ecdsa_with_SHA256, false);
    // Issuer and serial number together identify the signer's certificate. Both getters return
    // pointers into the leaf, so nothing is freed here.
    const QByteArray issuer = encoded(X509_get_issuer_name(leaf), i2d_X509_NAME);
    const QByteArray serial = encoded(X509_get0_serialNumber(leaf), i2d_ASN1_INTEGER);
    if (digestDer.isEmpty() || p->signatureAlgorithm.isEmpty() || issuer.isEmpty() || serial.isEmpty())
        return fw::failure(QStringLiteral("the signer's certificate could not be encoded: %1").arg(openSslError()));
    // Encodes as 02 01 01 and serves both the signer info and the SignedData; version 1 goes with
    // a signer named by issuer and serial number.
    const QByteArray version1 = element(kInteger, QByteArray(1, '\1'));
    p->signerInfoHead = version1 + element(kSequence, issuer + serial) + digestDer;

    // The signer first, then the chain above it, each certificate once.
    std::vector<QByteArray> certificates{identity.certificate.der()};
    // Starts at 1 because chain[0] is the leaf, already taken from the identity. An empty chain
    // leaves the signer's certificate alone in the set.
    for (size_t i = 1; i < chain.size(); ++i) {
        const QByteArray der = chain[i].der();
        if (!der.isEmpty() && std::find(certificates.begin(), certificates.end(), der) == certificates.end())
            certificates.push_back(der);
    }
    // Tested before the set is sorted, while the signer's certificate is still known to be in
    // front. Chain certificates that fail to encode are skipped, but this one is required.
    if (certificates.front().isEmpty())
        return fw::failure(QStringLiteral("the signer's certificate could not be encoded"));
    // The content info holds the data type and no content, which is what makes the signature
    // detached.
    p->signedDataHead = version1 + element(kSet, digestDer) + element(kSequence, o.data) +
                        setOf(std::move(certificates), kContext0);
    p->contentTypeAttribute = attribute(o.contentType, o.data);

    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<CmsSigner> signer(new CmsSigner);
    signer->m = std::move(p);
    return std::shared_ptr<const CmsSigner>(std::move(signer));
}

fw::Expected<QByteArray> CmsSigner::sign(const QByteArray& codeDirectoryBlob) const {
    return sign(codeDirectoryBlob, std::time(nullptr));
}

// The order is fixed by what depends on what: the hash goes into the attributes, the attributes
// are sorted and hashed, that second digest is signed, and the signature closes the signer info.
fw::Expected<QByteArray> CmsSigner::sign(const QByteArray& codeDirectoryBlob, std::time_t signingTime) const {
    const Objects& o = objects();
    const std::optional<QByteArray> time = timeDer(signingTime);
    if (!time)
        return fw::failure(QStringLiteral("the signing time cannot be written"));
    // The message digest is the CDHash: both are the SHA-256 of the code directory.
    const QByteArray hash = cdHash(codeDirectoryBlob);
    const CdHashAttributes cd = attributesOfHash(hash);
    const QByteArray attributes =
        setOf({m->contentTypeAttribute, attribute(o.signingTime, *time), attribute(o.messageDigest, element(kOctetString, hash)),
               attribute(o.cdHashesPlist, element(kOctetString, cd.plist)), attribute(o.cdHashes, cd.sequence)});
    // The signature covers the attributes as a SET OF; the signer info
    // carries the same content under its implicit tag.
    const QByteArray digest = sha256(attributes);
    // Each call signs with its own copy, leaving the shared context untouched for other threads.
    PkeyCtxPtr context(EVP_PKEY_CTX_dup(m->context.get()));
    QByteArray signature(qsizetype(m->maxSignature), '\0');
    // Goes in as the buffer's capacity and comes out as the bytes written.
    size_t length = m->maxSignature;
    if (!context ||
        EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                      reinterpret_cast<const unsigned char*>(digest.constData()), size_t(digest.size())) <= 0)
        return fw::failure(openSslError());
    // An ECDSA signature is itself DER and varies in length, so a P-256 one may fill 70 of 72
    // bytes; leftover zeros would otherwise end up inside the OCTET STRING.
    signature.truncate(qsizetype(length));

    QByteArray signedAttributes = attributes;
    // Only the first byte changes, 0x31 to 0xa0. Both tags take one byte, so length and content
    // stay exactly those that were signed.
    signedAttributes[0] = char(kContext0);
    const QByteArray signerInfo =
        element(kSequence, m->signerInfoHead + signedAttributes + m->signatureAlgorithm + element(kOctetString, signature));
    const QByteArray signedData = element(kSequence, m->signedDataHead + element(kSet, signerInfo));
    return element(kSequence, o.signedData + element(kContext0, signedData));
}

} // namespace signing
