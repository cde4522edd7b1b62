// codesign's light module: what the front hands a call that shows or
// verifies (see codesign.cpp) before it loads the signing module, which
// brings Qt and costs a call several times a bare process start. It stands
// on the C++ library, the signature readers, libcrypto and the
// property-list library, and answers the calls whose answer those settle:
// code that carries no signature (a file, or an application bundle's main
// executable), a Mach-O file whose headers or signature the readers find
// wanting, and the display and the verification of a small signed file (a
// Mach-O file, or a data file signed in its extended attributes), ad hoc
// or by an identity whose chain the signature's certificates and the trust
// folder settle, with RSA keys and SHA-1 or SHA-2 digests. For any other
// path of the call (a chain the identities' files would complete, another
// kind of key, a CMS that OpenSSL refuses, a disk image, a signed bundle,
// a link, a name that is not UTF-8...) it answers nothing and prints
// nothing, and the signing module answers the whole call as it always has.
// The texts are the readers' and the shared display's, so what it prints is
// byte for byte what the module prints.
#include "CodesignCall.h"
#include "framework/Descriptors.h"
#include "signing/CmsReading.h"
#include "signing/CodeChecks.h"
#include "signing/RequirementReading.h"
#include "signing/SignatureReading.h"
#include "signing/SignatureTexts.h"
#include "signing/TrustReading.h"
#include "signing/UnsignedCode.h"

#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reading = signing::reading;
using commands::CodesignCall;
using commands::CodesignOperation;
using reading::bundleUnsigned;
using reading::modeOf;
using reading::namesItsFile;
using reading::Opened;
using reading::openRegular;

namespace {

// What the light road answers for one path: the exit code and what goes
// to each output, or nothing when the signing module is to answer.
struct Answer {
    int code = 1;
    std::string err, out;
};
using MaybeAnswer = std::optional<Answer>;

MaybeAnswer lineAnswer(const std::string& path, const std::string& message) {
    Answer answer;
    answer.err = path + ": " + message + "\n";
    return answer;
}

// The trust folder the signing module evaluates a signer's chain against
// first, when the platform setting names it; otherwise its place is the
// platform root's, which the module finds, and the call is the module's.
std::optional<std::string> trustFolder() {
    const char* set = std::getenv("CRATELOOM_TRUST_STORE");
    if (!set || !*set || !reading::wellFormedUtf8(set))
        return std::nullopt;
    return std::string(set);
}

// A file of the trust folder, read as the signing module's checked read
// reads it: a regular file (a final link followed), no larger than asked.
// Any failure is a problem of the store, which leaves the call to the
// module: its wording doesn't matter here.
std::optional<std::string> readCredential(const std::string& path, uint64_t maxBytes, std::string& problem) {
    const fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= maxBytes) {
        std::optional<std::string> bytes = reading::readAt(fd.get(), 0, uint64_t(st.st_size));
        if (bytes && bytes->size() == size_t(st.st_size))
            return bytes;
    }
    problem = path + ": not read";
    return std::nullopt;
}

int64_t nowMsecs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// OpenSSL as the signing module starts it: its built-in checks, not what
// the system's configuration would load (read before the first use). But
// without what a verification never uses and OpenSSL's first use would set
// up at a cost several times the checks': the legacy names of the ciphers
// and of the digests it doesn't check with (each library context copies
// them all), the error strings (a failure that would print them is the
// module's); and with only the algorithms an identity's signature is
// checked with (OpenSSL's default provider's own, listed by a provider of
// ours). Each decoding of a certificate looks its public key up among
// every decoder and key kind the library context offers, and builds their
// method tables the first time; with these few, both cost a fraction.
OSSL_PROVIDER* g_defaultProvider = nullptr;
const OSSL_ALGORITHM* narrowedAlgorithms(void*, int operation, int* noCache) {
    static std::map<int, std::vector<OSSL_ALGORITHM>> kept;
    *noCache = 0;
    if (auto found = kept.find(operation); found != kept.end())
        return found->second.data();
    auto named = [](const char* names, std::initializer_list<std::string_view> wanted) {
        const std::string_view all(names);
        return std::find(wanted.begin(), wanted.end(), all.substr(0, all.find(':'))) != wanted.end();
    };
    int unused = 0;
    std::vector<OSSL_ALGORITHM> out;
    for (const OSSL_ALGORITHM* a = OSSL_PROVIDER_query_operation(g_defaultProvider, operation, &unused);
         a && a->algorithm_names; ++a) {
        const std::string_view properties = a->property_definition ? a->property_definition : "";
        bool keep = false;
        switch (operation) {
        case OSSL_OP_DIGEST:
            keep = named(a->algorithm_names, {"SHA1", "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512"});
            break;
        case OSSL_OP_KEYMGMT:
        case OSSL_OP_SIGNATURE:
            keep = named(a->algorithm_names, {"RSA"});
            break;
        case OSSL_OP_DECODER: // a SubjectPublicKeyInfo's DER to an RSA key
            keep = named(a->algorithm_names, {"RSA", "DER"}) && properties.find("input=der") != properties.npos &&
                   properties.find("structure=SubjectPublicKeyInfo") != properties.npos;
            break;
        default:
            break;
        }
        if (keep)
            out.push_back(*a);
    }
    out.push_back(OSSL_ALGORITHM{nullptr, nullptr, nullptr, nullptr});
    return kept.emplace(operation, std::move(out)).first->second.data();
}
int narrowedProvider(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** context) {
    static const OSSL_DISPATCH table[] = {
        {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(narrowedAlgorithms)}, {0, nullptr}};
    *out = table;
    // The default provider's algorithms run with its own context, and what
    // they fetch for themselves comes from its library context.
    *context = OSSL_PROVIDER_get0_provider_ctx(g_defaultProvider);
    return 1;
}
bool openSslReady() {
    static const bool ready = [] {
        if (!OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                                     OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                                 nullptr))
            return false;
        for (const EVP_MD* digest : {EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()})
            if (!EVP_add_digest(digest))
                return false;
        g_defaultProvider = OSSL_PROVIDER_load(OSSL_LIB_CTX_get0_global_default(), "default");
        OSSL_LIB_CTX* narrowed = g_defaultProvider ? OSSL_LIB_CTX_new() : nullptr;
        if (!narrowed || !OSSL_PROVIDER_add_builtin(narrowed, "crateloom-verification", narrowedProvider) ||
            !OSSL_PROVIDER_load(narrowed, "crateloom-verification"))
            return false;
        // Every reading and check of this (the only OpenSSL) thread uses it.
        OSSL_LIB_CTX_set0_default(narrowed);
        return true;
    }();
    return ready;
}

// Whether the narrowed algorithms check a certificate as the signing
// module's would: its key decoded (an RSA key), its signature one of RSA
// with a digest they hold. Fewer algorithms can only fail a check the
// module passes, so a chain or store with any other certificate is the
// module's.
bool checkedAlike(const reading::Certificate& cert) {
    const EVP_PKEY* key = X509_get0_pubkey(cert.get());
    ERR_clear_error();
    int digest = NID_undef, scheme = NID_undef;
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
        !OBJ_find_sigid_algs(X509_get_signature_nid(cert.get()), &digest, &scheme) || scheme != NID_rsaEncryption)
        return false;
    return digest == NID_sha1 || digest == NID_sha224 || digest == NID_sha256 || digest == NID_sha384 ||
           digest == NID_sha512;
}

// A signature carries its signer and the chain above it: a few
// certificates. One that carries more is the module's to judge.
constexpr size_t kMostCarried = 16;

// The signer's chain as the signing module evaluates it, when the trust
// folder settles it: trusted by the folder alone (which the module answers
// as it stands), or failing where the identities' certificates could not
// have made it another (see TrustStore::settledWithoutPool). Nothing when
// the folder has any problem or the identities would be read.
std::optional<reading::ChainOutcome> settledChain(const reading::Certificate& signer,
                                                  const std::vector<reading::Certificate>& carried, int64_t now) {
    const std::optional<std::string> folder = trustFolder();
    if (!folder || carried.size() > kMostCarried)
        return std::nullopt;
    const reading::TrustStore trust = reading::TrustStore::ofFolder(*folder, readCredential);
    if (!trust.problems().empty() || !std::all_of(trust.anchors().begin(), trust.anchors().end(), checkedAlike) ||
        !checkedAlike(signer) || !std::all_of(carried.begin(), carried.end(), checkedAlike))
        return std::nullopt;
    std::vector<reading::Certificate> pool;
    for (const reading::Certificate& cert : carried)
        if (!cert.isNull() && std::find(pool.begin(), pool.end(), cert) == pool.end())
            pool.push_back(cert);
    reading::ChainOutcome chain = trust.evaluate(signer, pool, now / 1000);
    if (!chain.trusted && !trust.settledWithoutPool(chain, signer, pool, now / 1000))
        return std::nullopt;
    if (!std::all_of(chain.chain.begin(), chain.chain.end(), checkedAlike))
        return std::nullopt;
    return chain;
}

// What the first image's signature says of its signer, as the signing
// module gathers it before the checks.
struct Signer {
    std::optional<reading::CmsCheck> check;
    std::vector<reading::Certificate> chain; // leaf first
    bool trusted = false, expired = false, damaged = false;
    std::string problem;
};
std::optional<Signer> signerOf(const reading::EmbeddedSignature& first, int64_t now) {
    Signer signer;
    const std::string cms = first.cms.value_or(std::string());
    if (cms.empty())
        return signer;
    if (!openSslReady())
        return std::nullopt;
    signer.check = reading::verifyCodeDirectorySignature(cms, first.codeDirectoryBlob);
    const reading::CmsCheck& check = *signer.check;
    // OpenSSL's refusal may be the narrowed algorithms' (and it has no
    // strings to be told in here).
    if (check.libraryText)
        return std::nullopt;
    if (check.signer.isNull()) {
        signer.problem = check.problem;
        return signer;
    }
    const std::optional<reading::ChainOutcome> chain = settledChain(check.signer, check.certificates, now);
    if (!chain)
        return std::nullopt;
    signer.chain = chain->chain;
    signer.trusted = chain->trusted && check.valid;
    signer.problem = check.valid ? chain->problem : check.problem;
    signer.expired = !check.signer.validAt(now);
    signer.damaged = chain->error == X509_V_ERR_CERT_SIGNATURE_FAILURE ||
                     chain->error == X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY ||
                     chain->error == X509_V_ERR_CERT_UNTRUSTED;
    return signer;
}

// When a signature was made, as the signing module shows it: in local
// time, "28 Dec 2026 at 07:33:00". Nothing for a year it would write
// otherwise than in four digits.
std::optional<std::string> signedTimeText(int64_t secs) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t when = time_t(secs);
    struct tm local {};
    if (!::localtime_r(&when, &local) || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999 || local.tm_mon < 0 ||
        local.tm_mon > 11)
        return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %04d at %02d:%02d:%02d", local.tm_mday, kMonths[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(text);
}

// The display of a file's signature (the first, for a fat file), as the
// signing module shows it; nothing where the signer's chain it names is
// not settled by the signature and the trust folder, or a text is not UTF-8.
MaybeAnswer display(const std::string& path, const reading::EmbeddedSignature& signature, const std::string& format,
                    const std::string& location, const CodesignCall& o) {
    const reading::CodeDirectory& cd = signature.codeDirectory;
    const std::string cms = signature.cms.value_or(std::string());
    if (!reading::wellFormedUtf8(cd.identifier) || !reading::wellFormedUtf8(cd.teamIdentifier))
        return std::nullopt;
    // Only the second level of detail names the signer's chain.
    std::vector<std::string> authorities;
    std::optional<std::string> signedTime;
    if (o.verbose >= 2 && !cms.empty()) {
        const std::optional<Signer> signer = signerOf(signature, nowMsecs());
        if (!signer)
            return std::nullopt;
        for (const reading::Certificate& cert : signer->chain) {
            std::string name = cert.commonName();
            if (!reading::wellFormedUtf8(name) || name.rfind("\xef\xbb\xbf", 0) == 0)
                return std::nullopt;
            authorities.push_back(std::move(name));
        }
        if (signer->check && signer->check->signingTime) {
            signedTime = signedTimeText(*signer->check->signingTime);
            if (!signedTime)
                return std::nullopt;
        }
    }
    const std::string requirements = signature.requirementsBlob.value_or(std::string());
    reading::DisplayFacts facts;
    facts.executable = path;
    facts.identifier = cd.identifier;
    facts.format = format;
    facts.location = location;
    facts.version = cd.version;
    facts.flags = cd.flags;
    facts.codeDirectorySize = signature.codeDirectoryBlob.size();
    facts.codeSlots = cd.codeSlots();
    facts.specialSlots = cd.special.size();
    facts.cdHashFull = reading::sha256(signature.codeDirectoryBlob);
    facts.adhoc = (cd.flags & reading::kFlagAdhoc) != 0;
    facts.signatureSize = cms.size();
    facts.authorities = authorities;
    facts.signedTime = signedTime;
    facts.teamIdentifier = cd.teamIdentifier;
    facts.runtime = cd.runtime;
    facts.requirementCount = reading::requirementCount(requirements);
    facts.requirementsSize = requirements.size();
    Answer answer;
    answer.code = 0;
    for (const std::string& line : reading::displayLines(facts, o.verbose))
        answer.err += line + "\n";
    if (o.showRequirements) {
        const std::string designated = facts.adhoc ? reading::adhocDesignatedRequirement(facts.cdHashFull)
                                                   : reading::designatedOf(requirements).value_or(std::string());
        const std::string text = reading::requirementText(designated);
        if (!reading::wellFormedUtf8(text))
            return std::nullopt;
        answer.out += "designated => " + text + "\n";
    }
    if (o.entitlements && (*o.entitlements == "-" || *o.entitlements == ":-")) {
        if (const std::string stored = signature.entitlements(); !stored.empty())
            answer.out += reading::entitlementsXml(stored);
    }
    return answer;
}

// One signed image to verify: its signature, and the code it covers
// (codeSize bytes of the file from offset on).
struct ImageToCheck {
    const reading::EmbeddedSignature* signature = nullptr;
    std::string architecture;
    uint64_t offset = 0, codeSize = 0;
};

// The verification of a file's signed images, as the signing module
// answers it: each image's pages and bindings in turn, its CMS signature
// and the certificates it carries, then the signer's chain and the
// designated requirement of the first image. Nothing when an image covers
// code large enough for the module to hash on several threads or names
// itself in a text that is not UTF-8, or when the signer's chain is not
// settled by the signature's certificates and the trust folder.
MaybeAnswer verifyAnswer(const std::string& path, int fd, const std::vector<ImageToCheck>& images, const CodesignCall& o) {
    if (images.empty())
        return std::nullopt;
    for (const ImageToCheck& image : images) {
        const reading::CodeDirectory& cd = image.signature->codeDirectory;
        if (image.codeSize >= reading::kParallelHashing || !reading::wellFormedUtf8(cd.identifier))
            return std::nullopt;
    }
    const reading::EmbeddedSignature& first = *images.front().signature;
    const bool adhoc = (first.codeDirectory.flags & reading::kFlagAdhoc) != 0;
    const int64_t now = nowMsecs();
    std::optional<Signer> signer = signerOf(first, now);
    if (!signer)
        return std::nullopt;
    reading::VerifyOutcome outcome;
    outcome.valid = true;
    auto fail = [&](const std::string& message, std::optional<std::string> detail = std::nullopt) {
        outcome.valid = false;
        outcome.message = message;
        if (detail)
            outcome.details.push_back(*detail);
    };
    for (const ImageToCheck& image : images) {
        const reading::EmbeddedSignature& signature = *image.signature;
        const reading::CodeDirectory& cd = signature.codeDirectory;
        const bool pages = reading::pagesMatch(cd.codeLimit, cd.code, image.codeSize, [&](std::string& code) {
            auto fill = [&](char* into, uint64_t at, uint64_t length) {
                return fw::readFully(fd, into, size_t(length), off_t(image.offset + at)) == ssize_t(length);
            };
            return reading::hashCodeFrom(fill, cd.codeLimit, cd.pageSizeLog2, code, nullptr);
        });
        reading::Bindings bindings;
        for (const std::string& hash : cd.special)
            bindings.special.push_back(hash);
        bindings.requirements = signature.requirementsBlob;
        bindings.entitlements = signature.entitlementsBlob;
        bindings.entitlementsDer = signature.entitlementsDerBlob;
        const std::optional<std::string> unbound =
            pages ? reading::unboundReason(bindings) : std::optional<std::string>(reading::kModifiedMessage);
        if (unbound) {
            fail(*unbound, images.size() > 1 ? std::optional<std::string>("In architecture: " + image.architecture)
                                             : std::nullopt);
            break;
        }
        const std::string cms = signature.cms.value_or(std::string());
        if (cd.flags & reading::kFlagAdhoc) {
            if (!cms.empty()) {
                fail(reading::kModifiedMessage);
                break;
            }
            continue;
        }
        // The first image's signature was checked for its signer already.
        const bool firstImage = &image == &images.front() && signer->check;
        const reading::CmsCheck check =
            firstImage ? *std::move(signer->check) : reading::verifyCodeDirectorySignature(cms, signature.codeDirectoryBlob);
        signer->check.reset();
        // As for the first image's (see signerOf).
        if (check.libraryText)
            return std::nullopt;
        if (!check.valid) {
            fail(reading::kModifiedMessage, check.problem);
            break;
        }
        // Every certificate the signature carries belongs to its chain.
        const bool outside = std::any_of(check.certificates.begin(), check.certificates.end(), [&](const reading::Certificate& c) {
            return std::find(signer->chain.begin(), signer->chain.end(), c) == signer->chain.end();
        });
        if (outside) {
            fail(reading::kModifiedMessage, std::string("the signature carries a certificate outside its chain"));
            break;
        }
    }
    if (outcome.valid && !adhoc && signer->damaged)
        fail(reading::kModifiedMessage, signer->problem);
    else if (outcome.valid && !adhoc && signer->expired)
        fail("CSSMERR_TP_CERT_EXPIRED");
    if (outcome.valid) {
        std::vector<reading::ChainCertificate> certificates(signer->chain.begin(), signer->chain.end());
        reading::RequirementFacts facts;
        facts.identifier = first.codeDirectory.identifier;
        facts.cdHash = reading::sha256(first.codeDirectoryBlob);
        facts.anchorTrusted = signer->trusted;
        for (const reading::ChainCertificate& cert : certificates)
            facts.chain.push_back(&cert);
        const std::string designated = adhoc ? reading::adhocDesignatedRequirement(facts.cdHash)
                                             : reading::designatedOf(first.requirementsBlob.value_or(std::string()))
                                                   .value_or(std::string());
        outcome.satisfiesDesignated = !designated.empty() && reading::satisfiesRequirement(designated, facts);
        if (!outcome.satisfiesDesignated)
            outcome.designatedProblem = designated.empty() ? std::string("the signature has no designated requirement")
                                                           : reading::unsatisfiedReason(designated, facts, signer->problem);
    }
    Answer answer;
    std::vector<std::string> lines;
    answer.code = reading::verifyLines(path, outcome, o.verbose, lines);
    for (const std::string& line : lines)
        answer.err += line + "\n";
    return answer;
}

// The answer for a regular file, where the signing module's would be the
// same: unsigned code, a Mach-O file the readers find wanting, and the
// display of a Mach-O file's signature or of a data file's (in its extended
// attributes). Not a disk image, whose trailer the module reads first.
MaybeAnswer fileAnswer(const std::string& path, const CodesignCall& o) {
    std::optional<Opened> opened = openRegular(path);
    if (!opened)
        return std::nullopt;
    const int fd = opened->fd.get();
    const uint64_t size = opened->size;
    if (size >= uint64_t(reading::kKolySize)) {
        const std::optional<std::string> trailer = reading::readAt(fd, size - reading::kKolySize, reading::kKolySize);
        if (!trailer || trailer->size() != size_t(reading::kKolySize) || reading::isDiskImageTrailer(trailer->data()))
            return std::nullopt;
    }
    const std::optional<std::string> first = reading::readAt(fd, 0, 8);
    if (!first)
        return std::nullopt;
    if (!reading::looksLikeMachO(*first)) {
        const std::optional<reading::DetachedParts> parts = reading::readDetachedParts(path.c_str());
        if (!parts)
            return lineAnswer(path, reading::kNotSignedMessage);
        std::string why;
        const std::optional<reading::EmbeddedSignature> signature = reading::fromDetachedParts(*parts, why);
        if (!signature)
            return lineAnswer(path, reading::kModifiedMessage);
        if (o.operation == CodesignOperation::Display)
            return display(path, *signature, "generic", "extended attributes", o);
        return verifyAnswer(path, fd, {ImageToCheck{&*signature, std::string(), 0, size}}, o);
    }
    const reading::MachOSignatures found = reading::readMachOSignatures(fd, size);
    if (found.failure != reading::Verdict::Valid)
        return lineAnswer(path, found.message);
    if (o.operation == CodesignOperation::Display)
        return display(path, found.images.front().signature, found.format(), "embedded", o);
    std::vector<ImageToCheck> images;
    for (const reading::SignedImage& image : found.images)
        images.push_back({&image.signature, image.architecture, image.offset, image.codeSize});
    return verifyAnswer(path, fd, images, o);
}

MaybeAnswer answerFor(const std::string& path, const CodesignCall& o) {
    if (path.empty() || !reading::wellFormedUtf8(path) || !namesItsFile(path))
        return std::nullopt;
    bool failed = false;
    const mode_t mode = modeOf(path, failed);
    if (S_ISREG(mode))
        return fileAnswer(path, o);
    if (S_ISDIR(mode) && bundleUnsigned(path))
        return lineAnswer(path, reading::kNotSignedMessage);
    return std::nullopt;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int CRATELOOM_CODESIGN_LIGHT_ENTRY(const CodesignCall& o) noexcept {
    try {
        if ((o.operation != CodesignOperation::Display && o.operation != CodesignOperation::Verify) || o.deep)
            return commands::kCodesignNotAnswered;
        // The whole call or nothing: the module would answer the other paths.
        std::vector<Answer> answers;
        for (const std::string& path : o.paths) {
            MaybeAnswer answer = answerFor(path, o);
            if (!answer)
                return commands::kCodesignNotAnswered;
            answers.push_back(std::move(*answer));
        }
        int worst = 0;
        for (const Answer& answer : answers) {
            std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
            std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
            worst = std::max(worst, answer.code);
        }
        std::fflush(stdout);
        return worst;
    } catch (...) {
        return commands::kCodesignNotAnswered;
    }
}
