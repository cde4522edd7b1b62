#pragma once
// Signatures of UDIF disk images: the signature blob sits between the image
// data and the 512-byte "koly" trailer, whose code-signature offset and
// length point at it. The CodeDirectory hashes the data before it, and its
// representation-specific slot the trailer (with those two fields zeroed).
#include "framework/Expected.h"
#include "signing/BundleSigner.h"
#include "signing/SignatureReading.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace signing {

using reading::kKolySize;
inline constexpr int kKolySignatureOffsetField = 0x128;
inline constexpr int kKolySignatureLengthField = 0x130;

struct DiskImageLayout {
    uint64_t payloadSize = 0;       // bytes covered by the signature
    uint64_t signatureOffset = 0, signatureLength = 0; // zero when unsigned
    QByteArray trailer;             // the koly block as it is
};
// Whether the bytes end in a koly trailer; the reason when it lies.
fw::Expected<DiskImageLayout> parseDiskImage(const QByteArray& bytes);
// The same from the image's size and its last 512 bytes, so that an image is
// never read whole.
fw::Expected<DiskImageLayout> parseDiskImageTrailer(uint64_t imageSize, const QByteArray& trailer);
// The last 512 bytes of an open image of imageSize bytes; empty when
// shorter or unreadable.
QByteArray readTrailer(int fd, uint64_t imageSize);
// The trailer as the rep-specific slot hashes it.
QByteArray trailerForHash(const QByteArray& trailer);
bool isDiskImage(const QString& path);

SignOutcome signDiskImage(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force);

} // namespace signing
