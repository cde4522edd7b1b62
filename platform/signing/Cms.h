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
// certificate set (leaf first).
fw::Expected<QByteArray> signCodeDirectory(const QByteArray& codeDirectoryBlob, const Identity& identity,
                                          const std::vector<Certificate>& chain);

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
