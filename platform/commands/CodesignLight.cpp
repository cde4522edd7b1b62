// codesign's light module: what the front hands a call that shows or
// verifies (see codesign.cpp) before it loads the signing module, which
// brings Qt and costs a call several times a bare process start. It stands
// on the C++ library, the signature readers, libcrypto's digest and the
// property-list library, and answers the calls whose answer those settle:
// code that carries no signature (a file, or an application bundle's main
// executable), a Mach-O file whose headers or signature the readers find
// wanting, the display of a file's signature that needs no signer's chain,
// and the verification of a small ad-hoc signed file (a Mach-O file, or a
// data file signed in its extended attributes). For any other path of the
// call (a signer's chain to evaluate, a disk image, a signed bundle, a
// link, a name that is not UTF-8...) it
// answers nothing and prints nothing, and the signing module answers the
// whole call as it always has. The texts are the readers' and the shared
// display's, so what it prints is byte for byte what the module prints.
#include "CodesignCall.h"
#include "framework/Descriptors.h"
#include "signing/CodeChecks.h"
#include "signing/RequirementReading.h"
#include "signing/SignatureReading.h"
#include "signing/SignatureTexts.h"
#include "signing/UnsignedCode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

// The display of a file's signature (the first, for a fat file), as the
// signing module shows it; nothing where that needs the signer's chain or
// a text is not UTF-8.
MaybeAnswer display(const std::string& path, const reading::EmbeddedSignature& signature, const std::string& format,
                    const std::string& location, const CodesignCall& o) {
    const reading::CodeDirectory& cd = signature.codeDirectory;
    const std::string cms = signature.cms.value_or(std::string());
    if ((o.verbose >= 2 && !cms.empty()) || !reading::wellFormedUtf8(cd.identifier) ||
        !reading::wellFormedUtf8(cd.teamIdentifier))
        return std::nullopt;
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

// The verification of a file's ad-hoc signed images, as the signing module
// answers it: each image's pages and bindings in turn, then the designated
// requirement their first image's CDHash pins. Nothing when an image is
// signed by an identity (its chain is the module's to judge), covers code
// large enough for the module to hash on several threads, or names itself
// in a text that is not UTF-8.
MaybeAnswer verifyAnswer(const std::string& path, int fd, const std::vector<ImageToCheck>& images, const CodesignCall& o) {
    if (images.empty())
        return std::nullopt;
    for (const ImageToCheck& image : images) {
        const reading::CodeDirectory& cd = image.signature->codeDirectory;
        if (!(cd.flags & reading::kFlagAdhoc) || image.codeSize >= reading::kParallelHashing ||
            !reading::wellFormedUtf8(cd.identifier))
            return std::nullopt;
    }
    reading::VerifyOutcome outcome;
    outcome.valid = true;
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
            outcome.valid = false;
            outcome.message = *unbound;
            if (images.size() > 1)
                outcome.details.push_back("In architecture: " + image.architecture);
            break;
        }
        if (!signature.cms.value_or(std::string()).empty()) {
            outcome.valid = false;
            outcome.message = reading::kModifiedMessage;
            break;
        }
    }
    if (outcome.valid) {
        const reading::EmbeddedSignature& first = *images.front().signature;
        reading::RequirementFacts facts;
        facts.identifier = first.codeDirectory.identifier;
        facts.cdHash = reading::sha256(first.codeDirectoryBlob);
        outcome.satisfiesDesignated =
            reading::satisfiesRequirement(reading::adhocDesignatedRequirement(facts.cdHash), facts);
        // Why not is the module's to explain.
        if (!outcome.satisfiesDesignated)
            return std::nullopt;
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
