/*
 * Turns the Qt-side calls for a CodeDirectory's CMS signature into calls on CmsSigner and the
 * Qt-free reading functions, and turns their results and errors back into Qt types.
 */
#include "signing/Cms.h"

#include "signing/ByteViews.h"
#include "signing/CmsReading.h"
#include "signing/CmsSigner.h"
#include "signing/IdentityStore.h"
#include "signing/Signature.h"

#include <QTimeZone>

#include <algorithm>

namespace signing {

fw::Expected<QByteArray> signCodeDirectory(const QByteArray& cd, const Identity& identity,
                                          const std::vector<Certificate>& chain) {
    auto signer = CmsSigner::prepare(identity, chain);
    if (!signer)
        return fw::failure(signer.error());
    return (*signer)->sign(cd);
}

std::optional<QByteArray> withSignerCertificateOnly(const QByteArray& cms, const Certificate& signer) {
    auto parts = reading::signedDataParts(view(cms));
    if (!parts)
        return std::nullopt;
    const std::string leaf = signer.plain().der();
    // The signer must already be among the carried certificates, compared byte for byte, or the
    // rebuilt signature would hold one that cms never had.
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
    // plain is local, so its certificates can be moved out; their order is kept.
    for (reading::Certificate& cert : plain.certificates)
        check.certificates.emplace_back(std::move(cert));
    // A missing signing time stays none; it doesn't make the check fail.
    if (plain.signingTime)
        check.signingTime = QDateTime::fromSecsSinceEpoch(*plain.signingTime, QTimeZone::utc());
    return check;
}

} // namespace signing
