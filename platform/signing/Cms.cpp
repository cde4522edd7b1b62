#include "signing/Cms.h"

#include "signing/ByteViews.h"
#include "signing/CmsReading.h"

#include "signing/IdentityStore.h"
#include "signing/Signature.h"

#include <QTimeZone>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>

namespace signing {

namespace {

using reading::kCdHashesPlistOid;
constexpr const char* kCdHashesOid = "1.2.840.113635.100.9.2";

QByteArray cdHashesPlist(const QByteArray& cdHashBytes) {
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n<dict>\n\t<key>cdhashes</key>\n\t<array>\n\t\t<data>\n\t\t")
        + cdHashBytes.left(20).toBase64() + "\n\t\t</data>\n\t</array>\n</dict>\n</plist>\n";
}

// SEQUENCE { OID sha256, OCTET STRING hash }
QByteArray cdHashSequence(const QByteArray& hash) {
    static const unsigned char kSha256Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    QByteArray content(reinterpret_cast<const char*>(kSha256Oid), sizeof kSha256Oid);
    content.append(char(0x04));
    content.append(char(hash.size()));
    content += hash;
    QByteArray out;
    out.append(char(0x30));
    out.append(char(content.size()));
    return out + content;
}

struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct CmsFree { void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

BioPtr memoryOf(const QByteArray& bytes) { return BioPtr(BIO_new_mem_buf(bytes.constData(), int(bytes.size()))); }

} // namespace

fw::Expected<QByteArray> signCodeDirectory(const QByteArray& cd, const Identity& identity,
                                          const std::vector<Certificate>& chain) {
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        return fw::failure(openSslError());
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), identity.certificate.get(), identity.key.get(), EVP_sha256(), flags);
    if (!si)
        return fw::failure(openSslError());
    const QByteArray hash = cdHash(cd);
    const QByteArray plist = cdHashesPlist(hash);
    const QByteArray sequence = cdHashSequence(hash);
    if (!CMS_signed_add1_attr_by_txt(si, kCdHashesPlistOid, V_ASN1_OCTET_STRING, plist.constData(), int(plist.size())) ||
        !CMS_signed_add1_attr_by_txt(si, kCdHashesOid, V_ASN1_SEQUENCE, sequence.constData(), int(sequence.size())))
        return fw::failure(openSslError());
    for (size_t i = 1; i < chain.size(); ++i)
        if (!CMS_add1_cert(cms.get(), chain[i].get()))
            ERR_clear_error(); // already present
    BioPtr content = memoryOf(cd);
    if (!CMS_final(cms.get(), content.get(), nullptr, flags))
        return fw::failure(openSslError());
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size <= 0)
        return fw::failure(openSslError());
    QByteArray out(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return out;
}

std::optional<QByteArray> withSignerCertificateOnly(const QByteArray& cms, const Certificate& signer) {
    auto parts = reading::signedDataParts(view(cms));
    if (!parts)
        return std::nullopt;
    const std::string leaf = signer.plain().der();
    if (std::find(parts->certificates.begin(), parts->certificates.end(), leaf) == parts->certificates.end())
        return std::nullopt;
    return bytes(reading::assembledSignedData(*parts, {leaf}));
}

CmsCheck verifyCodeDirectorySignature(const QByteArray& cms, const QByteArray& cd) {
    reading::CmsCheck plain = reading::verifyCodeDirectorySignature(view(cms), view(cd));
    CmsCheck check;
    check.valid = plain.valid;
    check.problem = QString::fromStdString(plain.problem);
    check.signer = Certificate(std::move(plain.signer));
    for (reading::Certificate& cert : plain.certificates)
        check.certificates.emplace_back(std::move(cert));
    if (plain.signingTime)
        check.signingTime = QDateTime::fromSecsSinceEpoch(*plain.signingTime, QTimeZone::utc());
    return check;
}

} // namespace signing
