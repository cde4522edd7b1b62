/*
 * Hashes code page by page, compares the result and the signature's other bindings with what is
 * stored, and words the verdict. hashCodeFrom pulls code through a caller's fill function into a
 * PieceBuffer and passes whole pages to hashPages, which may spread them over the caller's
 * workers. pagesMatch and unboundReason judge independently of each other, and verifyLines turns
 * an outcome into output and an exit code. The define must precede the OpenSSL headers, because
 * the low-level SHA256 functions used here are marked deprecated.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "signing/CodeChecks.h"

#include "signing/SignatureReading.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace signing::reading {

namespace {
// Ends the process because hashPages returns nothing: carrying on would leave a slot that is not a
// hash but looks like one.
[[noreturn]] void digestFailed() {
    std::fputs("SHA-256 failed\n", stderr);
    std::abort();
}
} // namespace

PieceBuffer::PieceBuffer(size_t size) {
    thread_local std::unique_ptr<char[]> kept;
    thread_local bool keptInUse = false;
    // A second buffer alive on the same thread finds the kept one taken and allocates its own, so
    // the two do not overwrite each other.
    if (size <= kKeptPiece && !keptInUse) {
        if (!kept)
            kept.reset(new char[kKeptPiece]);
        keptInUse = true;
        // Points at this thread's flag, so the buffer must be destroyed on the thread that made
        // it, or the flag would be cleared under another thread's use.
        m_inUse = &keptInUse;
        m_data = kept.get();
    } else {
        m_own.reset(new char[std::max<size_t>(size, 1)]);
        m_data = m_own.get();
    }
}

PieceBuffer::~PieceBuffer() {
    if (m_inUse)
        *m_inUse = false;
}

// Each digest goes straight into its slot, with the digest's own functions
// and no context made per page: OpenSSL's one-shot calls look the
// algorithm up and make a context for every page, which costs as much as
// hashing it, and fetching it through the providers once costs a
// short-lived process more than hashing a small file.
void hashPages(const char* data, uint64_t size, uint64_t page, char* out, size_t first, const ForEach& parallel) {
    // Rounds up, so page must not be 0: 10000 bytes in pages of 4096 make 3, the last hashed over
    // its 1808 bytes without padding.
    const size_t pages = size_t((size + page - 1) / page);
    // Every run has its own context and writes only the slots of its own pages, so runs need no
    // lock between them.
    auto run = [&](size_t from, size_t to) {
        SHA256_CTX ctx;
        for (size_t i = from; i < to; ++i) {
            const uint64_t at = uint64_t(i) * page;
            if (!SHA256_Init(&ctx) || !SHA256_Update(&ctx, data + at, size_t(std::min(page, size - at))) ||
                !SHA256_Final(reinterpret_cast<unsigned char*>(out + (first + i) * kPageHashSize), &ctx))
                digestFailed();
        }
    };
    // Both size and page count must suffice: 4 MiB is 1024 pages of 4 KiB and is split into 4
    // runs, but only 256 pages of 16 KiB, which stay on this thread.
    if (!parallel || size < kParallelHashing || pages < 2 * kPagesPerRun) {
        run(0, pages);
        return;
    }
    const size_t runs = size_t((pages + kPagesPerRun - 1) / kPagesPerRun);
    parallel(runs, [&](size_t r) { run(r * kPagesPerRun, std::min(pages, (r + 1) * kPagesPerRun)); });
}

bool hashCodeFrom(const Fill& fill, uint64_t limit, uint8_t pageSizeLog2, std::string& code, const ForEach& parallel) {
    // Without a page size the whole code is one page: one digest takes
    // every piece.
    const uint64_t page = pageSizeLog2 ? uint64_t(1) << pageSizeLog2 : 0;
    // Sized in full beforehand because hashPages writes into slots by index. Empty code gets no
    // slot at all.
    code.assign((page ? size_t((limit + page - 1) / page) : (limit ? 1 : 0)) * kPageHashSize, '\0');
    const uint64_t most = limit >= kParallelHashing ? kReadPiece : kKeptPiece;
    // A piece is cut to whole pages but holds at least one: 64 KiB gives 16 pages of 4 KiB, while
    // a 128 KiB page makes most / page 0 and the page itself becomes the piece.
    const uint64_t piece = page ? std::max(page, most / page * page) : most;
    SHA256_CTX whole;
    if (!page && !SHA256_Init(&whole))
        digestFailed();
    // Not zeroed first: every byte is filled before it is hashed.
    const PieceBuffer buffer(size_t(std::min(piece, limit)));
    for (uint64_t at = 0; at < limit;) {
        const uint64_t want = std::min(piece, limit - at);
        // On failure `code` keeps the hashes so far with zeros after them, so it is usable only
        // when the result is true.
        if (!fill(buffer.data(), at, want))
            return false;
        if (page)
            hashPages(buffer.data(), want, page, code.data(), size_t(at / page), parallel);
        else if (!SHA256_Update(&whole, buffer.data(), size_t(want)))
            digestFailed();
        // Every piece but the last is whole pages, which keeps at / page exact on the next round.
        at += want;
    }
    if (!page && limit && !SHA256_Final(reinterpret_cast<unsigned char*>(code.data()), &whole))
        digestFailed();
    return true;
}

bool pagesMatch(uint64_t codeLimit, std::string_view storedCode, uint64_t codeSize,
                const std::function<bool(std::string& code)>& hashAgain) {
    // Compared first, so a wrong length is settled without reading the code again.
    if (codeLimit != codeSize)
        return false;
    std::string again;
    return hashAgain(again) && again == storedCode;
}

// The first check that fails decides the sentence, so reordering them changes what the user reads
// when several parts are altered.
std::optional<std::string> unboundReason(const Bindings& b) {
    // Slots count from 1 and the vector from 0. A slot beyond the vector, an empty one and one of
    // zeros all count as unset.
    auto has = [&](int slot) {
        if (slot < 1 || size_t(slot) > b.special.size())
            return false;
        const std::string_view hash = b.special[size_t(slot - 1)];
        return std::any_of(hash.begin(), hash.end(), [](char c) { return c != 0; });
    };
    constexpr int infoPlistSlot = 1, requirementsSlot = 2, resourceDirSlot = 3, applicationSlot = 4,
                  entitlementsSlot = 5, repSpecificSlot = 6, entitlementsDerSlot = 7;
    // A set slot needs its part present with the same hash. An unset one demands that the part be
    // absent, so entitlements no slot covers are refused; Info.plist and the resource seal are let
    // through here because the checks below word those cases themselves.
    auto bound = [&](int slot, const std::optional<std::string_view>& bytes) {
        if (!has(slot))
            return !bytes.has_value() || slot == infoPlistSlot || slot == resourceDirSlot;
        return bytes.has_value() && sha256(*bytes) == b.special[size_t(slot - 1)];
    };
    if (!bound(requirementsSlot, b.requirements) || !bound(entitlementsSlot, b.entitlements) ||
        !bound(entitlementsDerSlot, b.entitlementsDer))
        return kModifiedMessage;
    if (has(applicationSlot))
        return kModifiedMessage; // nothing of ours fills it; not checkable here
    if ((has(repSpecificSlot) || b.repSpecific) && !bound(repSpecificSlot, b.repSpecific))
        return kModifiedMessage;
    if (has(infoPlistSlot) && !bound(infoPlistSlot, b.infoPlist))
        return "invalid Info.plist (plist or signature have been modified)";
    if (b.bundle && b.infoPlist && !has(infoPlistSlot))
        return "Info.plist not bound to the signature";
    if (has(resourceDirSlot) && !bound(resourceDirSlot, b.codeResources))
        return "invalid resource directory (directory or signature have been modified)";
    // Holds for a bundle whether or not a seal file was found.
    if (b.bundle && !has(resourceDirSlot))
        return "code has no resources but signature indicates they must be present";
    return std::nullopt;
}

// Returns 1 for an invalid signature, 3 for valid code that misses its designated requirement and
// 0 otherwise. Failures are printed at any verbosity, the two confirmations only from 1 up, so a
// quiet success adds no lines.
int verifyLines(const std::string& path, const VerifyOutcome& outcome, int verbose, std::vector<std::string>& lines) {
    if (!outcome.valid) {
        lines.push_back(path + ": " + outcome.message);
        lines.insert(lines.end(), outcome.details.begin(), outcome.details.end());
        return 1;
    }
    if (verbose >= 1)
        lines.push_back(path + ": valid on disk");
    if (!outcome.satisfiesDesignated) {
        lines.push_back(path + ": does not satisfy its designated Requirement");
        if (!outcome.designatedProblem.empty())
            lines.push_back(path + ": " + outcome.designatedProblem);
        return 3;
    }
    if (verbose >= 1)
        lines.push_back(path + ": satisfies its Designated Requirement");
    return 0;
}

} // namespace signing::reading
