#include "signing/CodeSigner.h"

#include "framework/SafeFiles.h"
#include "signing/Cms.h"
#include "signing/MachO.h"
#include "signing/Requirements.h"

#include <QFileInfo>

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace signing {

namespace {

constexpr uint32_t kAdhocWrapperSize = 8;

QByteArray requirementsFor(const SignaturePlan& plan) {
    if (!plan.options->identity)
        return requirementsSet(std::nullopt);
    return requirementsSet(designatedRequirement(plan.identifier, plan.options->identity->certificate));
}

// A CodeDirectory with the plan's special slots and no code hashes yet.
CodeDirectory directoryShell(const SignaturePlan& plan, const QByteArray& requirements) {
    CodeDirectory cd;
    cd.identifier = plan.identifier;
    cd.teamIdentifier = plan.teamIdentifier;
    cd.flags = plan.flags;
    if (plan.flags & kFlagRuntime)
        cd.version = kCodeDirectoryRuntimeVersion;
    if (plan.binding.infoPlist)
        cd.setSpecial(kInfoPlistSlot, sha256(*plan.binding.infoPlist));
    cd.setSpecial(kRequirementsSlot, sha256(requirements));
    if (plan.binding.codeResources)
        cd.setSpecial(kResourceDirSlot, sha256(*plan.binding.codeResources));
    if (plan.entitlementsBlob)
        cd.setSpecial(kEntitlementsSlot, sha256(*plan.entitlementsBlob));
    if (plan.entitlementsDerBlob)
        cd.setSpecial(kEntitlementsDerSlot, sha256(*plan.entitlementsDerBlob));
    if (plan.repSpecific)
        cd.setSpecial(kRepSpecificSlot, sha256(*plan.repSpecific));
    return cd;
}

// The CodeDirectory of code[0, limit) with the plan's special slots.
CodeDirectory directoryFor(const SignaturePlan& plan, const char* code, uint64_t limit, const QByteArray& requirements) {
    CodeDirectory cd = directoryShell(plan, requirements);
    cd.hashCode(code, limit);
    return cd;
}


std::variant<QByteArray, QString> cmsFor(const SignaturePlan& plan, const QByteArray& cdBlob) {
    if (!plan.options->identity)
        return QByteArray();
    return signCodeDirectory(cdBlob, *plan.options->identity, plan.options->chain);
}

std::variant<DetachedBlobs, QString> finishBlobs(DetachedBlobs blobs, const CodeDirectory& cd, const SignaturePlan& plan) {
    blobs.codeDirectory = cd.serialize();
    auto cms = cmsFor(plan, blobs.codeDirectory);
    if (auto* why = std::get_if<QString>(&cms))
        return *why;
    blobs.signature = wrapBlob(kBlobWrapperMagic, std::get<QByteArray>(cms));
    if (plan.entitlementsBlob)
        blobs.entitlements = *plan.entitlementsBlob;
    return blobs;
}

uint32_t estimateCms(const SignaturePlan& plan) {
    if (!plan.options->identity)
        return kAdhocWrapperSize;
    uint32_t size = 2048 + kAdhocWrapperSize; // signer info, attributes, signature
    for (const Certificate& cert : plan.options->chain)
        size += uint32_t(cert.der().size());
    if (plan.options->chain.empty())
        size += uint32_t(plan.options->identity->certificate.der().size());
    return size;
}

// Signs an image in place: its header gets the room, its bytes end where the
// signature goes, and the (padded) signature is returned, so that a large
// file is never copied. cdOut receives the CodeDirectory.
std::variant<QByteArray, QString> signThinInPlace(QByteArray& out, const SignaturePlan& plan, QByteArray* cdOut) {
    auto parsed = parseMachO(out);
    if (auto* why = std::get_if<QString>(&parsed))
        return *why;
    const MachOImage image = std::get<MachOImage>(parsed);
    if (!image.linkeditCommand)
        return QStringLiteral("the Mach-O image has no __LINKEDIT segment");
    const uint64_t offset = image.codeSignatureCommand ? image.signatureOffset
                                                       : (image.linkeditFileOffset + image.linkeditFileSize + 15) & ~uint64_t(15);
    const QByteArray requirements = requirementsFor(plan);
    const uint64_t pages = (offset + kPageSize - 1) / kPageSize;
    uint32_t fixed = 12 + 8 * 5 + 96 + uint32_t(plan.identifier.toUtf8().size()) + 1 +
                     uint32_t(plan.teamIdentifier.toUtf8().size()) + 1 + uint32_t(kMaxSpecialSlots * 32) +
                     uint32_t(pages * 32) + uint32_t(requirements.size());
    if (plan.entitlementsBlob)
        fixed += uint32_t(plan.entitlementsBlob->size());
    if (plan.entitlementsDerBlob)
        fixed += uint32_t(plan.entitlementsDerBlob->size());
    uint32_t reserve = (fixed + estimateCms(plan) + 15) & ~15u;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Allocating again after a too-small first try reuses the same offset.
        if (auto why = allocateSignature(out, reserve))
            return *why;
        CodeDirectory cd = directoryFor(plan, out.constData(), uint64_t(out.size()), requirements);
        cd.execSegBase = image.textFileOffset;
        cd.execSegLimit = image.textFileSize;
        cd.execSegFlags = image.isMainExecutable() ? kExecSegMainBinary : 0;
        if (plan.flags & kFlagRuntime) {
            // Hardened code names the SDK it was built with: the runtime
            // applies the rules of that release.
            cd.version = kCodeDirectoryRuntimeVersion;
            cd.runtime = image.sdkVersion;
        }
        const QByteArray cdBlob = cd.serialize();
        auto cms = cmsFor(plan, cdBlob);
        if (auto* why = std::get_if<QString>(&cms))
            return *why;
        std::vector<std::pair<uint32_t, QByteArray>> blobs{{kSlotCodeDirectory, cdBlob}, {kSlotRequirements, requirements}};
        if (plan.entitlementsBlob)
            blobs.emplace_back(kSlotEntitlements, *plan.entitlementsBlob);
        if (plan.entitlementsDerBlob)
            blobs.emplace_back(kSlotEntitlementsDer, *plan.entitlementsDerBlob);
        blobs.emplace_back(kSlotSignature, wrapBlob(kBlobWrapperMagic, std::get<QByteArray>(cms)));
        QByteArray superBlob = buildSuperBlob(blobs);
        if (uint32_t(superBlob.size()) > reserve) {
            reserve = (uint32_t(superBlob.size()) + 1024 + 15) & ~15u;
            continue;
        }
        superBlob.resize(reserve, '\0');
        if (cdOut)
            *cdOut = cdBlob;
        return superBlob;
    }
    return QStringLiteral("the signature did not fit the space made for it");
}

std::variant<QByteArray, QString> signFat(const QByteArray& file, const MachOFile& parsed, const SignaturePlan& plan,
                                          QByteArray* cdOut) {
    std::vector<QByteArray> images;
    for (const Slice& slice : parsed.slices) {
        QByteArray image = file.mid(qsizetype(slice.offset), qsizetype(slice.size));
        auto signature = signThinInPlace(image, plan, images.empty() ? cdOut : nullptr);
        if (auto* why = std::get_if<QString>(&signature))
            return QStringLiteral("%1 (architecture %2)").arg(*why, architectureName(slice.cpuType, slice.cpuSubtype));
        images.push_back(image + std::get<QByteArray>(signature));
    }
    return buildFat(parsed.slices, images, parsed.fat64);
}

} // namespace

QString identifierForFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

std::variant<SignaturePlan, QString> makePlan(const SigningOptions& options, const QString& identifier,
                                              const BundleBinding& binding) {
    SignaturePlan plan;
    plan.options = &options;
    plan.identifier = options.identifier.isEmpty() ? identifier : options.identifier;
    if (plan.identifier.isEmpty())
        return QStringLiteral("no identifier for the signature");
    plan.binding = binding;
    if (options.identity)
        plan.teamIdentifier = options.identity->teamIdentifier;
    else
        plan.flags |= kFlagAdhoc;
    if (options.runtime)
        plan.flags |= kFlagRuntime;
    if (options.entitlements) {
        auto blobs = entitlementBlobs(*options.entitlements);
        if (auto* why = std::get_if<QString>(&blobs))
            return *why;
        plan.entitlementsBlob = std::get<0>(blobs).first;
        plan.entitlementsDerBlob = std::get<0>(blobs).second;
    }
    return plan;
}

std::variant<QByteArray, QString> signMachO(const QByteArray& file, const SignaturePlan& plan) {
    auto container = parseContainer(file);
    if (auto* why = std::get_if<QString>(&container))
        return *why;
    const MachOFile& parsed = std::get<MachOFile>(container);
    if (!parsed.fat) {
        QByteArray image = file;
        auto signature = signThinInPlace(image, plan, nullptr);
        if (auto* why = std::get_if<QString>(&signature))
            return *why;
        return image + std::get<QByteArray>(signature);
    }
    return signFat(file, parsed, plan, nullptr);
}

std::variant<DetachedBlobs, QString> signData(const QByteArray& data, const SignaturePlan& plan) {
    DetachedBlobs blobs;
    blobs.requirements = requirementsFor(plan);
    const CodeDirectory cd = directoryFor(plan, data.constData(), uint64_t(data.size()), blobs.requirements);
    return finishBlobs(std::move(blobs), cd, plan);
}

std::variant<DetachedBlobs, QString> signFileData(int fd, uint64_t size, const SignaturePlan& plan) {
    DetachedBlobs blobs;
    blobs.requirements = requirementsFor(plan);
    CodeDirectory cd = directoryShell(plan, blobs.requirements);
    if (!cd.hashCodeFrom(fd, size))
        return QStringLiteral("the file changed or could not be read while it was signed");
    return finishBlobs(std::move(blobs), cd, plan);
}

std::optional<QString> storeDetached(const QString& path, const DetachedBlobs& blobs) {
    const QByteArray native = QFile::encodeName(path);
    auto put = [&](const char* name, const QByteArray& value) -> std::optional<QString> {
        if (value.isEmpty()) {
            if (lremovexattr(native.constData(), name) != 0 && errno != ENODATA && errno != ENOTSUP)
                return QStringLiteral("%1: cannot remove %2: %3").arg(path, QLatin1String(name), QString::fromLocal8Bit(strerror(errno)));
            return std::nullopt;
        }
        if (lsetxattr(native.constData(), name, value.constData(), size_t(value.size()), 0) != 0) {
            const int err = errno; // the caller tells a full attribute block apart
            QString message = QStringLiteral("%1: cannot store the signature in extended attributes: %2")
                                  .arg(path, QString::fromLocal8Bit(strerror(err)));
            errno = err;
            return message;
        }
        return std::nullopt;
    };
    for (auto [name, value] : {std::pair{kXattrCodeDirectory, &blobs.codeDirectory},
                               std::pair{kXattrRequirements, &blobs.requirements},
                               std::pair{kXattrSignature, &blobs.signature},
                               std::pair{kXattrEntitlements, &blobs.entitlements}})
        if (auto why = put(name, *value))
            return why;
    return std::nullopt;
}

std::optional<DetachedBlobs> readDetached(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    auto get = [&](const char* name) -> std::optional<QByteArray> {
        const ssize_t size = lgetxattr(native.constData(), name, nullptr, 0);
        if (size < 0 || size > (1 << 24))
            return std::nullopt;
        QByteArray value(size, '\0');
        const ssize_t got = lgetxattr(native.constData(), name, value.data(), size_t(size));
        if (got < 0)
            return std::nullopt;
        value.resize(got);
        return value;
    };
    auto cd = get(kXattrCodeDirectory);
    if (!cd)
        return std::nullopt;
    DetachedBlobs blobs;
    blobs.codeDirectory = *cd;
    blobs.requirements = get(kXattrRequirements).value_or(QByteArray());
    blobs.signature = get(kXattrSignature).value_or(QByteArray());
    blobs.entitlements = get(kXattrEntitlements).value_or(QByteArray());
    return blobs;
}

FileSignResult signFile(const QString& path, const SigningOptions& options, const QString& identifier,
                        const BundleBinding& binding) {
    FileSignResult result;
    // The file is read through its own name only: a link is never signed through.
    fw::CheckedRead read = fw::readRegularFile(path, kMaxCodeFile, fw::FinalLink::Refuse);
    if (read.error) {
        result.error = read.error->message;
        return result;
    }
    auto plan = makePlan(options, identifier, binding);
    if (auto* why = std::get_if<QString>(&plan)) {
        result.error = *why;
        return result;
    }
    const SignaturePlan& p = std::get<SignaturePlan>(plan);
    if (looksLikeMachO(read.data.left(8))) {
        auto container = parseContainer(read.data);
        if (auto* why = std::get_if<QString>(&container)) {
            result.error = QStringLiteral("%1: %2").arg(path, *why);
            return result;
        }
        for (const Slice& slice : std::get<MachOFile>(container).slices) {
            auto image = parseMachO(read.data.mid(qsizetype(slice.offset), qsizetype(slice.size)));
            if (auto* m = std::get_if<MachOImage>(&image); m && m->codeSignatureCommand)
                result.replaced = true;
        }
        const MachOFile& file = std::get<MachOFile>(container);
        QByteArray image, signature;
        if (file.fat) {
            auto fat = signFat(read.data, file, p, &result.codeDirectory);
            if (auto* why = std::get_if<QString>(&fat)) {
                result.error = QStringLiteral("%1: %2").arg(path, *why);
                return result;
            }
            image = std::get<QByteArray>(std::move(fat));
        } else {
            image = std::move(read.data);
            auto signed_ = signThinInPlace(image, p, &result.codeDirectory);
            if (auto* why = std::get_if<QString>(&signed_)) {
                result.error = QStringLiteral("%1: %2").arg(path, *why);
                return result;
            }
            signature = std::get<QByteArray>(std::move(signed_));
        }
        if (options.dryRun)
            return result;
        fw::AtomicFile out(path);
        out.joinBatch(options.saveBatch);
        if (!out.open() || !out.write(image) || !out.write(signature) || !out.commit())
            result.error = out.error() ? out.error()->message : QStringLiteral("%1: cannot write the signed file").arg(path);
        return result;
    }
    result.replaced = readDetached(path).has_value();
    auto blobs = signData(read.data, p);
    if (auto* why = std::get_if<QString>(&blobs)) {
        result.error = QStringLiteral("%1: %2").arg(path, *why);
        return result;
    }
    result.codeDirectory = std::get<DetachedBlobs>(blobs).codeDirectory;
    if (options.dryRun)
        return result;
    result.error = storeDetached(path, std::get<DetachedBlobs>(blobs));
    if (result.error && (errno == ENOSPC || errno == E2BIG) && options.chain.size() > 1) {
        // Most Linux file systems keep a file's attributes in one 4 KiB block,
        // too small for a CMS blob with the whole chain: the signer's
        // certificate alone goes in, and verification finds the rest of the
        // chain in the identity and trust stores.
        SigningOptions leafOnly = options;
        leafOnly.chain.resize(1);
        SignaturePlan smaller = p;
        smaller.options = &leafOnly;
        auto again = signData(read.data, smaller);
        if (auto* why = std::get_if<QString>(&again)) {
            result.error = QStringLiteral("%1: %2").arg(path, *why);
            return result;
        }
        result.error = storeDetached(path, std::get<DetachedBlobs>(again));
    }
    return result;
}

} // namespace signing
