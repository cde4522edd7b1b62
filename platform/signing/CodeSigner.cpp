#include "signing/CodeSigner.h"

#include "framework/Descriptors.h"
#include "framework/SafeFiles.h"
#include "signing/Cms.h"
#include "signing/CmsSigner.h"
#include "signing/MachO.h"
#include "signing/Requirements.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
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


fw::Expected<QByteArray> cmsFor(const SignaturePlan& plan, const QByteArray& cdBlob) {
    if (!plan.options->identity)
        return QByteArray();
    if (plan.options->signer)
        return plan.options->signer->sign(cdBlob);
    return signCodeDirectory(cdBlob, *plan.options->identity, plan.options->chain);
}

fw::Expected<DetachedBlobs> finishBlobs(DetachedBlobs blobs, const CodeDirectory& cd, const SignaturePlan& plan) {
    blobs.codeDirectory = cd.serialize();
    auto cms = cmsFor(plan, blobs.codeDirectory);
    if (!cms)
        return fw::failure(cms.error());
    blobs.signature = wrapBlob(kBlobWrapperMagic, *cms);
    if (plan.entitlementsBlob)
        blobs.entitlements = *plan.entitlementsBlob;
    if (plan.entitlementsDerBlob)
        blobs.entitlementsDer = *plan.entitlementsDerBlob;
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

bool readFullyAt(int fd, char* into, uint64_t at, uint64_t length) {
    return fw::readFully(fd, into, size_t(length), off_t(at)) == ssize_t(length);
}

// The devices on which a signature with the whole chain found no room in a
// file's attributes, as far as this process has seen.
std::mutex narrowDevicesMutex;
std::vector<dev_t> narrowDevices;
bool isNarrowDevice(dev_t device) {
    const std::lock_guard lock(narrowDevicesMutex);
    return std::find(narrowDevices.begin(), narrowDevices.end(), device) != narrowDevices.end();
}
void noteNarrowDevice(dev_t device) {
    const std::lock_guard lock(narrowDevicesMutex);
    if (std::find(narrowDevices.begin(), narrowDevices.end(), device) == narrowDevices.end())
        narrowDevices.push_back(device);
}

const QString kChangedWhileSigned = QStringLiteral("the file changed or could not be read while it was signed");

// Where a signed image goes: the new file from start on (fd -1: nowhere,
// a dry run), and the path its write errors name.
struct ImageOutput {
    int fd = -1;
    uint64_t start = 0;
    QString path;
};

// The error of a write to the new file that failed: the errno is its code.
fw::Error saveError(const ImageOutput& output, int code) {
    return fw::errnoError(output.path, QStringLiteral("couldn't be saved"), code);
}

// Signs one image of a file as it is read: only its header is held; the
// rest of its code is read a bounded piece at a time, hashed, and written
// to the new file from the same buffer. Returns the signed image's size; a
// failed write to the new file is an error with its errno as the code,
// anything else one with code 0.
fw::Expected<uint64_t> signImageFrom(int fd, const Slice& slice, const SignaturePlan& plan, QByteArray* cdOut,
                                     bool* wasSigned, const ImageOutput& output) {
    const std::optional<QByteArray> original = readMachOHead(fd, slice);
    if (!original)
        return fw::failure(kChangedWhileSigned);
    auto parsed = parseMachOHead(*original, slice.size);
    if (!parsed)
        return fw::failure(parsed.error());
    const MachOImage& image = *parsed;
    if (image.codeSignatureCommand && wasSigned)
        *wasSigned = true;
    if (!image.linkeditCommand)
        return fw::failure(QStringLiteral("the Mach-O image has no __LINKEDIT segment"));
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
        // A too-small first try makes room again at the same offset: the
        // code keeps its length and is written over.
        QByteArray head = *original;
        auto at = allocateSignatureInHead(head, slice.size, reserve);
        if (!at)
            return fw::failure(at.error());
        const uint64_t codeEnd = *at;
        // The code: the changed head, the file's bytes after it, and zeros
        // where the signature's place lies past the file's end.
        const uint64_t fromFile = std::min(codeEnd, slice.size);
        int writeError = 0;
        auto fill = [&](char* into, uint64_t from, uint64_t length) {
            uint64_t p = from;
            const uint64_t end = from + length;
            if (p < uint64_t(head.size())) {
                const uint64_t n = std::min<uint64_t>(end, uint64_t(head.size())) - p;
                std::memcpy(into, head.constData() + p, n);
                p += n;
            }
            if (p < end && p < fromFile) {
                const uint64_t n = std::min(end, fromFile) - p;
                if (!readFullyAt(fd, into + (p - from), slice.offset + p, n))
                    return false;
                p += n;
            }
            if (p < end)
                std::memset(into + (p - from), 0, end - p);
            if (output.fd < 0 || fw::writeFully(output.fd, into, size_t(length), off_t(output.start + from)))
                return true;
            writeError = errno;
            return false;
        };
        CodeDirectory cd = directoryShell(plan, requirements);
        if (!cd.hashCodeFrom(fill, codeEnd))
            return writeError ? fw::failure(saveError(output, writeError)) : fw::failure(kChangedWhileSigned);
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
        if (!cms)
            return fw::failure(cms.error());
        std::vector<std::pair<uint32_t, QByteArray>> blobs{{kSlotCodeDirectory, cdBlob}, {kSlotRequirements, requirements}};
        if (plan.entitlementsBlob)
            blobs.emplace_back(kSlotEntitlements, *plan.entitlementsBlob);
        if (plan.entitlementsDerBlob)
            blobs.emplace_back(kSlotEntitlementsDer, *plan.entitlementsDerBlob);
        blobs.emplace_back(kSlotSignature, wrapBlob(kBlobWrapperMagic, *cms));
        QByteArray signature = buildSuperBlob(blobs);
        if (uint32_t(signature.size()) > reserve) {
            reserve = (uint32_t(signature.size()) + 1024 + 15) & ~15u;
            continue;
        }
        signature.resize(reserve, '\0');
        if (output.fd >= 0 &&
            !fw::writeFully(output.fd, signature.constData(), size_t(signature.size()), off_t(output.start + codeEnd)))
            return fw::failure(saveError(output, errno));
        if (cdOut)
            *cdOut = cdBlob;
        return codeEnd + uint64_t(signature.size());
    }
    return fw::failure(QStringLiteral("the signature did not fit the space made for it"));
}

} // namespace

void prepareSigner(SigningOptions& options) {
    options.signer.reset();
    if (!options.identity)
        return;
    if (auto prepared = CmsSigner::prepare(*options.identity, options.chain))
        options.signer = std::move(*prepared);
}

QString identifierForFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

fw::Expected<SignaturePlan> makePlan(const SigningOptions& options, const QString& identifier,
                                     const BundleBinding& binding) {
    SignaturePlan plan;
    plan.options = &options;
    plan.identifier = options.identifier.isEmpty() ? identifier : options.identifier;
    if (plan.identifier.isEmpty())
        return fw::failure(QStringLiteral("no identifier for the signature"));
    plan.binding = binding;
    if (options.identity)
        plan.teamIdentifier = options.identity->teamIdentifier;
    else
        plan.flags |= kFlagAdhoc;
    if (options.runtime)
        plan.flags |= kFlagRuntime;
    if (options.entitlements) {
        auto blobs = entitlementBlobs(*options.entitlements);
        if (!blobs)
            return fw::failure(blobs.error());
        plan.entitlementsBlob = blobs->first;
        plan.entitlementsDerBlob = blobs->second;
    }
    return plan;
}

fw::Expected<DetachedBlobs> signData(const QByteArray& data, const SignaturePlan& plan) {
    DetachedBlobs blobs;
    blobs.requirements = requirementsFor(plan);
    const CodeDirectory cd = directoryFor(plan, data.constData(), uint64_t(data.size()), blobs.requirements);
    return finishBlobs(std::move(blobs), cd, plan);
}

fw::Expected<DetachedBlobs> signFileData(int fd, uint64_t size, const SignaturePlan& plan) {
    DetachedBlobs blobs;
    blobs.requirements = requirementsFor(plan);
    CodeDirectory cd = directoryShell(plan, blobs.requirements);
    if (!cd.hashCodeFrom(fd, size))
        return fw::failure(QStringLiteral("the file changed or could not be read while it was signed"));
    return finishBlobs(std::move(blobs), cd, plan);
}

namespace {

// The five attribute names in the order of DetachedBlobs' fields.
constexpr const char* kDetachedNames[] = {kXattrCodeDirectory, kXattrRequirements, kXattrSignature, kXattrEntitlements,
                                          kXattrEntitlementsDer};
constexpr unsigned kEveryName = (1u << std::size(kDetachedNames)) - 1;

// Which of the five a file holds (bit i: kDetachedNames[i]), from one
// listing of its attribute names; every bit when they can't be listed.
unsigned detachedNamesOf(int fd) {
    std::string names;
    if (fw::attributeNames([fd](char* into, size_t size) { return flistxattr(fd, into, size); }, names) != 0)
        return kEveryName;
    const ssize_t length = ssize_t(names.size());
    unsigned present = 0;
    for (ssize_t at = 0; at < length;) {
        const char* name = names.data() + at;
        const size_t n = strnlen(name, size_t(length - at));
        for (size_t i = 0; i < std::size(kDetachedNames); ++i)
            if (std::strlen(kDetachedNames[i]) == n && std::memcmp(name, kDetachedNames[i], n) == 0)
                present |= 1u << i;
        at += ssize_t(n) + 1;
    }
    return present;
}

// Writes the attributes with a value and removes those without one that
// `present` says may be there; the reason when that fails, its errno the
// code (a full attribute block is told apart by it).
fw::Expected<void> storeParts(const QString& path, const DetachedBlobs& blobs, unsigned present) {
    const QByteArray native = QFile::encodeName(path);
    auto put = [&](const char* name, const QByteArray& value, bool mayBeThere) -> fw::Expected<void> {
        if (value.isEmpty()) {
            if (mayBeThere && lremovexattr(native.constData(), name) != 0 && errno != ENODATA && errno != ENOTSUP) {
                const int err = errno;
                return fw::failure(err, QStringLiteral("%1: cannot remove %2: %3")
                                            .arg(path, QLatin1String(name), QString::fromLocal8Bit(strerror(err))));
            }
            return {};
        }
        if (lsetxattr(native.constData(), name, value.constData(), size_t(value.size()), 0) != 0) {
            const int err = errno; // the caller tells a full attribute block apart
            return fw::failure(err, QStringLiteral("%1: cannot store the signature in extended attributes: %2")
                                        .arg(path, QString::fromLocal8Bit(strerror(err))));
        }
        return {};
    };
    const QByteArray* values[] = {&blobs.codeDirectory, &blobs.requirements, &blobs.signature, &blobs.entitlements,
                                  &blobs.entitlementsDer};
    for (size_t i = 0; i < std::size(kDetachedNames); ++i)
        if (auto stored = put(kDetachedNames[i], *values[i], (present >> i) & 1u); !stored)
            return stored;
    return {};
}

} // namespace

std::optional<DetachedBlobs> readDetached(const QString& path) {
    const std::optional<reading::DetachedParts> parts = reading::readDetachedParts(QFile::encodeName(path).constData());
    if (!parts)
        return std::nullopt;
    DetachedBlobs blobs;
    blobs.codeDirectory = QByteArray::fromStdString(parts->codeDirectory);
    blobs.requirements = QByteArray::fromStdString(parts->requirements);
    blobs.signature = QByteArray::fromStdString(parts->signature);
    blobs.entitlements = QByteArray::fromStdString(parts->entitlements);
    blobs.entitlementsDer = QByteArray::fromStdString(parts->entitlementsDer);
    return blobs;
}

FileSignResult signFile(const QString& path, const SigningOptions& options, const QString& identifier,
                        const BundleBinding& binding) {
    FileSignResult result;
    // The file is opened through its own name only: a link is never signed
    // through. It is never held whole: its pages are hashed as they are
    // read, and what signing leaves unchanged is copied by the kernel.
    const fw::CheckedOpen opened = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (opened.error) {
        result.error = opened.error;
        return result;
    }
    const int fd = opened.fd.get();
    const uint64_t size = uint64_t(opened.size);
    auto plan = makePlan(options, identifier, binding);
    if (!plan) {
        result.error = plan.error();
        return result;
    }
    const SignaturePlan& p = *plan;
    const std::optional<QByteArray> first = readFileAt(fd, 0, 8);
    if (!first) {
        result.error = fw::Error{0, QStringLiteral("%1: %2").arg(path, kChangedWhileSigned)};
        return result;
    }
    if (looksLikeMachO(*first)) {
        auto container = parseContainer(size, [fd](uint64_t at, uint64_t length) { return readFileAt(fd, at, length); });
        if (!container) {
            result.error = fw::Error{container.error().code, QStringLiteral("%1: %2").arg(path, container.message())};
            return result;
        }
        const MachOFile& file = *container;
        // The new file is written as the old one is read; it replaces the
        // old one only once complete.
        fw::AtomicFile out(path);
        out.joinBatch(options.saveBatch);
        out.skipSync();
        if (!options.dryRun && !out.open()) {
            result.error = out.error();
            return result;
        }
        ImageOutput output{options.dryRun ? -1 : out.fd(), 0, path};
        // A fat file's slices follow its header, each at its alignment; the
        // header is written once their sizes are known.
        const uint64_t headerSize = file.fat ? 8 + (file.fat64 ? 32 : 20) * uint64_t(file.slices.size()) : 0;
        std::vector<uint64_t> sizes;
        uint64_t end = headerSize;
        for (const Slice& slice : file.slices) {
            const uint64_t align = uint64_t(1) << slice.align;
            output.start = file.fat ? (end + align - 1) & ~(align - 1) : 0;
            auto signedSize = signImageFrom(fd, slice, p, sizes.empty() ? &result.codeDirectory : nullptr, &result.replaced, output);
            if (!signedSize) {
                const fw::Error& why = signedSize.error();
                if (why.code)
                    result.error = why;
                else
                    result.error = fw::Error{0, file.fat ? QStringLiteral("%1: %2 (architecture %3)")
                                                               .arg(path, why.message,
                                                                    architectureName(slice.cpuType, slice.cpuSubtype))
                                                         : QStringLiteral("%1: %2").arg(path, why.message)};
                return result;
            }
            sizes.push_back(*signedSize);
            end = output.start + sizes.back();
        }
        if (options.dryRun)
            return result;
        if (file.fat) {
            const QByteArray header = fatHeader(file.slices, sizes, file.fat64).first;
            if (!fw::writeFully(out.fd(), header.constData(), size_t(header.size()), 0)) {
                result.error = saveError(output, errno);
                return result;
            }
        }
        if (!out.commit())
            result.error = out.error() ? *out.error() : fw::Error{0, QStringLiteral("%1: cannot write the signed file").arg(path)};
        return result;
    }
    // One listing of the attributes tells whether the file was signed and
    // which of them an unsigned part must remove: a page that never had
    // entitlements is not asked to drop them.
    const unsigned present = detachedNamesOf(fd);
    result.replaced = (present & 1u) && reading::readCodeAttribute(QFile::encodeName(path).constData(), kXattrCodeDirectory);
    auto blobs = signFileData(fd, size, p);
    if (!blobs) {
        result.error = fw::Error{blobs.error().code, QStringLiteral("%1: %2").arg(path, blobs.message())};
        return result;
    }
    result.codeDirectory = blobs->codeDirectory;
    if (options.dryRun)
        return result;
    // Most Linux file systems keep a file's attributes in one 4 KiB block,
    // too small for a CMS blob with the whole chain: the signer's
    // certificate alone goes in, and verification finds the rest of the
    // chain in the identity and trust stores. The signature made stays:
    // only the certificates it carries change. A file system that had no
    // room for the whole chain has none for the next file's either: its
    // later files get the smaller form at once, their attributes written
    // once rather than twice.
    const bool mayTrim = options.chain.size() > 1 && options.identity;
    auto trimmed = [&]() -> fw::Expected<DetachedBlobs> {
        DetachedBlobs smaller = *blobs;
        constexpr qsizetype kWrapperHeader = 8;
        if (auto leafOnly = withSignerCertificateOnly(blobs->signature.mid(kWrapperHeader), options.identity->certificate)) {
            smaller.signature = wrapBlob(kBlobWrapperMagic, *leafOnly);
            return smaller;
        }
        SigningOptions leafOnly = options;
        leafOnly.chain.resize(1);
        leafOnly.signer.reset(); // prepared for the whole chain
        SignaturePlan again = p;
        again.options = &leafOnly;
        auto signedAgain = signFileData(fd, size, again);
        if (!signedAgain)
            return fw::failure(signedAgain.error().code, QStringLiteral("%1: %2").arg(path, signedAgain.message()));
        return signedAgain;
    };
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    bool trim = mayTrim && known && isNarrowDevice(st.st_dev);
    fw::Expected<void> stored;
    if (!trim) {
        stored = storeParts(path, *blobs, present);
        trim = !stored && (stored.error().code == ENOSPC || stored.error().code == E2BIG) && mayTrim;
        if (trim && known)
            noteNarrowDevice(st.st_dev);
    }
    if (trim) {
        auto smaller = trimmed();
        if (!smaller) {
            result.error = smaller.error();
            return result;
        }
        stored = storeParts(path, *smaller, present);
    }
    if (!stored)
        result.error = stored.error();
    return result;
}

} // namespace signing
