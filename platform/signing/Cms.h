#pragma once
// The detached CMS signature over a CodeDirectory: made with an identity's
// key and chain, carrying the CDHash signed attributes; and its check.
#include "framework/Expected.h"
#include "signing/Certificate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace signing {

struct Identity;

// DER of the CMS SignedData over codeDirectoryBlob; `chain` goes into the
// certificate set (leaf first). For one signature: a call of many prepares
// a CmsSigner once.
fw::Expected<QByteArray> signCodeDirectory(const QByteArray& codeDirectoryBlob, const Identity& identity,
                                          const std::vector<Certificate>& chain);

// The same signature carrying only the signer's certificate, for a place too
// small for the whole chain. The signer's signature covers the content and
// the signed attributes, not the certificate set: it stands as it is, and
// no second private-key operation is needed. None when cms is not laid out
// as signCodeDirectory makes it or does not carry signer.
std::optional<QByteArray> withSignerCertificateOnly(const QByteArray& cms, const Certificate& signer);

struct CmsCheck {
    bool valid = false;
    QString problem;
    Certificate signer;
    std::vector<Certificate> certificates; // the CMS certificate set
    std::optional<QDateTime> signingTime;
};
// Checks the signature over codeDirectoryBlob and that its CDHash attribute
// names that CodeDirectory. Trust in the signer is the caller's question.
CmsCheck verifyCodeDirectorySignature(const QByteArray& cms, const QByteArray& codeDirectoryBlob);

} // namespace signing
