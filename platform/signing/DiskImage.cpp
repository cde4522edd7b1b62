/*
 * Signs a disk image by placing a signature between its payload and the trailer that closes the
 * file. The trailer is read first, since it tells where an earlier signature starts and so where
 * the payload ends. The payload is then hashed from the open file, together with a copy of the
 * trailer whose signature fields are zeroed. The resulting blobs are packed into one superblob,
 * the real trailer is pointed at it, and payload, signature and trailer are written in that order
 * to a new file that replaces the old one on commit.
 */
#include "signing/DiskImage.h"

#include "framework/SafeFiles.h"
#include "signing/CodeSigner.h"
#include "signing/MachO.h"
#include "signing/Signature.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace signing {

namespace {
// High word first: 0x0000000100000002 is stored as 00 00 00 01 00 00 00 02.
void putBE64(QByteArray& b, int at, uint64_t v) {
    writeBE32(b.data() + at, uint32_t(v >> 32));
    writeBE32(b.data() + at + 4, uint32_t(v));
}

// The image's first size bytes into the new file, a bounded piece at a time.
bool copyPayload(int from, fw::AtomicFile& to, uint64_t size) {
    // The buffer holds at most 8 MiB, so a 20 MiB payload goes over as 8, 8 and 4. A size of zero
    // gives an empty buffer, and the loop never runs.
    std::vector<char> buffer(size_t(std::min<uint64_t>(size, uint64_t(8) << 20)));
    for (uint64_t at = 0; at < size;) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), size - at));
        if (fw::readFully(from, buffer.data(), want, off_t(at)) != ssize_t(want))
            return false;
        if (!to.write(buffer.data(), want))
            return false;
        at += want;
    }
    return true;
}
} // namespace

fw::Expected<DiskImageLayout> parseDiskImage(const QByteArray& bytes) {
    if (bytes.size() < kKolySize)
        return fw::failure(QStringLiteral("not a disk image"));
    return parseDiskImageTrailer(uint64_t(bytes.size()), bytes.right(kKolySize));
}

// An image too short for a trailer and a failed read both give an empty array, which
// parseDiskImageTrailer rejects by its size.
QByteArray readTrailer(int fd, uint64_t imageSize) {
    if (imageSize < uint64_t(kKolySize))
        return {};
    QByteArray trailer(kKolySize, '\0');
    if (fw::readFully(fd, trailer.data(), size_t(kKolySize), off_t(imageSize - kKolySize)) != ssize_t(kKolySize))
        return {};
    return trailer;
}

fw::Expected<DiskImageLayout> parseDiskImageTrailer(uint64_t imageSize, const QByteArray& trailer) {
    if (imageSize < uint64_t(kKolySize) || trailer.size() != kKolySize)
        return fw::failure(QStringLiteral("not a disk image"));
    DiskImageLayout layout;
    layout.trailer = trailer;
    const char* k = layout.trailer.constData();
    if (!reading::isDiskImageTrailer(k))
        return fw::failure(QStringLiteral("not a disk image (no koly trailer)"));
    const uint64_t body = imageSize - kKolySize;
    layout.signatureOffset = readBE64(k + kKolySignatureOffsetField);
    layout.signatureLength = readBE64(k + kKolySignatureLengthField);
    // A zero length means unsigned: the stored offset is ignored and everything before the trailer
    // is payload.
    if (layout.signatureLength == 0) {
        layout.signatureOffset = 0;
        layout.payloadSize = body;
        return layout;
    }
    // Subtracting instead of adding keeps huge field values from wrapping around. With a body of
    // 1000 and an offset of 900, a length of 100 passes and 101 fails.
    if (layout.signatureOffset > body || layout.signatureLength > body - layout.signatureOffset)
        return fw::failure(QStringLiteral("the disk image's signature lies outside the image"));
    // The payload stops where the old signature starts, so signing again drops that signature
    // instead of hashing it.
    layout.payloadSize = layout.signatureOffset;
    return layout;
}

// The signature's offset and length are known only after signing, so the hash has to be taken with
// them zeroed.
QByteArray trailerForHash(const QByteArray& trailer) {
    QByteArray copy = trailer;
    std::memset(copy.data() + kKolySignatureOffsetField, 0, 16);
    return copy;
}

bool isDiskImage(const QString& path) {
    // Asked of every path a signing call names: one checked open and a
    // read of the magic, never a buffered read of the file's end.
    const fw::CheckedOpen opened = fw::openRegularFile(path, fw::FinalLink::Refuse);
    // The size test also keeps the read offset below from going negative.
    if (opened.error || opened.size < kKolySize)
        return false;
    char magic[4];
    const ssize_t n = fw::readFully(opened.fd.get(), magic, sizeof magic, off_t(opened.size - kKolySize));
    return n == ssize_t(sizeof magic) && readBE32(magic) == reading::kKolyMagic;
}

SignOutcome signDiskImage(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force) {
    Q_UNUSED(store);
    SignOutcome outcome;
    // An image is read in bounded pieces, never whole: it may be larger
    // than the memory at hand.
    const fw::CheckedOpen source = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (source.error) {
        outcome.error = source.error;
        return outcome;
    }
    const uint64_t imageSize = uint64_t(source.size);
    auto parsed = parseDiskImageTrailer(imageSize, readTrailer(source.fd.get(), imageSize));
    if (!parsed) {
        outcome.error = fw::Error{parsed.error().code, QStringLiteral("%1: %2").arg(path, parsed.message())};
        return outcome;
    }
    const DiskImageLayout& layout = *parsed;
    if (layout.signatureLength) {
        if (!force) {
            outcome.error = fw::Error{0, QStringLiteral("%1: is already signed").arg(path)};
            return outcome;
        }
        outcome.replaced = true;
    }
    auto plan = makePlan(options, identifierForFile(path), {});
    if (!plan) {
        outcome.error = fw::Error{plan.error().code, QStringLiteral("%1: %2").arg(path, plan.message())};
        return outcome;
    }
    // The plan still points at the caller's options, which must outlive it.
    SignaturePlan p = *plan;
    // Becomes the hash in the CodeDirectory's representation-specific slot, binding the rest of
    // the trailer to the signature.
    p.repSpecific = trailerForHash(layout.trailer);
    auto blobs = signFileData(source.fd.get(), layout.payloadSize, p);
    if (!blobs) {
        outcome.error = fw::Error{blobs.error().code, QStringLiteral("%1: %2").arg(path, blobs.message())};
        return outcome;
    }
    const DetachedBlobs& b = *blobs;
    std::vector<std::pair<uint32_t, QByteArray>> parts{{kSlotCodeDirectory, b.codeDirectory},
                                                       {kSlotRequirements, b.requirements}};
    if (!b.entitlements.isEmpty())
        parts.emplace_back(kSlotEntitlements, b.entitlements);
    if (!b.entitlementsDer.isEmpty())
        parts.emplace_back(kSlotEntitlementsDer, b.entitlementsDer);
    parts.emplace_back(kSlotSignature, b.signature);
    const QByteArray signature = buildSuperBlob(parts);
    QByteArray trailer = layout.trailer;
    // The signature follows the payload directly: 900 bytes of payload and 120 of signature give
    // offset 900, length 120 and a trailer at 1020.
    putBE64(trailer, kKolySignatureOffsetField, layout.payloadSize);
    putBE64(trailer, kKolySignatureLengthField, uint64_t(signature.size()));
    // By now a dry run has met any parsing or signing error; signedPaths stays empty.
    if (options.dryRun)
        return outcome;
    fw::AtomicFile out(path);
    if (!out.open() || !copyPayload(source.fd.get(), out, layout.payloadSize) || !out.write(signature) ||
        !out.write(trailer) || !out.commit()) {
        // A failed read of the source is no error of the output file, hence the general message as
        // a fallback.
        outcome.error = out.error() ? *out.error() : fw::Error{0, QStringLiteral("%1: cannot write the signed image").arg(path)};
        return outcome;
    }
    outcome.signedPaths << path;
    return outcome;
}

} // namespace signing
