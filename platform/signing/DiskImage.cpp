#include "signing/DiskImage.h"

#include "framework/SafeFiles.h"
#include "signing/CodeSigner.h"
#include "signing/MachO.h"
#include "signing/Signature.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace signing {

namespace {
constexpr uint32_t kKolyMagic = 0x6b6f6c79; // "koly"

void putBE64(QByteArray& b, int at, uint64_t v) {
    writeBE32(b.data() + at, uint32_t(v >> 32));
    writeBE32(b.data() + at + 4, uint32_t(v));
}
} // namespace

std::variant<DiskImageLayout, QString> parseDiskImage(const QByteArray& bytes) {
    if (bytes.size() < kKolySize)
        return QStringLiteral("not a disk image");
    DiskImageLayout layout;
    layout.trailer = bytes.right(kKolySize);
    const char* k = layout.trailer.constData();
    if (readBE32(k) != kKolyMagic || readBE32(k + 8) != uint32_t(kKolySize))
        return QStringLiteral("not a disk image (no koly trailer)");
    const uint64_t body = uint64_t(bytes.size()) - kKolySize;
    layout.signatureOffset = readBE64(k + kKolySignatureOffsetField);
    layout.signatureLength = readBE64(k + kKolySignatureLengthField);
    if (layout.signatureLength == 0) {
        layout.signatureOffset = 0;
        layout.payloadSize = body;
        return layout;
    }
    if (layout.signatureOffset > body || layout.signatureLength > body - layout.signatureOffset)
        return QStringLiteral("the disk image's signature lies outside the image");
    layout.payloadSize = layout.signatureOffset;
    return layout;
}

QByteArray trailerForHash(const QByteArray& trailer) {
    QByteArray copy = trailer;
    std::memset(copy.data() + kKolySignatureOffsetField, 0, 16);
    return copy;
}

bool isDiskImage(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() < kKolySize || !file.open(QIODevice::ReadOnly))
        return false;
    file.seek(info.size() - kKolySize);
    const QByteArray tail = file.read(4);
    return tail.size() == 4 && readBE32(tail.constData()) == kKolyMagic;
}

SignOutcome signDiskImage(const QString& path, const SigningOptions& options, const IdentityStore& store, bool force) {
    Q_UNUSED(store);
    SignOutcome outcome;
    const fw::CheckedRead read = fw::readRegularFile(path, kMaxCodeFile, fw::FinalLink::Refuse);
    if (read.error) {
        outcome.error = read.error->message;
        return outcome;
    }
    auto parsed = parseDiskImage(read.data);
    if (auto* why = std::get_if<QString>(&parsed)) {
        outcome.error = QStringLiteral("%1: %2").arg(path, *why);
        return outcome;
    }
    const DiskImageLayout layout = std::get<DiskImageLayout>(parsed);
    if (layout.signatureLength) {
        if (!force) {
            outcome.error = QStringLiteral("%1: is already signed").arg(path);
            return outcome;
        }
        outcome.replaced = true;
    }
    auto plan = makePlan(options, identifierForFile(path), {});
    if (auto* why = std::get_if<QString>(&plan)) {
        outcome.error = QStringLiteral("%1: %2").arg(path, *why);
        return outcome;
    }
    SignaturePlan p = std::get<SignaturePlan>(plan);
    p.repSpecific = trailerForHash(layout.trailer);
    const QByteArray payload = read.data.left(qsizetype(layout.payloadSize));
    auto blobs = signData(payload, p);
    if (auto* why = std::get_if<QString>(&blobs)) {
        outcome.error = QStringLiteral("%1: %2").arg(path, *why);
        return outcome;
    }
    const DetachedBlobs& b = std::get<DetachedBlobs>(blobs);
    const QByteArray signature = buildSuperBlob({{kSlotCodeDirectory, b.codeDirectory},
                                                 {kSlotRequirements, b.requirements},
                                                 {kSlotSignature, b.signature}});
    QByteArray trailer = layout.trailer;
    putBE64(trailer, kKolySignatureOffsetField, layout.payloadSize);
    putBE64(trailer, kKolySignatureLengthField, uint64_t(signature.size()));
    if (options.dryRun)
        return outcome;
    fw::AtomicFile out(path);
    if (!out.open() || !out.write(payload) || !out.write(signature) || !out.write(trailer) || !out.commit()) {
        outcome.error = out.error() ? out.error()->message : QStringLiteral("%1: cannot write the signed image").arg(path);
        return outcome;
    }
    outcome.signedPaths << path;
    return outcome;
}

} // namespace signing
