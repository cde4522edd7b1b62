#pragma once
// The checks of a signed image's code on the C++ library alone: its pages
// hashed again and compared, what its signature is bound to beside them,
// and the sentences a verification prints. The signing library checks
// every image through these (its large files' pages on workers of its own),
// and codesign's light road checks one small file with them without Qt.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signing::reading {

// What code and resources are read into to be hashed. Pieces up to
// kKeptPiece go into a buffer each thread keeps for its next file: a fresh
// one per file costs a page fault for every page and calls that take the
// process's address-space lock, which every thread of a deep signing or
// verification then queues for. Files that are hashed on one thread are
// read in such pieces, which stay in the processor's cache from the read
// to the hash and to the write of a signed copy: with pieces of 256 KiB
// the kernel's copy into the buffer alone took three times as long (a
// core's cache holds the piece and the page cache it comes from only when
// both are small).
inline constexpr size_t kKeptPiece = size_t(64) << 10;

class PieceBuffer {
public:
    explicit PieceBuffer(size_t size);
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;
    ~PieceBuffer();
    char* data() const { return m_data; }

private:
    std::unique_ptr<char[]> m_own;
    bool* m_inUse = nullptr;
    char* m_data = nullptr;
};

// Above this many bytes the pages are hashed on several threads, in runs of
// kPagesPerRun pages each.
inline constexpr uint64_t kParallelHashing = uint64_t(4) << 20;
inline constexpr uint64_t kPagesPerRun = 256;
// What code hashed on several threads is read in, a piece at a time.
inline constexpr uint64_t kReadPiece = uint64_t(8) << 20;
inline constexpr size_t kPageHashSize = 32;

// Runs work(0) .. work(count - 1), on several threads when the caller has
// workers; an empty one runs them in turn.
using ForEach = std::function<void(size_t count, const std::function<void(size_t)>& work)>;

// Hashes the pages of data[0, size) (their first at index first of out,
// kPageHashSize bytes each), data being the part of the code that starts
// at a page boundary.
void hashPages(const char* data, uint64_t size, uint64_t page, char* out, size_t first, const ForEach& parallel);
// The page hashes of code that fill(into, at, length) puts into a buffer
// piece by piece (at and length whole pages but for the last), end to end
// in `code`; pageSizeLog2 0 makes the whole code one page. False when a
// fill fails.
using Fill = std::function<bool(char* into, uint64_t at, uint64_t length)>;
bool hashCodeFrom(const Fill& fill, uint64_t limit, uint8_t pageSizeLog2, std::string& code, const ForEach& parallel);

// Whether an image's pages are what its CodeDirectory says: its code limit
// is the size of the code it covers, and the pages hashed again (by
// hashAgain, into the string; false when they can't be read) match the
// stored hashes as a whole.
bool pagesMatch(uint64_t codeLimit, std::string_view storedCode, uint64_t codeSize,
                const std::function<bool(std::string& code)>& hashAgain);

// What one image's signature is bound to beside its code: the
// CodeDirectory's special slots (special[i] slot i + 1, empty or zeros:
// unset) and each part as found, none when absent.
struct Bindings {
    std::vector<std::string_view> special;
    std::optional<std::string_view> requirements, entitlements, entitlementsDer;
    std::optional<std::string_view> repSpecific;   // a disk image's trailer, as hashed
    bool bundle = false;                           // the image is a bundle's
    std::optional<std::string_view> infoPlist;     // the bundle's, when it has one
    std::optional<std::string_view> codeResources; // the bundle's seal file, when present
};
// Why the signature is not bound to those parts, in the sentence the user
// sees; none when it is.
std::optional<std::string> unboundReason(const Bindings& bindings);

// What a verification of one path prints (each line without its end) and
// its exit code: the failure's message and details, or that the code is
// valid and whether it satisfies its designated requirement.
struct VerifyOutcome {
    bool valid = false;
    std::string message;               // why not, when not valid
    std::vector<std::string> details;
    bool satisfiesDesignated = false;
    std::string designatedProblem;     // why not, when known
};
int verifyLines(const std::string& path, const VerifyOutcome& outcome, int verbose, std::vector<std::string>& lines);

} // namespace signing::reading
