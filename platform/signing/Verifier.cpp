#include <memory>
#include <unistd.h>

#include "signing/Verifier.h"

#include "framework/SafeFiles.h"
#include "signing/Cms.h"
#include "signing/CodeSigner.h"
#include "signing/DiskImage.h"
#include "signing/MachO.h"
#include "signing/Parallel.h"
#include "signing/Requirements.h"

#include <QFileInfo>
#include <QtEndian>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <map>

namespace signing {

namespace {

constexpr qint64 kMaxSealFile = 64 << 20;
constexpr qint64 kMaxDetachedBlob = 16 << 20;
constexpr int kMaxNestingDepth = 16;

const QString kModified = QStringLiteral("invalid signature (code or signature have been modified)");

struct Image {
    QByteArray code;        // holds the bytes the CodeDirectory covers (shared, not copied)
    qsizetype codeSize = -1; // how many of them; -1: all
    EmbeddedSignature signature;
    QString architecture;
    std::optional<QByteArray> repSpecific; // a disk image's trailer, as hashed
    // Or, for a disk image, the file they are read from in bounded pieces.
    std::shared_ptr<fw::UniqueFd> file = {};
};

struct Source {
    QString executable, location, format;
    std::vector<Image> images;
    std::optional<BundleLayout> bundle;
    std::optional<QByteArray> codeResources; // the bundle's seal file, when present
};

Verification failure(Verdict verdict, const QString& message) {
    Verification v;
    v.verdict = verdict;
    v.message = message;
    return v;
}

fw::Expected<EmbeddedSignature> fromDetached(const DetachedBlobs& blobs) {
    EmbeddedSignature sig;
    auto cd = CodeDirectory::parse(blobs.codeDirectory);
    if (!cd)
        return fw::failure(cd.error());
    sig.codeDirectoryBlob = blobs.codeDirectory;
    sig.codeDirectory = std::move(cd).value();
    if (!blobs.requirements.isEmpty())
        sig.requirementsBlob = blobs.requirements;
    if (!blobs.entitlements.isEmpty())
        sig.entitlementsBlob = blobs.entitlements;
    if (blobs.signature.size() >= 8) {
        if (readBE32(blobs.signature.constData()) != kBlobWrapperMagic ||
            readBE32(blobs.signature.constData() + 4) != uint32_t(blobs.signature.size()))
            return fw::failure(QStringLiteral("the CMS wrapper is damaged"));
        sig.cms = blobs.signature.mid(8);
    }
    return sig;
}

// The detached files of a bundle without an executable.
std::optional<DetachedBlobs> readSignatureFolder(const BundleLayout& layout) {
    auto read = [&](const char* name) -> std::optional<QByteArray> {
        const QString path = layout.signatureFolder() + QLatin1Char('/') + QLatin1String(name);
        if (!QFileInfo(path).exists())
            return std::nullopt;
        const fw::CheckedRead r = fw::readRegularFile(path, kMaxDetachedBlob, fw::FinalLink::Refuse);
        if (r.error)
            return std::nullopt;
        return r.data;
    };
    auto cd = read("CodeDirectory");
    if (!cd)
        return std::nullopt;
    DetachedBlobs blobs;
    blobs.codeDirectory = *cd;
    blobs.requirements = read("CodeRequirements").value_or(QByteArray());
    blobs.signature = read("CodeSignature").value_or(QByteArray());
    blobs.entitlements = read("CodeEntitlements").value_or(QByteArray());
    return blobs;
}

// A disk image is checked from the file, a bounded piece at a time, never
// read whole; nothing when the file is no disk image (the file stays open
// for the caller then).
std::optional<std::variant<Source, Verification>> loadDiskImage(fw::CheckedOpen& opened, const QString& path,
                                                                Source& source) {
    const uint64_t size = uint64_t(opened.size);
    auto image = parseDiskImageTrailer(size, readTrailer(opened.fd.get(), size));
    if (!image)
        return std::nullopt;
    const DiskImageLayout& layout = *image;
    if (!layout.signatureLength)
        return failure(Verdict::NotSigned, QStringLiteral("code object is not signed at all"));
    if (layout.signatureLength > uint64_t(kMaxDetachedBlob))
        return failure(Verdict::Invalid, kModified);
    QByteArray blob(qsizetype(layout.signatureLength), '\0');
    if (fw::readFully(opened.fd.get(), blob.data(), size_t(blob.size()), off_t(layout.signatureOffset)) != ssize_t(blob.size()))
        return failure(Verdict::Unreadable, QStringLiteral("the disk image could not be read"));
    auto sig = parseSuperBlob(blob);
    if (!sig)
        return failure(Verdict::Invalid, kModified);
    source.executable = path;
    Image signedImage;
    signedImage.file = std::make_shared<fw::UniqueFd>(std::move(opened.fd));
    signedImage.codeSize = qsizetype(layout.payloadSize);
    signedImage.signature = std::move(sig).value();
    signedImage.repSpecific = trailerForHash(layout.trailer);
    source.images.push_back(std::move(signedImage));
    source.location = QStringLiteral("embedded");
    source.format = QStringLiteral("disk image");
    return source;
}

// Reads [offset, offset + length) of the file into the same place of data,
// as far as both reach; false when the file could not be read that far.
bool readPart(int fd, QByteArray& data, uint64_t offset, uint64_t length) {
    const uint64_t size = uint64_t(data.size());
    if (offset >= size)
        return true;
    length = std::min(length, size - offset);
    return fw::readFully(fd, data.data() + offset, size_t(length), off_t(offset)) == ssize_t(length);
}

// A file's bytes where its signatures are concerned: the fat header, each
// image's header and load commands and its signature, each in its place;
// what lies between (the code) is never read, and its bytes are undefined.
// The parsers read nothing else, so they answer as over the whole file,
// and reading a nested item's facts costs a few pages, not the file.
std::optional<QByteArray> signatureParts(int fd, uint64_t size) {
    constexpr uint64_t kHead = 4096;
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    if (!readPart(fd, data, 0, kHead))
        return std::nullopt;
    if (!looksLikeMachO(data.left(8)))
        return data;
    std::vector<std::pair<uint64_t, uint64_t>> slices{{0, size}};
    if (size >= 8 && (readBE32(data.constData()) == kFatMagic || readBE32(data.constData()) == kFatMagic64)) {
        // Where the slices lie, as far as the header can say; the parser
        // checks every record again over what is read here.
        const bool wide = readBE32(data.constData()) == kFatMagic64;
        const uint64_t record = wide ? 32 : 20;
        const uint64_t count = std::min<uint64_t>(readBE32(data.constData() + 4), 44);
        if (!readPart(fd, data, 0, 8 + count * record))
            return std::nullopt;
        slices.clear();
        for (uint64_t i = 0; i < count && 8 + (i + 1) * record <= size; ++i) {
            const char* r = data.constData() + 8 + i * record;
            const uint64_t offset = wide ? readBE64(r + 8) : readBE32(r + 8);
            const uint64_t length = wide ? readBE64(r + 16) : readBE32(r + 12);
            if (offset < size)
                slices.emplace_back(offset, std::min(length, size - offset));
        }
    }
    for (const auto& [offset, length] : slices) {
        if (!readPart(fd, data, offset, std::min(length, kHead)))
            return std::nullopt;
        if (length < 28)
            continue;
        const uint32_t magic = qFromLittleEndian<uint32_t>(data.constData() + offset);
        if (magic != kMachMagic32 && magic != kMachMagic64)
            continue;
        const uint64_t commands = (magic == kMachMagic64 ? 32 : 28) + uint64_t(qFromLittleEndian<uint32_t>(data.constData() + offset + 20));
        if (!readPart(fd, data, offset, std::min(length, commands)))
            return std::nullopt;
        auto image = parseMachO(QByteArray::fromRawData(data.constData() + offset, qsizetype(length)));
        const MachOImage* m = image ? &*image : nullptr;
        if (m && m->codeSignatureCommand && !readPart(fd, data, offset + m->signatureOffset, m->signatureSize))
            return std::nullopt;
    }
    return data;
}

// The signatures of a file, with its code when code is set (to check its
// pages); without, an image's code bytes are undefined and only what the
// signature says may be read (CodeInfo), never checkImage.
std::variant<Source, Verification> loadFile(const QString& path, Source source, bool code = true) {
    // One open answers whether the file is a disk image and, for the facts
    // of a signature, reads its parts: a bundle's nested code is looked at
    // this way once per item.
    fw::CheckedOpen opened = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (opened.error)
        return failure(Verdict::Unreadable, opened.error->message);
    if (auto image = loadDiskImage(opened, path, source))
        return std::move(*image);
    fw::CheckedRead read;
    if (!code) {
        if (opened.size > kMaxCodeFile)
            return loadFile(path, std::move(source)); // refused there, with the reason
        auto parts = signatureParts(opened.fd.get(), uint64_t(opened.size));
        if (!parts)
            return failure(Verdict::Unreadable, QStringLiteral("the file could not be read"));
        read.data = std::move(*parts);
    } else {
        read = fw::readRegularFile(path, kMaxCodeFile, fw::FinalLink::Refuse);
    }
    if (read.error)
        return failure(Verdict::Unreadable, read.error->message);
    source.executable = path;
    if (looksLikeMachO(read.data.left(8))) {
        auto container = parseContainer(read.data);
        if (!container)
            return failure(Verdict::Unreadable, container.message());
        const MachOFile& file = *container;
        QStringList archs;
        for (const Slice& slice : file.slices) {
            const QByteArray bytes = code ? read.data.mid(qsizetype(slice.offset), qsizetype(slice.size))
                                          : QByteArray::fromRawData(read.data.constData() + slice.offset, qsizetype(slice.size));
            auto parsed = parseMachO(bytes);
            if (!parsed)
                return failure(Verdict::Unreadable, parsed.message());
            const MachOImage& m = *parsed;
            if (!m.codeSignatureCommand)
                return failure(Verdict::NotSigned, QStringLiteral("code object is not signed at all"));
            // A copy: bytes may be a view of data that ends with this call.
            const QByteArray region(bytes.constData() + m.signatureOffset, qsizetype(m.signatureSize));
            auto sig = parseSuperBlob(region);
            if (!sig)
                return failure(Verdict::Invalid, kModified);
            // What follows the SuperBlob in its space is padding, and stays zero.
            const qsizetype used = qsizetype(readBE32(region.constData() + 4));
            if (std::any_of(region.begin() + used, region.end(), [](char c) { return c != 0; }))
                return failure(Verdict::Invalid, kModified);
            Image image;
            if (code)
                image.code = bytes;
            image.codeSize = qsizetype(m.signatureOffset);
            image.signature = std::move(sig).value();
            image.architecture = architectureName(m.cpuType, m.cpuSubtype);
            archs << image.architecture;
            source.images.push_back(std::move(image));
        }
        source.location = QStringLiteral("embedded");
        source.format = file.fat ? QStringLiteral("Mach-O universal (%1)").arg(archs.join(QLatin1Char(' ')))
                                 : QStringLiteral("Mach-O thin (%1)").arg(archs.join(QString()));
        return source;
    }
    auto blobs = readDetached(path);
    if (!blobs)
        return failure(Verdict::NotSigned, QStringLiteral("code object is not signed at all"));
    auto sig = fromDetached(*blobs);
    if (!sig)
        return failure(Verdict::Invalid, kModified);
    source.images.push_back({code ? read.data : QByteArray(), -1, std::move(sig).value(), QString(),
                             std::nullopt});
    source.location = QStringLiteral("extended attributes");
    source.format = QStringLiteral("generic");
    return source;
}

std::variant<Source, Verification> loadSource(const QString& path, bool code = true) {
    Source source;
    const QFileInfo info(path);
    if (info.isSymLink())
        return failure(Verdict::Unreadable, QStringLiteral("is a symbolic link; its target is signed instead"));
    if (!info.exists())
        return failure(Verdict::Unreadable, QStringLiteral("No such file or directory"));
    if (!info.isDir())
        return loadFile(path, source, code);
    auto layout = bundleLayout(path);
    if (!layout)
        return failure(Verdict::Unreadable, layout.message());
    source.bundle = *layout;
    const QString sealPath = source.bundle->codeResourcesPath();
    if (QFileInfo(sealPath).exists() || QFileInfo(sealPath).isSymLink()) {
        const fw::CheckedRead seal = fw::readRegularFile(sealPath, kMaxSealFile, fw::FinalLink::Refuse);
        if (seal.error)
            return failure(Verdict::ResourcesInvalid, seal.error->message);
        source.codeResources = seal.data;
    }
    const QString kind = source.bundle->framework ? QStringLiteral("bundle") : QStringLiteral("app bundle");
    if (source.bundle->executable.isEmpty()) {
        auto blobs = readSignatureFolder(*source.bundle);
        if (!blobs)
            return failure(Verdict::NotSigned, QStringLiteral("code object is not signed at all"));
        auto sig = fromDetached(*blobs);
        if (!sig)
            return failure(Verdict::Invalid, kModified);
        source.images.push_back({QByteArray(), -1, std::move(sig).value(), QString(), std::nullopt});
        source.location = QStringLiteral("detached");
        source.format = QStringLiteral("bundle");
        return source;
    }
    auto loaded = loadFile(source.bundle->executable, source, code);
    if (auto* v = std::get_if<Verification>(&loaded))
        return *v;
    Source result = std::get<Source>(std::move(loaded));
    result.format = (result.bundle->framework ? QStringLiteral("bundle with ") : kind + QStringLiteral(" with ")) + result.format;
    return result;
}

// Every hash of one image against what it covers and what it is bound to.
std::optional<QString> checkImage(const Image& image, const Source& source) {
    const CodeDirectory& cd = image.signature.codeDirectory;
    const qsizetype covered = image.codeSize < 0 ? image.code.size() : image.codeSize;
    if (cd.codeLimit != uint64_t(covered))
        return kModified;
    if (image.file) {
        // The same pages, hashed again from the file, compared as a whole.
        CodeDirectory again;
        again.pageSizeLog2 = cd.pageSizeLog2;
        if (!cd.pageSizeLog2 || !again.hashCodeFrom(image.file->get(), cd.codeLimit) || again.code != cd.code)
            return kModified;
    } else {
        // The same, from the bytes in memory: one digest context for every
        // page, the hashes compared as a whole.
        CodeDirectory again;
        again.pageSizeLog2 = cd.pageSizeLog2;
        again.hashCode(image.code.constData(), cd.codeLimit);
        if (again.code != cd.code)
            return kModified;
    }
    auto bound = [&](int slot, const std::optional<QByteArray>& bytes) {
        if (!cd.hasSpecial(slot))
            return !bytes.has_value() || slot == kInfoPlistSlot || slot == kResourceDirSlot;
        return bytes.has_value() && sha256(*bytes) == cd.specialHash(slot);
    };
    if (!bound(kRequirementsSlot, image.signature.requirementsBlob) ||
        !bound(kEntitlementsSlot, image.signature.entitlementsBlob) ||
        !bound(kEntitlementsDerSlot, image.signature.entitlementsDerBlob))
        return kModified;
    if (cd.hasSpecial(kApplicationSlot))
        return kModified; // nothing of ours fills it; not checkable here
    if ((cd.hasSpecial(kRepSpecificSlot) || image.repSpecific) && !bound(kRepSpecificSlot, image.repSpecific))
        return kModified;
    std::optional<QByteArray> info;
    if (source.bundle && !source.bundle->infoPlist.isEmpty())
        info = source.bundle->infoPlist;
    if (cd.hasSpecial(kInfoPlistSlot) && !bound(kInfoPlistSlot, info))
        return QStringLiteral("invalid Info.plist (plist or signature have been modified)");
    if (source.bundle && info && !cd.hasSpecial(kInfoPlistSlot))
        return QStringLiteral("Info.plist not bound to the signature");
    if (cd.hasSpecial(kResourceDirSlot) && !bound(kResourceDirSlot, source.codeResources))
        return QStringLiteral("invalid resource directory (directory or signature have been modified)");
    if (source.bundle && !cd.hasSpecial(kResourceDirSlot))
        return QStringLiteral("code has no resources but signature indicates they must be present");
    return std::nullopt;
}

// firstCheck, when given, receives the check of the first image's CMS
// signature (when there is one), so that it is parsed and checked once.
CodeInfo infoOf(const Source& source, const QString& path, const IdentityStore& store, bool withChain = true,
                std::optional<CmsCheck>* firstCheck = nullptr) {
    const Image& first = source.images.front();
    CodeInfo info;
    info.path = path;
    info.executable = source.executable;
    info.format = source.format;
    info.location = source.location;
    info.codeDirectoryBlob = first.signature.codeDirectoryBlob;
    info.codeDirectory = first.signature.codeDirectory;
    info.cdHashFull = cdHash(info.codeDirectoryBlob);
    info.cms = first.signature.cms.value_or(QByteArray());
    info.requirementsBlob = first.signature.requirementsBlob.value_or(QByteArray());
    info.entitlements = first.signature.entitlements();
    if (source.bundle && !source.bundle->infoPlist.isEmpty())
        if (auto facts = readInfoPlist(source.bundle->infoPlist))
            info.infoPlistEntries = facts->entries;
    if (source.codeResources)
        if (auto seal = parseSeal(*source.codeResources); seal)
            info.seal = std::move(seal).value();
    if (withChain && !info.cms.isEmpty()) {
        const CmsCheck check = verifyCodeDirectorySignature(info.cms, info.codeDirectoryBlob);
        if (firstCheck)
            *firstCheck = check;
        if (!check.signer.isNull()) {
            const ChainResult chain = store.evaluate(check.signer, check.certificates);
            info.chain = chain.chain;
            info.chainTrusted = chain.trusted && check.valid;
            info.chainProblem = check.valid ? chain.problem : check.problem;
            info.chainExpired = !check.signer.validOn(QDateTime::currentDateTimeUtc());
            info.chainDamaged = chain.error == X509_V_ERR_CERT_SIGNATURE_FAILURE ||
                                chain.error == X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY ||
                                chain.error == X509_V_ERR_CERT_UNTRUSTED;
        } else {
            info.chainProblem = check.problem;
        }
        info.signingTime = check.signingTime;
    }
    return info;
}

} // namespace

QByteArray CodeInfo::designatedRequirementBlob() const {
    if (adhoc())
        return designatedRequirement(codeDirectory.identifier, std::nullopt, cdHashFull);
    return designatedOf(requirementsBlob).value_or(QByteArray());
}

std::variant<CodeInfo, Verification> readCode(const QString& path, const IdentityStore& store, bool withChain) {
    auto source = loadSource(path, false);
    if (auto* v = std::get_if<Verification>(&source))
        return *v;
    return infoOf(std::get<Source>(source), path, store, withChain);
}

bool hasSignature(const QString& path) {
    auto source = loadSource(path, false);
    auto* v = std::get_if<Verification>(&source);
    return !v || v->verdict == Verdict::Invalid;
}

bool isLinkerSigned(const QString& path) {
    auto source = loadSource(path, false);
    const auto* loaded = std::get_if<Source>(&source);
    return loaded && !loaded->images.empty() &&
           std::all_of(loaded->images.begin(), loaded->images.end(),
                       [](const Image& image) { return (image.signature.codeDirectory.flags & kFlagLinkerSigned) != 0; });
}

std::optional<NestedFacts> nestedFacts(const QString& path, const IdentityStore& store) {
    auto code = readCode(path, store, false);
    auto* info = std::get_if<CodeInfo>(&code);
    if (!info)
        return std::nullopt;
    return NestedFacts{info->cdHashFull.left(20), requirementText(info->designatedRequirementBlob())};
}

Verification verifyCode(const QString& path, const IdentityStore& store, int depth) {
    auto loaded = loadSource(path);
    if (auto* v = std::get_if<Verification>(&loaded))
        return *v;
    const Source& source = std::get<Source>(loaded);
    Verification result;
    std::optional<CmsCheck> firstCheck;
    result.info = infoOf(source, path, store, true, &firstCheck);
    const CodeInfo& info = *result.info;
    for (const Image& image : source.images) {
        if (auto why = checkImage(image, source)) {
            result.verdict = Verdict::Invalid;
            result.message = *why;
            if (source.images.size() > 1)
                result.details << QStringLiteral("In architecture: ") + image.architecture;
            return result;
        }
        const CodeDirectory& cd = image.signature.codeDirectory;
        const QByteArray cms = image.signature.cms.value_or(QByteArray());
        if (cd.flags & kFlagAdhoc) {
            if (!cms.isEmpty()) {
                result.verdict = Verdict::Invalid;
                result.message = kModified;
                return result;
            }
            continue;
        }
        // The first image's signature was checked for its facts already.
        const bool first = &image == &source.images.front() && firstCheck;
        const CmsCheck check = first ? *std::move(firstCheck) : verifyCodeDirectorySignature(cms, image.signature.codeDirectoryBlob);
        firstCheck.reset();
        if (!check.valid) {
            result.verdict = Verdict::Invalid;
            result.message = kModified;
            result.details << check.problem;
            return result;
        }
        // Every certificate the signature carries belongs to its chain.
        for (const Certificate& cert : check.certificates)
            if (std::find(info.chain.begin(), info.chain.end(), cert) == info.chain.end()) {
                result.verdict = Verdict::Invalid;
                result.message = kModified;
                result.details << QStringLiteral("the signature carries a certificate outside its chain");
                return result;
            }
    }
    if (!info.adhoc() && info.chainDamaged) {
        result.verdict = Verdict::Invalid;
        result.message = kModified;
        result.details << info.chainProblem;
        return result;
    }
    if (!info.adhoc() && info.chainExpired) {
        result.verdict = Verdict::Untrusted;
        result.message = QStringLiteral("CSSMERR_TP_CERT_EXPIRED");
        return result;
    }
    if (source.bundle) {
        if (!source.codeResources) {
            result.verdict = Verdict::ResourcesInvalid;
            result.message = QStringLiteral("code has no resources but signature indicates they must be present");
            return result;
        }
        auto expected = parseSeal(*source.codeResources);
        if (!expected) {
            result.verdict = Verdict::ResourcesInvalid;
            result.message = QStringLiteral("a sealed resource is missing or invalid");
            result.details << expected.message();
            return result;
        }
        const Seal& want = *expected;
        QStringList nestedProblems;
        // The outermost bundle verifies its nested code on worker threads
        // first; the walk below takes their verdicts in its own order. Deeper
        // levels run on the worker that reached them.
        std::map<QString, Verification> verified;
        QSet<QString> knownCode;
        if (depth == 0) {
            auto items = nestedCode(*source.bundle, want.rules, want.rules2);
            if (const auto* list = items ? &*items : nullptr; list && list->size() > 1) {
                std::vector<Verification> results(list->size());
                forEachParallel(
                    list->size(), [&](size_t i) { results[i] = verifyCode((*list)[i].path, store, depth + 1); },
                    Waits::Files);
                for (size_t i = 0; i < list->size(); ++i) {
                    verified[(*list)[i].path] = std::move(results[i]);
                    knownCode.insert((*list)[i].path);
                }
            }
        }
        NestedInfo nested = [&](const NestedItem& item) -> fw::Expected<NestedFacts> {
            if (depth >= kMaxNestingDepth)
                return fw::failure(QStringLiteral("%1: nested code too deep").arg(item.path));
            auto done = verified.find(item.path);
            const Verification inner = done != verified.end() ? std::move(done->second) : verifyCode(item.path, store, depth + 1);
            if (inner.verdict != Verdict::Valid) {
                nestedProblems << QStringLiteral("In subcomponent: ") + item.path;
                if (inner.verdict == Verdict::NotSigned)
                    return NestedFacts{}; // recorded as modified below
                return NestedFacts{};
            }
            return NestedFacts{inner.info->cdHashFull.left(20), QString()};
        };
        auto actual = computeSeal(*source.bundle, want.rules, want.rules2, nested, knownCode);
        if (!actual) {
            result.verdict = Verdict::ResourcesInvalid;
            result.message = QStringLiteral("a sealed resource is missing or invalid");
            result.details << actual.message();
            return result;
        }
        const QStringList lines = compareSeals(want, *actual, source.bundle->contentRoot);
        if (!lines.isEmpty() || !nestedProblems.isEmpty()) {
            result.verdict = Verdict::ResourcesInvalid;
            result.message = QStringLiteral("a sealed resource is missing or invalid");
            result.details = lines + nestedProblems;
            return result;
        }
    }
    result.verdict = Verdict::Valid;
    RequirementContext context;
    context.identifier = info.codeDirectory.identifier;
    context.cdHash = info.cdHashFull;
    context.chain = info.chain;
    context.anchorTrusted = info.chainTrusted;
    context.anchorProblem = info.chainProblem;
    const QByteArray designated = info.designatedRequirementBlob();
    result.satisfiesDesignated = !designated.isEmpty() && satisfies(designated, context);
    if (!result.satisfiesDesignated)
        result.designatedProblem = designated.isEmpty() ? QStringLiteral("the signature has no designated requirement")
                                                        : unsatisfiedReason(designated, context);
    return result;
}

} // namespace signing
