/*
 * Checks a detached CMS signature over a CodeDirectory, and takes a SignedData apart and puts it
 * together again at the DER level. signedDataParts cuts the bytes into elements with derAt, and
 * assembledSignedData rebuilds them with a given certificate set. verifyCodeDirectorySignature
 * uses both to decode the signature without its certificates, which come from
 * Certificate::decodedOnce; if that road fails, it decodes the bytes whole. OpenSSL then checks
 * the signature, and last the signed hash attribute is compared with the CodeDirectory.
 */
#include "signing/CmsReading.h"

#include "signing/SignatureReading.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace signing::reading {

namespace {

// Far beyond any real signature; a bigger blob is not one.
constexpr size_t kMaxCms = 1 << 20;

struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct CmsFree { void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

BioPtr memoryOf(std::string_view bytes) { return BioPtr(BIO_new_mem_buf(bytes.data(), int(bytes.size()))); }

// One DER element of bytes: where its content starts and ends, and its tag.
struct Der {
    // Offsets count from the beginning of the whole input, not of the enclosing element: start is
    // the tag, content the first byte after the length, end one past the last.
    unsigned char tag = 0;
    size_t start = 0, content = 0, end = 0;
};
// The element at `at` within [at, limit); none for indefinite, oversized or
// truncated lengths and for tags of more than one byte.
std::optional<Der> derAt(std::string_view bytes, size_t at, size_t limit) {
    if (at + 2 > limit)
        return std::nullopt;
    Der d;
    d.start = at;
    d.tag = static_cast<unsigned char>(bytes[at]);
    if ((d.tag & 0x1f) == 0x1f)
        return std::nullopt;
    size_t p = at + 1;
    const unsigned char first = static_cast<unsigned char>(bytes[p++]);
    size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const int count = first & 0x7f;
        // A count of 0 is the indefinite form, which DER doesn't allow. At most 3 length bytes
        // keep length below 16 MiB, so p + length can't overflow.
        if (count == 0 || count > 3 || p + size_t(count) > limit)
            return std::nullopt;
        // Big-endian: 82 01 0a gives count 2, then length 0x01 and 0x10a, so 266 bytes of content.
        for (int i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(bytes[p++]);
    }
    d.content = p;
    d.end = p + length;
    if (d.end > limit)
        return std::nullopt;
    return d;
}

// A signature's certificates as it carries them, and the signature without
// them: decoding a certificate costs far more than checking a signature with
// it (every public key goes through the library's decoder look-up, under
// locks every thread shares), and every signature of a call carries the same
// few. None when the signature is not laid out as expected; it is then
// decoded whole.
struct SplitCms {
    std::string withoutCertificates;
    std::vector<std::string> certificates;
};
std::optional<SplitCms> splitCertificates(std::string_view bytes) {
    auto parts = signedDataParts(bytes);
    if (!parts)
        return std::nullopt;
    return SplitCms{assembledSignedData(*parts, {}), std::move(parts->certificates)};
}

// Frees the stack but not the certificates in it, which belong to the Certificate objects.
struct X509StackFree { void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); } };

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 20 bytes give 4 * 7 = 28
    // characters in a buffer of 29, and the resize cuts the NUL off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(size > 0 ? size : 0));
    return out;
}

} // namespace

// Lengths below 128 take one byte; longer ones take a count byte and then the fewest big-endian
// digits. 127 gives 7f, 128 gives 81 80, 300 gives 82 01 2c.
std::string derHeader(unsigned char tag, size_t length) {
    std::string out(1, char(tag));
    if (length < 0x80) {
        out += char(length);
    } else {
        std::string digits;
        for (size_t l = length; l > 0; l >>= 8)
            digits.insert(digits.begin(), char(l & 0xff));
        out += char(0x80 | digits.size());
        out += digits;
    }
    return out;
}

std::optional<SignedDataParts> signedDataParts(std::string_view bytes) {
    // ContentInfo ::= SEQUENCE { OID, [0] EXPLICIT SignedData }
    const auto info = derAt(bytes, 0, bytes.size());
    // The outer element must fill the input exactly, as the wrapped ones must fill theirs;
    // leftover bytes would be lost when the parts are put together again.
    if (!info || info->tag != 0x30 || info->end != bytes.size())
        return std::nullopt;
    const auto type = derAt(bytes, info->content, info->end);
    if (!type || type->tag != 0x06)
        return std::nullopt;
    const auto explicitContent = derAt(bytes, type->end, info->end);
    if (!explicitContent || explicitContent->tag != 0xa0 || explicitContent->end != info->end)
        return std::nullopt;
    const auto signedData = derAt(bytes, explicitContent->content, explicitContent->end);
    if (!signedData || signedData->tag != 0x30 || signedData->end != explicitContent->end)
        return std::nullopt;
    // SignedData ::= SEQUENCE { version, digestAlgorithms, encapContentInfo,
    //                           [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos }
    SignedDataParts parts;
    parts.type = std::string(bytes.substr(type->start, type->end - type->start));
    int index = 0;
    bool found = false;
    for (size_t at = signedData->content; at < signedData->end; ++index) {
        const auto element = derAt(bytes, at, signedData->end);
        if (!element)
            return std::nullopt;
        // The certificate set is the fourth element, after version, digestAlgorithms and
        // encapContentInfo. A [0] tag anywhere else is kept as an ordinary element.
        if (index == 3 && element->tag == 0xa0) {
            for (size_t c = element->content; c < element->end;) {
                const auto cert = derAt(bytes, c, element->end);
                if (!cert || cert->tag != 0x30)
                    return std::nullopt; // another kind of certificate: decoded whole
                parts.certificates.emplace_back(bytes.substr(cert->start, cert->end - cert->start));
                c = cert->end;
            }
            parts.certificatesAt = parts.elements.size();
            found = true;
        } else {
            parts.elements.emplace_back(bytes.substr(element->start, element->end - element->start));
        }
        at = element->end;
    }
    if (!found)
        return std::nullopt;
    return parts;
}

// Works from the inside out, because a DER header needs the length of what it encloses. An empty
// list leaves the [0] element out altogether. The other elements are copied byte for byte, so the
// signer's signature over its signed attributes still holds.
std::string assembledSignedData(const SignedDataParts& parts, const std::vector<std::string>& certificates) {
    std::string rest;
    for (size_t i = 0; i <= parts.elements.size(); ++i) {
        if (i == parts.certificatesAt && !certificates.empty()) {
            std::string set;
            for (const std::string& der : certificates)
                set += der;
            rest += derHeader(0xa0, set.size()) + set;
        }
        if (i < parts.elements.size())
            rest += parts.elements[i];
    }
    const std::string data = derHeader(0x30, rest.size()) + rest;
    const std::string wrapped = derHeader(0xa0, data.size()) + data;
    const std::string inner = parts.type + wrapped;
    return derHeader(0x30, inner.size()) + inner;
}

CmsCheck verifyCodeDirectorySignature(std::string_view bytes, std::string_view cd) {
    CmsCheck check;
    if (bytes.empty() || bytes.size() > kMaxCms) {
        check.problem = "the CMS signature is missing or too large";
        return check;
    }
    // The carried certificates come from the process's decoded ones where
    // the signature lays them out plainly; any other signature is decoded
    // whole, as it stands.
    std::vector<Certificate> carried;
    std::unique_ptr<STACK_OF(X509), X509StackFree> supplied;
    CmsPtr cms;
    if (auto split = splitCertificates(bytes)) {
        supplied.reset(sk_X509_new_null());
        for (const std::string& der : split->certificates) {
            // What does not read back the same is decoded with the signature.
            auto cert = Certificate::decodedOnce(der);
            // All or none: one certificate that can't be reused sends the whole signature down the
            // other road, since CMS_verify may need that very one to find the signer.
            if (!cert || !supplied || !sk_X509_push(supplied.get(), cert->get())) {
                carried.clear();
                supplied.reset();
                break;
            }
            carried.push_back(*cert);
        }
        if (supplied) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(split->withoutCertificates.data());
            cms.reset(d2i_CMS_ContentInfo(nullptr, &p, long(split->withoutCertificates.size())));
            if (!cms) {
                carried.clear();
                supplied.reset();
            }
        }
    }
    if (!cms) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        cms.reset(d2i_CMS_ContentInfo(nullptr, &p, long(bytes.size())));
    }
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        check.problem = "the CMS signature is not a signed-data structure";
        return check;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    // The steps below look at signer 0 only, so a second signer would go unexamined.
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1) {
        check.problem = "the CMS signature does not have exactly one signer";
        return check;
    }
    BioPtr content = memoryOf(cd);
    // CMS_BINARY hashes cd as it is, without converting line ends. CMS_NO_SIGNER_CERT_VERIFY skips
    // building a chain, which is why no certificate store is passed; valid says nothing about
    // trust.
    const unsigned flags = CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_DETACHED;
    if (CMS_verify(cms.get(), supplied.get(), nullptr, content.get(), nullptr, flags) != 1) {
        check.problem = "the CMS signature does not match the CodeDirectory (" + openSslError() + ")";
        check.libraryText = true;
        return check;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    X509* signer = nullptr;
    // CMS_verify attaches the signer's certificate, so this has to come after it. The pointer is
    // borrowed, and a reference is added for the Certificate that adopts it.
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    if (!signer) {
        check.problem = "the CMS signature carries no signer certificate";
        return check;
    }
    X509_up_ref(signer);
    check.signer = Certificate(signer);
    if (supplied) {
        check.certificates = carried;
    } else if (STACK_OF(X509)* certs = CMS_get1_certs(cms.get())) {
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            X509* c = sk_X509_value(certs, i);
            // The stack holds its own references, dropped by sk_X509_pop_free; the Certificate
            // needs one more.
            X509_up_ref(c);
            check.certificates.emplace_back(c);
        }
        sk_X509_pop_free(certs, X509_free);
    }
    // The signed CDHash must be this CodeDirectory's.
    ASN1_OBJECT* object = OBJ_txt2obj(kCdHashesPlistOid, 1);
    const int index = CMS_signed_get_attr_by_OBJ(si, object, -1);
    ASN1_OBJECT_free(object);
    bool named = false;
    if (index >= 0) {
        X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, index);
        auto* value = static_cast<ASN1_OCTET_STRING*>(X509_ATTRIBUTE_get0_data(attr, 0, V_ASN1_OCTET_STRING, nullptr));
        if (value) {
            const std::string_view plist(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                         size_t(ASN1_STRING_length(value)));
            // The attribute's text has to contain the first 20 bytes of cd's SHA-256 in base64, 28
            // characters ending in one =. The plist is searched, not parsed.
            named = plist.find(base64(sha256(cd).substr(0, 20))) != std::string_view::npos;
        }
    }
    ERR_clear_error();
    if (!named) {
        check.problem = "the CMS signature does not name this CodeDirectory's hash";
        return check;
    }
    const int timeIndex = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (timeIndex >= 0) {
        X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, timeIndex);
        ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attr, 0);
        // These two types share ASN1_TIME's layout, so the cast holds. With another type or an
        // unreadable value signingTime stays none and the signature still counts as valid.
        if (type && (type->type == V_ASN1_UTCTIME || type->type == V_ASN1_GENERALIZEDTIME)) {
            struct tm parts {};
            if (ASN1_TIME_to_tm(reinterpret_cast<ASN1_TIME*>(type->value.asn1_string), &parts))
                check.signingTime = int64_t(::timegm(&parts));
        }
    }
    // Reached only when the checks above have passed. A failure after CMS_verify can leave signer
    // and certificates filled, so callers must go by valid.
    check.valid = true;
    return check;
}

} // namespace signing::reading
