#pragma once
// The blobs of an embedded code signature: the SuperBlob that indexes them,
// the CodeDirectory (hashes of every page and of the special slots), the
// requirements set, the entitlements in XML and DER form and the CMS
// wrapper. All fields are big-endian. The readers check every count and
// offset against the blob they were given.
#include "framework/Expected.h"
#include "signing/SignatureReading.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace signing {

using reading::kSuperBlobMagic;
using reading::kCodeDirectoryMagic;
using reading::kRequirementsMagic;
using reading::kRequirementMagic;
using reading::kEntitlementsMagic;
using reading::kEntitlementsDerMagic;
using reading::kBlobWrapperMagic;

// SuperBlob slot types.
using reading::kSlotCodeDirectory;
using reading::kSlotRequirements;
using reading::kSlotEntitlements;
using reading::kSlotEntitlementsDer;
using reading::kSlotSignature;

// Special slots of the CodeDirectory (hashed at negative indices).
enum SpecialSlot : int {
    kInfoPlistSlot = 1,
    kRequirementsSlot = 2,
    kResourceDirSlot = 3,
    kApplicationSlot = 4,
    kEntitlementsSlot = 5,
    kRepSpecificSlot = 6,
    kEntitlementsDerSlot = 7,
};
using reading::kMaxSpecialSlots;

// CodeDirectory flags.
using reading::kFlagAdhoc;
using reading::kFlagRuntime;
using reading::kFlagLinkerSigned;
// The CodeDirectory versions written: hardened code carries the runtime field.
inline constexpr uint32_t kCodeDirectoryVersion = 0x20400;
using reading::kCodeDirectoryRuntimeVersion;
inline constexpr uint64_t kExecSegMainBinary = 0x1;

using reading::kHashTypeSha256;
inline constexpr uint32_t kPageSize = 4096;

QByteArray sha256(const QByteArray& data);
QByteArray sha256(const char* data, size_t size);
QByteArray sha1(const QByteArray& data);

// The SHA-1 and SHA-256 of the first `size` bytes of an open file, read once
// in bounded pieces: a resource of any size is sealed in a few megabytes.
// Null when the file can't be read that far (it shrank while read).
// A seal being made records both; a check compares only what "files2"
// records, so it takes the SHA-256 alone (sha1 stays empty).
struct FileDigests {
    QByteArray sha1, sha256;
};
enum class FileHashes { Sha1AndSha256, Sha256Only };
std::optional<FileDigests> sha1AndSha256Of(int fd, uint64_t size, FileHashes hashes = FileHashes::Sha1AndSha256);

// The hashes of a CodeDirectory's code pages, end to end in one buffer:
// hashing writes each page's digest in its place, with no allocation per page.
class PageHashes {
public:
    static constexpr size_t kHashSize = 32;
    size_t size() const { return size_t(m_bytes.size()) / kHashSize; }
    bool empty() const { return m_bytes.isEmpty(); }
    // count zeroed hashes.
    void assign(size_t count) { m_bytes = QByteArray(qsizetype(count * kHashSize), '\0'); }
    char* slot(size_t i) { return m_bytes.data() + i * kHashSize; }
    const char* slot(size_t i) const { return m_bytes.constData() + i * kHashSize; }
    QByteArray operator[](size_t i) const { return m_bytes.mid(qsizetype(i * kHashSize), qsizetype(kHashSize)); }
    const QByteArray& bytes() const { return m_bytes; }
    void setBytes(QByteArray bytes) { m_bytes = std::move(bytes); }
    bool operator==(const PageHashes& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const PageHashes& other) const { return !(*this == other); }

private:
    QByteArray m_bytes;
};

struct CodeDirectory {
    uint32_t version = 0x20400;
    uint32_t flags = 0;
    QString identifier;
    QString teamIdentifier;
    uint64_t codeLimit = 0;
    uint8_t hashType = kHashTypeSha256;
    uint8_t hashSize = 32;
    uint8_t pageSizeLog2 = 12; // 0: the whole code is one page
    uint8_t platform = 0;
    std::vector<QByteArray> special; // special[i] is slot i + 1; empty entries are zero hashes
    PageHashes code;
    uint64_t execSegBase = 0, execSegLimit = 0, execSegFlags = 0;
    // From version 0x20500: the SDK version the hardened runtime treats the
    // code by (major << 16 | minor << 8 | patch), and the pre-encryption offset.
    uint32_t runtime = 0;
    uint32_t preEncryptOffset = 0;

    void setSpecial(int slot, const QByteArray& hash);
    QByteArray specialHash(int slot) const; // zeros when unset
    bool hasSpecial(int slot) const;
    // Hashes every page of data[0, limit); a large file's pages on
    // several threads.
    void hashCode(const char* data, uint64_t limit);
    // The same for the limit bytes of a file from offset on, read in bounded
    // pieces; false when the file ends before them or can't be read.
    bool hashCodeFrom(int fd, uint64_t limit, uint64_t offset = 0);
    // The same for code that fill(into, at, length) puts into a buffer piece
    // by piece (at and length whole pages but for the last); false when a
    // fill fails.
    using Fill = std::function<bool(char* into, uint64_t at, uint64_t length)>;
    bool hashCodeFrom(const Fill& fill, uint64_t limit);
    QByteArray serialize() const;
    static fw::Expected<CodeDirectory> parse(const QByteArray& blob);
    // The same CodeDirectory as the Qt-free reader gives it.
    static CodeDirectory from(const reading::CodeDirectory& read);
};

// The SHA-256 of a serialized CodeDirectory; the CDHash is its first 20 bytes.
QByteArray cdHash(const QByteArray& codeDirectoryBlob);

// An embedded signature's parts, each as the raw bytes of its blob.
struct EmbeddedSignature {
    QByteArray codeDirectoryBlob;
    CodeDirectory codeDirectory;
    std::optional<QByteArray> requirementsBlob;
    std::optional<QByteArray> entitlementsBlob;
    std::optional<QByteArray> entitlementsDerBlob;
    std::optional<QByteArray> cms; // the wrapper's content; empty for ad-hoc signatures
    QByteArray entitlements() const; // the XML inside the entitlements blob
    // The same signature as the Qt-free reader gives it.
    static EmbeddedSignature from(const reading::EmbeddedSignature& read);
};
fw::Expected<EmbeddedSignature> parseSuperBlob(const QByteArray& blob);
// A SuperBlob of (slot type, blob) pairs in the given order.
QByteArray buildSuperBlob(const std::vector<std::pair<uint32_t, QByteArray>>& blobs);
// magic, length, payload.
QByteArray wrapBlob(uint32_t magic, const QByteArray& payload);

// Entitlements: the XML blob and the DER blob of a property list (XML or
// binary); the reason when it is not a dictionary.
fw::Expected<std::pair<QByteArray, QByteArray>> entitlementBlobs(const QByteArray& plist);

} // namespace signing
