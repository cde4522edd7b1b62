/*
 * Hashes code and encodes or decodes the structures of a code signature. A code directory gets its
 * page hashes from memory or a file and its special hashes slot by slot, and only then can be
 * serialized, since the serializer derives its counts and offsets from them. The resulting bytes,
 * together with the wrapped requirements, entitlements and the like, are joined into one super
 * blob. In the other direction the parsers of the reading namespace decode the bytes, and the from
 * functions copy their results into Qt types. Entitlements are encoded twice, as XML and as DER.
 */
#include "signing/Signature.h"
#include "signing/ByteViews.h"
#include "framework/Plist.h"
#include "framework/SafeFiles.h"

#include "signing/CodeChecks.h"
#include "signing/MachO.h"
#include "framework/Parallel.h"

#include <plist/plist.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

namespace signing {

namespace {
// Fetched once: looking the algorithm up by name for every page costs about
// as much as hashing the page.
const EVP_MD* fetched(const char* name) {
    // The fetch hands over a reference that is never released: the callers below keep it in a
    // static for the life of the process.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md)
        qFatal("OpenSSL offers no %s", name);
    return md;
}
const EVP_MD* sha256Digest() {
    // Initialization of a local static is thread-safe, so workers may make the first call at the
    // same time.
    static const EVP_MD* md = fetched("SHA256");
    return md;
}
const EVP_MD* sha1Digest() {
    static const EVP_MD* md = fetched("SHA1");
    return md;
}
QByteArray digest(const EVP_MD* md, const char* data, size_t size) {
    QByteArray out(EVP_MD_get_size(md), '\0');
    EVP_Digest(data, size, reinterpret_cast<unsigned char*>(out.data()), nullptr, md, nullptr);
    return out;
}
struct MdCtxFree { void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); } };
} // namespace

QByteArray sha256(const char* data, size_t size) { return digest(sha256Digest(), data, size); }
QByteArray sha256(const QByteArray& data) { return sha256(data.constData(), size_t(data.size())); }
QByteArray sha1(const QByteArray& data) { return digest(sha1Digest(), data.constData(), size_t(data.size())); }

namespace {
// Reads length bytes at `at` into `into`; false when the file ends first
// or can't be read.
bool readPiece(int fd, char* into, uint64_t at, size_t length) {
    return fw::readFully(fd, into, length, off_t(at)) == ssize_t(length);
}

using reading::kKeptPiece;
using reading::PieceBuffer;

} // namespace

// Hashes exactly the first size bytes: a file that ends sooner gives nullopt, and a size of 0
// gives the digests of empty input. Each round of the loop hashes a piece already in memory while,
// or before, the next one is read.
std::optional<FileDigests> sha1AndSha256Of(int fd, uint64_t size, FileHashes hashes) {
    // Both digests take each piece as it is read, so the file is read once.
    // From a few pieces on, the SHA-1 of a piece is taken on a thread of its
    // own and the next piece is read into a second buffer on another while
    // this thread takes the SHA-256: a large resource costs the time of the
    // slowest of the three, not of all of them.
    constexpr size_t kPiece = size_t(4) << 20;
    // Four pieces of 4 MiB, so files from 16 MiB on take the threaded path.
    constexpr uint64_t kSideBySide = uint64_t(4) * kPiece;
    const bool withSha1 = hashes == FileHashes::Sha1AndSha256;
    // Both contexts are set up in either mode; without SHA-1 the first is simply never fed or
    // finished.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> one(EVP_MD_CTX_new()), two(EVP_MD_CTX_new());
    if (!one || !two || !EVP_DigestInit_ex2(one.get(), sha1Digest(), nullptr) ||
        !EVP_DigestInit_ex2(two.get(), sha256Digest(), nullptr))
        qFatal("SHA digests failed");
    const bool sideBySide = size >= kSideBySide;
    // The single-buffer path allocates no more than the file needs, but at least one byte, so that
    // an empty file still gets a valid buffer.
    const size_t length = sideBySide ? kPiece : size_t(std::min<uint64_t>(kKeptPiece, std::max<uint64_t>(size, 1)));
    const PieceBuffer first(length);
    std::optional<PieceBuffer> second;
    if (sideBySide)
        second.emplace(length);
    char* const buffers[2] = {first.data(), second ? second->data() : nullptr};
    // Runs work on a thread of its own, or here when no thread can be had.
    auto aside = [](const std::function<void()>& work) {
        // A thread that can't be started costs only time: the work is done before returning, and
        // the empty thread handed back is not joinable, which is why the joins below test for it.
        try {
            return std::thread(work);
        } catch (const std::system_error&) {
            work();
            return std::thread();
        }
    };
    size_t want = size_t(std::min<uint64_t>(length, size));
    if (want && !readPiece(fd, buffers[0], 0, want))
        return std::nullopt;
    int current = 0;
    for (uint64_t at = 0; at < size;) {
        const char* data = buffers[current];
        const uint64_t next = at + want;
        // Zero after the last piece, which ends the reading. With 18 MiB the pieces are 4, 4, 4, 4
        // and 2 MiB, then 0.
        const size_t nextWant = size_t(std::min<uint64_t>(length, size - next));
        // Written by the reader thread without a lock, so it may be looked at only after the join.
        bool read = true;
        std::thread sha1, reader;
        auto sha1Of = [&, data, want] {
            if (!EVP_DigestUpdate(one.get(), data, want))
                qFatal("SHA digests failed");
        };
        auto readNext = [&, next, nextWant] {
            // Side by side, the read goes into the buffer that is not being hashed; otherwise
            // there is just the one, and it must not be overwritten until both digests have taken
            // it.
            read = readPiece(fd, buffers[sideBySide ? 1 - current : current], next, nextWant);
        };
        if (sideBySide) {
            if (withSha1)
                sha1 = aside(sha1Of);
            if (nextWant)
                reader = aside(readNext);
        } else if (withSha1) {
            sha1Of();
        }
        if (!EVP_DigestUpdate(two.get(), data, want))
            qFatal("SHA digests failed");
        if (!sideBySide && nextWant)
            readNext(); // into the one buffer, once both digests have it
        // Both threads must be joined before the early return and before the buffers swap: they
        // refer to locals of this round, and destroying a joinable std::thread ends the program.
        if (sha1.joinable())
            sha1.join();
        if (reader.joinable())
            reader.join();
        if (!read)
            return std::nullopt;
        if (sideBySide)
            current = 1 - current;
        at = next;
        want = nextWant;
    }
    FileDigests out;
    out.sha256 = QByteArray(EVP_MD_get_size(sha256Digest()), '\0');
    if (!EVP_DigestFinal_ex(two.get(), reinterpret_cast<unsigned char*>(out.sha256.data()), nullptr))
        qFatal("SHA digests failed");
    if (withSha1) {
        out.sha1 = QByteArray(EVP_MD_get_size(sha1Digest()), '\0');
        if (!EVP_DigestFinal_ex(one.get(), reinterpret_cast<unsigned char*>(out.sha1.data()), nullptr))
            qFatal("SHA digests failed");
    }
    return out;
}

// The full 32 bytes of SHA-256, not cut to a shorter length.
QByteArray cdHash(const QByteArray& codeDirectoryBlob) { return sha256(codeDirectoryBlob); }

// Slots count from 1 and are stored at slot - 1. Setting slot 5 of an empty directory makes five
// entries, the first four empty; a slot out of range is ignored.
void CodeDirectory::setSpecial(int slot, const QByteArray& hash) {
    if (slot < 1 || slot > kMaxSpecialSlots)
        return;
    if (special.size() < size_t(slot))
        special.resize(size_t(slot));
    special[size_t(slot - 1)] = hash;
}

// An unset slot reads as hashSize zero bytes, which keeps every slot the same width when
// serialized.
QByteArray CodeDirectory::specialHash(int slot) const {
    if (slot < 1 || size_t(slot) > special.size() || special[size_t(slot - 1)].isEmpty())
        return QByteArray(hashSize, '\0');
    return special[size_t(slot - 1)];
}

// A stored hash made up of zeros counts as absent, just like an unset slot.
bool CodeDirectory::hasSpecial(int slot) const {
    const QByteArray h = specialHash(slot);
    return std::any_of(h.begin(), h.end(), [](char c) { return c != 0; });
}

namespace {
using reading::kParallelHashing;

// The signing library's workers, for the runs of a large file's pages.
void onWorkers(size_t count, const std::function<void(size_t)>& work) { fw::forEachParallel(count, work); }

// Writes into a table that must already have its full size; first is the index there of the first
// page in data.
void hashPages(const char* data, uint64_t size, uint64_t page, PageHashes& out, size_t first) {
    reading::hashPages(data, size, page, out.slot(0), first, onWorkers);
}
} // namespace

void CodeDirectory::hashCode(const char* data, uint64_t limit) {
    codeLimit = limit;
    // A pageSizeLog2 of 0 makes the whole code one page. The minimum of 1 avoids dividing by zero
    // when the code is empty.
    const uint64_t page = pageSizeLog2 ? (uint64_t(1) << pageSizeLog2) : std::max<uint64_t>(limit, 1);
    // Rounds up, so a partial last page gets a hash: 10000 bytes in pages of 4096 give 14095 /
    // 4096 = 3 hashes.
    code.assign(size_t((limit + page - 1) / page));
    hashPages(data, limit, page, code, 0);
}

// The code starts at offset in the file, while limit and the page positions count from the start
// of the code. On false the hashes are incomplete and must not be used.
bool CodeDirectory::hashCodeFrom(int fd, uint64_t limit, uint64_t offset) {
    auto fill = [fd, offset](char* into, uint64_t at, uint64_t length) {
        return readPiece(fd, into, offset + at, size_t(length));
    };
    const uint64_t page = pageSizeLog2 ? uint64_t(1) << pageSizeLog2 : 0;
    // Unpaged or small code goes through the overload that takes a fill function, where splitting
    // the reads would gain little.
    if (!page || limit < kParallelHashing)
        return hashCodeFrom(fill, limit);
    // A file can be read at any offset from any thread: every worker reads
    // a run of pages of its own into the buffer it keeps and hashes it. No
    // thread waits for one reader, nor all of them at the end of every
    // piece for the slowest, which a busy machine has taken off its
    // processor; and the runs stay in the cache from the read to the hash.
    codeLimit = limit;
    code.assign(size_t((limit + page - 1) / page));
    // The kept piece rounded down to whole pages, so no page is split between two workers. If a
    // page is larger than the piece, the division gives 0 and the run becomes one page.
    const uint64_t run = std::max(page, kKeptPiece / page * page);
    // Goes only from true to false, so the order in which workers finish doesn't matter; once it
    // is false, runs not yet started skip their read.
    std::atomic<bool> read{true};
    fw::forEachParallel(size_t((limit + run - 1) / run), [&](size_t r) {
        const uint64_t at = uint64_t(r) * run;
        const uint64_t want = std::min(run, limit - at);
        const PieceBuffer buffer{size_t(want)};
        if (!read || !fill(buffer.data(), at, want)) {
            read = false;
            return;
        }
        // Each run starts on a page boundary and fills slots of its own, so the workers need no
        // lock on the table.
        hashPages(buffer.data(), want, page, code, size_t(at / page));
    });
    return read;
}

// The limit and whatever hashes were made are stored even when filling fails, so the caller has to
// check the result before using them.
bool CodeDirectory::hashCodeFrom(const Fill& fill, uint64_t limit) {
    codeLimit = limit;
    std::string hashes;
    const bool filled = reading::hashCodeFrom(fill, limit, pageSizeLog2, hashes, onWorkers);
    code.setBytes(QByteArray::fromStdString(hashes));
    return filled;
}

// All offsets are worked out before a byte is written, so each stored hash must be exactly
// hashSize long. With an 88-byte header, a 5-byte identifier, no team, 2 special slots, 3 pages
// and 32-byte hashes, the strings end at 94, hashOffset is 94 + 64 = 158 and the length 158 + 96 =
// 254.
QByteArray CodeDirectory::serialize() const {
    const QByteArray ident = identifier.toUtf8();
    const QByteArray team = teamIdentifier.toUtf8();
    // The 8 additional bytes are the runtime and preEncryptOffset fields, written below under the
    // same condition.
    const uint32_t headerSize = version >= kCodeDirectoryRuntimeVersion ? 96 : 88;
    const uint32_t identOffset = headerSize;
    // An offset of 0 says that there is no team; the 1 added skips the identifier's terminating
    // NUL.
    const uint32_t teamOffset = team.isEmpty() ? 0 : identOffset + uint32_t(ident.size()) + 1;
    const uint32_t afterStrings = identOffset + uint32_t(ident.size()) + 1 + (team.isEmpty() ? 0 : uint32_t(team.size()) + 1);
    const uint32_t nSpecial = uint32_t(special.size());
    // Points at the hash of the first code page, past the special hashes.
    const uint32_t hashOffset = afterStrings + nSpecial * hashSize;
    const uint32_t length = hashOffset + uint32_t(code.size()) * hashSize;
    QByteArray out;
    out.reserve(int(length));
    appendBE32(out, kCodeDirectoryMagic);
    appendBE32(out, length);
    appendBE32(out, version);
    appendBE32(out, flags);
    appendBE32(out, hashOffset);
    appendBE32(out, identOffset);
    appendBE32(out, nSpecial);
    appendBE32(out, uint32_t(code.size()));
    // A limit that doesn't fit in 32 bits is written as 0 here and in full in the 64-bit field
    // further on, which is 0 otherwise.
    appendBE32(out, codeLimit > 0xffffffffull ? 0 : uint32_t(codeLimit));
    out.append(char(hashSize));
    out.append(char(hashType));
    out.append(char(platform));
    out.append(char(pageSizeLog2));
    appendBE32(out, 0);  // spare2
    appendBE32(out, 0);  // scatterOffset
    appendBE32(out, teamOffset);
    appendBE32(out, 0);  // spare3
    appendBE64(out, codeLimit > 0xffffffffull ? codeLimit : 0);
    appendBE64(out, execSegBase);
    appendBE64(out, execSegLimit);
    appendBE64(out, execSegFlags);
    if (headerSize >= 96) {
        appendBE32(out, runtime);
        appendBE32(out, preEncryptOffset);
    }
    out += ident;
    out.append('\0');
    if (!team.isEmpty()) {
        out += team;
        out.append('\0');
    }
    // Written from the highest slot down, so that slot n begins n * hashSize bytes before
    // hashOffset.
    for (int slot = int(nSpecial); slot >= 1; --slot)
        out += specialHash(slot);
    out += code.bytes();
    return out;
}

// Copies the fields as they were read and recomputes no hash; parse and EmbeddedSignature::from
// both rely on it.
CodeDirectory CodeDirectory::from(const reading::CodeDirectory& read) {
    CodeDirectory cd;
    cd.version = read.version;
    cd.flags = read.flags;
    cd.identifier = QString::fromStdString(read.identifier);
    cd.teamIdentifier = QString::fromStdString(read.teamIdentifier);
    cd.codeLimit = read.codeLimit;
    cd.hashType = read.hashType;
    cd.hashSize = read.hashSize;
    cd.pageSizeLog2 = read.pageSizeLog2;
    cd.platform = read.platform;
    for (const std::string& hash : read.special)
        cd.special.push_back(bytes(hash));
    cd.code.setBytes(bytes(read.code));
    cd.execSegBase = read.execSegBase;
    cd.execSegLimit = read.execSegLimit;
    cd.execSegFlags = read.execSegFlags;
    cd.runtime = read.runtime;
    cd.preEncryptOffset = read.preEncryptOffset;
    return cd;
}

fw::Expected<CodeDirectory> CodeDirectory::parse(const QByteArray& blob) {
    std::string why;
    const std::optional<reading::CodeDirectory> read =
        reading::parseCodeDirectory(std::string_view(blob.constData(), size_t(blob.size())), why);
    if (!read)
        return fw::failure(QString::fromStdString(why));
    return from(*read);
}

// The length field counts its own 8-byte header: a payload of 100 bytes gives 108.
QByteArray wrapBlob(uint32_t magic, const QByteArray& payload) {
    QByteArray out;
    appendBE32(out, magic);
    appendBE32(out, uint32_t(payload.size()) + 8);
    out += payload;
    return out;
}

// Blobs are laid out in the order given, without sorting. Offsets count from the start of the
// super blob: for two blobs of 50 and 20 bytes the header and index take 12 + 16 = 28, so the
// blobs start at 28 and 78 and the total is 98.
QByteArray buildSuperBlob(const std::vector<std::pair<uint32_t, QByteArray>>& blobs) {
    uint32_t offset = 12 + 8 * uint32_t(blobs.size());
    QByteArray index, body;
    for (const auto& [type, blob] : blobs) {
        appendBE32(index, type);
        appendBE32(index, offset + uint32_t(body.size()));
        body += blob;
    }
    QByteArray out;
    appendBE32(out, kSuperBlobMagic);
    appendBE32(out, offset + uint32_t(body.size()));
    appendBE32(out, uint32_t(blobs.size()));
    return out + index + body;
}

// Drops the 8-byte header that wrapBlob puts in front. The result is empty both when there is no
// blob and when it is too short, so a caller can't tell these apart.
QByteArray EmbeddedSignature::entitlements() const {
    if (!entitlementsBlob || entitlementsBlob->size() < 8)
        return {};
    return entitlementsBlob->mid(8);
}

EmbeddedSignature EmbeddedSignature::from(const reading::EmbeddedSignature& read) {
    EmbeddedSignature sig;
    // The raw bytes are kept beside the decoded form because cdHash depends on each of them, and
    // serialize need not reproduce them: it writes its spare and scatter fields as 0, for
    // instance.
    sig.codeDirectoryBlob = bytes(read.codeDirectoryBlob);
    sig.codeDirectory = CodeDirectory::from(read.codeDirectory);
    sig.requirementsBlob = bytes(read.requirementsBlob);
    sig.entitlementsBlob = bytes(read.entitlementsBlob);
    sig.entitlementsDerBlob = bytes(read.entitlementsDerBlob);
    sig.cms = bytes(read.cms);
    return sig;
}

fw::Expected<EmbeddedSignature> parseSuperBlob(const QByteArray& blob) {
    std::string why;
    const std::optional<reading::EmbeddedSignature> read =
        reading::parseSuperBlob(std::string_view(blob.constData(), size_t(blob.size())), why);
    if (!read)
        return fw::failure(QString::fromStdString(why));
    return EmbeddedSignature::from(*read);
}

// DER entitlements: [APPLICATION 16] { INTEGER 1, [CONTEXT 16] dictionary },
// where a dictionary holds SEQUENCEs of { UTF8String key, value } in key
// order, arrays are SEQUENCEs, and strings, Booleans and integers their
// universal types.
namespace {

// Below 128 the length is a single byte. Above, the first byte holds 0x80 plus the number of
// big-endian bytes that follow: 300 becomes 82 01 2c.
QByteArray derLength(size_t n) {
    QByteArray out;
    if (n < 0x80) {
        out.append(char(n));
        return out;
    }
    QByteArray digits;
    while (n) {
        digits.prepend(char(n & 0xff));
        n >>= 8;
    }
    out.append(char(0x80 | digits.size()));
    return out + digits;
}
QByteArray tlv(unsigned char tag, const QByteArray& content) {
    QByteArray out;
    out.append(char(tag));
    return out + derLength(size_t(content.size())) + content;
}
// Shortest two's complement form: bytes are added until the rest is pure sign and the top bit
// agrees with it. 127 gives 7f, 128 gives 00 80 and -128 gives 80; the do loop makes 0 a single
// 00.
QByteArray derInteger(int64_t v) {
    QByteArray bytes;
    do {
        bytes.prepend(char(v & 0xff));
        v >>= 8;
    } while (!(v == 0 && !(bytes[0] & 0x80)) && !(v == -1 && (bytes[0] & 0x80)));
    return tlv(0x02, bytes);
}

// The depth limit bounds the recursion on deeply nested input. A value that can't be encoded fails
// every container around it, so no partial encoding comes out.
std::optional<QByteArray> derValue(plist_t node, int depth) {
    if (depth > 32)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return tlv(0x01, QByteArray(1, b ? char(0xff) : char(0)));
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return derInteger(int64_t(v));
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return tlv(0x0c, s ? QByteArray(s, qsizetype(length)) : QByteArray());
    }
    case PLIST_ARRAY: {
        QByteArray content;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            auto v = derValue(plist_array_get_item(node, i), depth + 1);
            if (!v)
                return std::nullopt;
            content += *v;
        }
        return tlv(0x30, content);
    }
    case PLIST_DICT: {
        // The map puts the entries in byte order of their keys, whatever order the property list
        // has them in.
        std::map<QByteArray, QByteArray> entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char* key = nullptr;
        plist_t value = nullptr;
        bool ok = true;
        // The library sets value to null at the end. It also allocates each key, so a failure only
        // clears ok and the loop runs on, freeing the keys and then the iterator.
        for (plist_dict_next_item(node, it, &key, &value); value; plist_dict_next_item(node, it, &key, &value)) {
            auto v = derValue(value, depth + 1);
            if (!v)
                ok = false;
            else
                entries[QByteArray(key)] = tlv(0x30, tlv(0x0c, QByteArray(key)) + *v);
            free(key);
            key = nullptr;
        }
        free(it);
        if (!ok)
            return std::nullopt;
        QByteArray content;
        for (const auto& [k, v] : entries)
            content += v;
        // 0xb0 is context class 0x80, constructed 0x20 and number 16.
        return tlv(0xb0, content);
    }
    default:
        return std::nullopt; // dates, data and reals have no DER form here
    }
}
} // namespace

// Returns the XML blob first and the DER blob second, both made from the same dictionary, or a
// failure if either can't be had.
fw::Expected<std::pair<QByteArray, QByteArray>> entitlementBlobs(const QByteArray& plistBytes) {
    const fw::PlistNode owned = fw::plistFromMemory(plistBytes);
    const plist_t root = owned.get();
    if (!root)
        return fw::failure(QStringLiteral("the entitlements are not a property list"));
    if (plist_get_node_type(root) != PLIST_DICT)
        return fw::failure(QStringLiteral("the entitlements are not a dictionary"));
    // Serves input in another format, such as a binary property list, which is embedded as XML.
    QByteArray xmlBytes = fw::plistXml(root);
    // A plist given in XML is embedded exactly as written.
    if (plistBytes.trimmed().startsWith("<?xml") || plistBytes.trimmed().startsWith("<!DOCTYPE") ||
        plistBytes.trimmed().startsWith("<plist"))
        xmlBytes = plistBytes;
    const auto der = derValue(root, 0);
    if (!der)
        return fw::failure(QStringLiteral("the entitlements hold a value that cannot be encoded (date, data or real)"));
    // 0x70 is application class 0x40, constructed 0x20 and number 16; the integer 1 comes before
    // the dictionary.
    const QByteArray derBlob = tlv(0x70, derInteger(1) + *der);
    return std::make_pair(wrapBlob(kEntitlementsMagic, xmlBytes), wrapBlob(kEntitlementsDerMagic, derBlob));
}

} // namespace signing
