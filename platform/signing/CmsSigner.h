#pragma once
// The CMS signatures of a call's code directories, made by a signer
// prepared once: what every signature of the call shares (the encoded
// certificate set, the signer's identifier, the algorithm identifiers, the
// opened key) is encoded when the signer is made, and each signature costs
// its signed attributes, one private-key operation and the assembly of its
// DER. The bytes are those of a detached, binary CMS SignedData with the
// signed attributes content type, signing time, message digest and the two
// CDHash attributes, laid out in DER (SET OF sorted).
#include "framework/Expected.h"
#include "signing/Certificate.h"

#include <QByteArray>

#include <ctime>
#include <memory>
#include <vector>

namespace signing {

struct Identity;

// The values of the two CDHash signed attributes of a code directory: the
// property list naming its CDHash (an OCTET STRING's content) and the
// SEQUENCE { hash algorithm, CDHash } (its whole DER).
struct CdHashAttributes {
    QByteArray plist;
    QByteArray sequence;
};
CdHashAttributes cdHashAttributes(const QByteArray& codeDirectoryBlob);

class CmsSigner {
public:
    // A signer with identity's key, its certificate as the signer's and the
    // certificates of `chain` (leaf first) in the certificate set. Fails
    // when the key cannot be opened, does not belong to the certificate or
    // is of a kind that cannot sign code (RSA and EC keys can).
    static fw::Expected<std::shared_ptr<const CmsSigner>> prepare(const Identity& identity,
                                                                  const std::vector<Certificate>& chain);

    // DER of the CMS SignedData over codeDirectoryBlob, signed now or at
    // signingTime. Safe to call from several threads at once.
    fw::Expected<QByteArray> sign(const QByteArray& codeDirectoryBlob) const;
    fw::Expected<QByteArray> sign(const QByteArray& codeDirectoryBlob, std::time_t signingTime) const;

    ~CmsSigner();
    CmsSigner(const CmsSigner&) = delete;
    CmsSigner& operator=(const CmsSigner&) = delete;

private:
    CmsSigner() = default;
    struct Prepared;
    std::unique_ptr<Prepared> m;
};

} // namespace signing
