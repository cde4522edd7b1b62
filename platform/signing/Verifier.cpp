#include <memory>
#include <unistd.h>

#include "signing/Verifier.h"
#include "signing/ByteViews.h"

#include "framework/SafeFiles.h"
#include "signing/Cms.h"
#include "signing/CodeChecks.h"
#include "signing/CodeSigner.h"
#include "signing/DiskImage.h"
#include "signing/MachO.h"
#include "framework/Parallel.h"
#include "signing/Requirements.h"
#include "signing/SignatureReading.h"

#include <QFileInfo>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

namespace signing {

namespace {

constexpr qint64 kMaxSealFile = 64 << 20;
constexpr qint64 kMaxDetachedBlob = 16 << 20;
constexpr int kMaxNestingDepth = 16;

const QString kModified = QString::fromLatin1(reading::kModifiedMessage);
const QString kNotSigned = QString::fromLatin1(reading::kNotSignedMessage);

// One signed image and where the code it covers lies: in the file, from
// offset on, read a bounded piece at a time when its pages are checked;
// without a file, the code is empty (a bundle signed in _CodeSignature).
struct Image {
    EmbeddedSignature signature;
    QString architecture;
    std::optional<QByteArray> repSpecific; // a disk image's trailer, as hashed
    std::shared_ptr<fw::UniqueFd> file = {};
    uint64_t offset = 0;
    uint64_t codeSize = 0;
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
    reading::DetachedParts parts;
    parts.codeDirectory = blobs.codeDirectory.toStdString();
    parts.requirements = blobs.requirements.toStdString();
    parts.signature = blobs.signature.toStdString();
    parts.entitlements = blobs.entitlements.toStdString();
    parts.entitlementsDer = blobs.entitlementsDer.toStdString();
    std::string why;
    const std::optional<reading::EmbeddedSignature> sig = reading::fromDetachedParts(parts, why);
    if (!sig)
        return fw::failure(QString::fromStdString(why));
    return EmbeddedSignature::from(*sig);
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
    blobs.entitlementsDer = read("CodeEntitlementDER").value_or(QByteArray());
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
        return failure(Verdict::NotSigned, kNotSigned);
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
    signedImage.codeSize = layout.payloadSize;
    signedImage.signature = std::move(sig).value();
    signedImage.repSpecific = trailerForHash(layout.trailer);
    source.images.push_back(std::move(signedImage));
    source.location = QStringLiteral("embedded");
    source.format = QStringLiteral("disk image");
    return source;
}

// The signatures of a file. Only what they need is read: the fat header,
// each image's header and load commands and its signature; the code stays
// in the file, whose pages checkPages reads a bounded piece at a time. So a
// nested item's facts cost a few pages, and checking any file a few
// megabytes at most.
std::variant<Source, Verification> loadFile(const QString& path, Source source) {
    fw::CheckedOpen opened = fw::openRegularFile(path, fw::FinalLink::Refuse);
    if (opened.error)
        return failure(Verdict::Unreadable, opened.error->message);
    if (auto image = loadDiskImage(opened, path, source))
        return std::move(*image);
    const uint64_t size = uint64_t(opened.size);
    const int fd = opened.fd.get();
    const auto file = std::make_shared<fw::UniqueFd>(std::move(opened.fd));
    const QString unreadable = QStringLiteral("the file could not be read");
    const std::optional<QByteArray> first = readFileAt(fd, 0, 8);
    if (!first)
        return failure(Verdict::Unreadable, unreadable);
    source.executable = path;
    if (looksLikeMachO(*first)) {
        reading::MachOSignatures found = reading::readMachOSignatures(fd, size);
        if (found.failure != Verdict::Valid)
            return failure(found.failure, QString::fromStdString(found.message));
        for (const reading::SignedImage& signedImage : found.images) {
            Image image;
            image.file = file;
            image.offset = signedImage.offset;
            image.codeSize = signedImage.codeSize;
            image.signature = EmbeddedSignature::from(signedImage.signature);
            image.architecture = QString::fromStdString(signedImage.architecture);
            source.images.push_back(std::move(image));
        }
        source.location = QStringLiteral("embedded");
        source.format = QString::fromStdString(found.format());
        return source;
    }
    auto blobs = readDetached(path);
    if (!blobs)
        return failure(Verdict::NotSigned, kNotSigned);
    auto sig = fromDetached(*blobs);
    if (!sig)
        return failure(Verdict::Invalid, kModified);
    Image image;
    image.file = file;
    image.codeSize = size;
    image.signature = std::move(sig).value();
    source.images.push_back(std::move(image));
    source.location = QStringLiteral("extended attributes");
    source.format = QStringLiteral("generic");
    return source;
}

std::variant<Source, Verification> loadSource(const QString& path) {
    Source source;
    const QFileInfo info(path);
    if (info.isSymLink())
        return failure(Verdict::Unreadable, QStringLiteral("is a symbolic link; its target is signed instead"));
    if (!info.exists())
        return failure(Verdict::Unreadable, QStringLiteral("No such file or directory"));
    if (!info.isDir())
        return loadFile(path, source);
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
            return failure(Verdict::NotSigned, kNotSigned);
        auto sig = fromDetached(*blobs);
        if (!sig)
            return failure(Verdict::Invalid, kModified);
        Image image;
        image.signature = std::move(sig).value();
        source.images.push_back(std::move(image));
        source.location = QStringLiteral("detached");
        source.format = QStringLiteral("bundle");
        return source;
    }
    auto loaded = loadFile(source.bundle->executable, source);
    if (auto* v = std::get_if<Verification>(&loaded))
        return *v;
    Source result = std::get<Source>(std::move(loaded));
    result.format = (result.bundle->framework ? QStringLiteral("bundle with ") : kind + QStringLiteral(" with ")) + result.format;
    return result;
}

// The hashes of one image's code pages against what they cover: the same
// pages hashed again from the file, compared as a whole.
fw::Expected<void> checkPages(const Image& image) {
    const CodeDirectory& cd = image.signature.codeDirectory;
    const bool match = reading::pagesMatch(cd.codeLimit, view(cd.code.bytes()), image.codeSize, [&](std::string& code) {
        CodeDirectory again;
        again.pageSizeLog2 = cd.pageSizeLog2;
        if (!image.file)
            again.hashCode(nullptr, 0); // no code, no pages
        else if (!again.hashCodeFrom(image.file->get(), cd.codeLimit, image.offset))
            return false;
        code = again.code.bytes().toStdString();
        return true;
    });
    if (!match)
        return fw::failure(kModified);
    return {};
}

// Every other hash of one image: what its signature is bound to beside the
// code.
fw::Expected<void> checkBindings(const Image& image, const Source& source) {
    const CodeDirectory& cd = image.signature.codeDirectory;
    reading::Bindings bindings;
    for (const QByteArray& hash : cd.special)
        bindings.special.push_back(view(hash));
    bindings.requirements = view(image.signature.requirementsBlob);
    bindings.entitlements = view(image.signature.entitlementsBlob);
    bindings.entitlementsDer = view(image.signature.entitlementsDerBlob);
    bindings.repSpecific = view(image.repSpecific);
    bindings.bundle = source.bundle.has_value();
    if (source.bundle && !source.bundle->infoPlist.isEmpty())
        bindings.infoPlist = view(source.bundle->infoPlist);
    bindings.codeResources = view(source.codeResources);
    if (const std::optional<std::string> why = reading::unboundReason(bindings))
        return fw::failure(QString::fromStdString(*why));
    return {};
}

// The order in which the workers take a walk's items (nested code first,
// then its files, as one list): nested bundles first, then the rest by size,
// largest first. A large item taken last would keep one worker busy
// while the others have nothing left; a bundle's size is not known before
// it is checked, and it holds code and files of its own.
std::vector<size_t> longestFirst(const SealWalk& walk) {
    const size_t count = walk.nested.size();
    std::vector<size_t> order(count + walk.files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto weight = [&](size_t i) {
        if (i >= count)
            return walk.files[i - count].size;
        return walk.nested[i].bundle ? std::numeric_limits<qint64>::max() : walk.nested[i].size;
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight(a) > weight(b); });
    return order;
}

// What the walk of a bundle's seal found, and the checks of it.
struct Contents {
    SealWalk walk;
    bool tooDeep = false;
    bool checked = false;                            // the walk went through and the depth allows
    std::vector<Verification> inner;                 // the nested code's, when checked
    std::vector<fw::Expected<FileDigests>> digests;  // the files', when checked
};

// One walk finds the nested code and the files to hash. The outermost
// bundle checks the one and hashes the other side by side on worker
// threads; deeper levels check their nested code in turn on the worker that
// reached them. Only what "files2" records is compared, so the files get
// their SHA-256 alone.
Contents checkContents(const Source& source, const Seal& want, const StoreSource& store, int depth) {
    Contents c;
    // The outermost walk is not on a worker: its folders may go to them.
    c.walk = walkSeal(*source.bundle, want.rules, want.rules2, {}, nullptr, depth == 0 ? WalkThreads::Workers : WalkThreads::One);
    const size_t count = c.walk.nested.size();
    c.tooDeep = depth >= kMaxNestingDepth;
    c.checked = !c.walk.stopped && !c.tooDeep;
    if (!c.checked)
        return c;
    c.inner.resize(count);
    if (depth == 0) {
        c.digests.assign(c.walk.files.size(), fw::failure(QString()));
        const std::vector<size_t> order = longestFirst(c.walk);
        fw::forEachParallel(order.size(), [&](size_t k) {
            const size_t i = order[k];
            if (i < count)
                c.inner[i] = verifyCode(c.walk.nested[i].path, store, depth + 1);
            else
                c.digests[i - count] = fileDigests(c.walk.files[i - count], FileHashes::Sha256Only);
        }, fw::Waits::Files);
    } else {
        for (size_t i = 0; i < count; ++i)
            c.inner[i] = verifyCode(c.walk.nested[i].path, store, depth + 1);
        c.digests = hashFiles(c.walk, FileHashes::Sha256Only);
    }
    return c;
}

// The pages of a bundle's own images, hashed on a thread of its own (whose
// pieces go to workers of their own) while the caller reads the signature,
// the seal and the bundle's folders on one thread: that code is often the
// largest of the bundle, and the processors would otherwise wait for those
// readings. Without a thread the pages are hashed when asked for.
class PagesAside {
public:
    explicit PagesAside(const std::vector<Image>& images) : m_images(images), m_results(images.size(), fw::failure(QString())) {
        try {
            m_thread = std::thread([this] {
                for (size_t i = 0; i < m_images.size(); ++i)
                    m_results[i] = checkPages(m_images[i]);
            });
        } catch (const std::system_error&) {
            m_inline = true;
        }
    }
    PagesAside(const PagesAside&) = delete;
    PagesAside& operator=(const PagesAside&) = delete;
    ~PagesAside() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // The check of image i's pages.
    fw::Expected<void> result(size_t i) {
        if (m_thread.joinable())
            m_thread.join();
        return m_inline ? checkPages(m_images[i]) : m_results[i];
    }

private:
    const std::vector<Image>& m_images;
    std::vector<fw::Expected<void>> m_results;
    bool m_inline = false;
    std::thread m_thread;
};

// firstCheck, when given, receives the check of the first image's CMS
// signature (when there is one), so that it is parsed and checked once.
CodeInfo infoOf(const Source& source, const QString& path, const StoreSource& store, bool withChain = true,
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

std::variant<CodeInfo, Verification> readCode(const QString& path, const StoreSource& store, bool withChain) {
    auto source = loadSource(path);
    if (auto* v = std::get_if<Verification>(&source))
        return *v;
    return infoOf(std::get<Source>(source), path, store, withChain);
}

bool hasSignature(const QString& path) {
    auto source = loadSource(path);
    auto* v = std::get_if<Verification>(&source);
    return !v || v->verdict == Verdict::Invalid;
}

bool isLinkerSigned(const QString& path) {
    auto source = loadSource(path);
    const auto* loaded = std::get_if<Source>(&source);
    return loaded && !loaded->images.empty() &&
           std::all_of(loaded->images.begin(), loaded->images.end(),
                       [](const Image& image) { return (image.signature.codeDirectory.flags & kFlagLinkerSigned) != 0; });
}

std::optional<NestedFacts> nestedFacts(const QString& path, const StoreSource& store) {
    auto code = readCode(path, store, false);
    auto* info = std::get_if<CodeInfo>(&code);
    if (!info)
        return std::nullopt;
    return NestedFacts{info->cdHashFull.left(20), requirementText(info->designatedRequirementBlob())};
}

Verification verifyCode(const QString& path, const StoreSource& store, int depth) {
    auto loaded = loadSource(path);
    if (auto* v = std::get_if<Verification>(&loaded))
        return *v;
    Source& source = std::get<Source>(loaded);
    std::optional<PagesAside> aside;
    if (depth == 0 && source.bundle)
        aside.emplace(source.images);
    Verification result;
    std::optional<CmsCheck> firstCheck;
    result.info = infoOf(source, path, store, true, &firstCheck);
    const CodeInfo& info = *result.info;
    // What the images are bound to is checked before the seal's bytes are
    // let go for the walk.
    std::vector<fw::Expected<void>> bindings;
    for (const Image& image : source.images)
        bindings.push_back(checkBindings(image, source));
    // The outermost bundle's contents are checked while its images' pages
    // are hashed, before their answer is looked at: the answer is reached in
    // the same order as where each is checked in turn.
    std::optional<Contents> contents;
    if (aside && source.codeResources && info.seal) {
        source.codeResources = QByteArray();
        contents = checkContents(source, *info.seal, store, depth);
    }
    for (const Image& image : source.images) {
        const size_t index = size_t(&image - source.images.data());
        fw::Expected<void> checked = aside ? aside->result(index) : checkPages(image);
        if (checked)
            checked = bindings[index];
        if (!checked) {
            result.verdict = Verdict::Invalid;
            result.message = checked.message();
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
        // The seal was read for the facts already, unless it is malformed.
        if (!info.seal) {
            result.verdict = Verdict::ResourcesInvalid;
            result.message = QStringLiteral("a sealed resource is missing or invalid");
            result.details << parseSeal(*source.codeResources).message();
            return result;
        }
        const Seal& want = *info.seal;
        // The seal's bytes are checked against the signature and read: the
        // walk and the hashing need them no more.
        if (!contents) {
            source.codeResources = QByteArray();
            contents = checkContents(source, want, store, depth);
        }
        const SealWalk& walk = contents->walk;
        const size_t count = walk.nested.size();
        const bool tooDeep = contents->tooDeep;
        const bool check = contents->checked;
        const std::vector<Verification>& inner = contents->inner;
        const std::vector<fw::Expected<FileDigests>>& digests = contents->digests;
        // Nested code that fails its own check is sealed as found wanting:
        // the comparison below tells it modified, beside its own reason.
        QStringList nestedProblems;
        std::vector<fw::Expected<NestedFacts>> facts;
        for (size_t i = 0; i < count; ++i) {
            if (tooDeep) {
                facts.push_back(fw::failure(QStringLiteral("%1: nested code too deep").arg(walk.nested[i].path)));
                break;
            }
            if (!check) {
                facts.push_back(NestedFacts{}); // not looked at: the walk's own failure is the answer
            } else if (inner[i].verdict != Verdict::Valid) {
                nestedProblems << QStringLiteral("In subcomponent: ") + walk.nested[i].path;
                facts.push_back(NestedFacts{});
            } else {
                facts.push_back(NestedFacts{inner[i].info->cdHashFull.left(20), QString()});
            }
        }
        auto compared = compareWalk(want, walk, facts, digests, source.bundle->contentRoot);
        if (!compared) {
            result.verdict = Verdict::ResourcesInvalid;
            result.message = QStringLiteral("a sealed resource is missing or invalid");
            result.details << compared.message();
            return result;
        }
        const QStringList& lines = *compared;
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
