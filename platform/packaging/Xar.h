#pragma once
// The xar archive that flat installer packages are made of: a 28-byte header
// ("xar!"), a zlib-compressed XML table of contents, then the heap. The
// heap starts with the SHA-1 of the compressed table of contents and, in a
// signed archive, the RSA signature of that checksum; the members' data
// follow, each with the SHA-1 of its archived and of its extracted bytes.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framework/Expected.h"
#include "packaging/ByteSource.h"

namespace packaging {

inline constexpr std::uint32_t kXarMagic = 0x78617221;  // "xar!"
inline constexpr std::uint16_t kXarHeaderSize = 28;
inline constexpr std::uint32_t kXarChecksumSha1 = 1;
inline constexpr std::size_t kSha1Size = 20;

// Makes the signature of an archive: RSA over the table of contents'
// checksum, with the signer's certificate chain (DER, signer first).
class XarSigner {
public:
    virtual ~XarSigner() = default;
    virtual std::size_t signatureSize() const = 0;
    virtual QList<QByteArray> certificates() const = 0;
    virtual fw::Expected<QByteArray> sign(const QByteArray& tocChecksum) const = 0;
};

class XarWriter {
public:
    // Members are added parents first; paths use "/" between components.
    void addFolder(const QString& path, std::uint32_t mode = 0755);
    // Small members, held in memory; compressed with zlib when asked.
    void addData(const QString& path, const QByteArray& contents, bool compress, std::uint32_t mode = 0644);
    // A member stored as it is, copied from `source` when the archive is
    // written; the caller knows its size and SHA-1 already.
    void addStoredFile(const QString& path, const QString& source, std::uint64_t size, const QByteArray& sha1,
                       std::uint32_t mode = 0644);
    void setSigner(const XarSigner* signer) { m_signer = signer; }
    void setModificationTime(qint64 secondsSinceEpoch) { m_mtime = secondsSinceEpoch; }

    // Writes the archive atomically: nothing at target unless complete.
    // Returns the error sentence on failure.
    fw::Expected<void> write(const QString& target) const;

private:
    // The table of contents as write() puts it in, the members' data
    // starting at heapDataStart.
    QByteArray tableOfContents(std::uint64_t heapDataStart) const;

    struct Member {
        QString path;
        bool folder = false;
        std::uint32_t mode = 0644;
        bool compressed = false;
        QByteArray archived;  // in-memory data as stored
        std::uint64_t extractedSize = 0;
        QByteArray archivedSha1, extractedSha1;
        QString source;  // stored file copied in at write
        std::uint64_t heapOffset = 0;  // from the heap data start
    };
    std::vector<Member> m_members;
    const XarSigner* m_signer = nullptr;
    qint64 m_mtime = 0;
    std::uint64_t m_heapUsed = 0;
};

struct XarMember {
    QString path;  // components joined with "/"
    bool folder = false;
    bool symlink = false;
    std::uint32_t mode = 0;
    bool hasData = false;
    std::uint64_t offset = 0;  // absolute file offset of the archived data
    std::uint64_t length = 0;  // archived length
    std::uint64_t size = 0;    // extracted size
    bool zlib = false;         // else stored
    QByteArray archivedSha1, extractedSha1;
};

struct XarSignatureInfo {
    QString style;  // "RSA"
    std::uint64_t offset = 0;  // absolute file offset
    std::uint64_t size = 0;
    QList<QByteArray> certificates;  // DER, signer first
};

struct XarLimits {
    std::uint64_t maxTocCompressed = 16u << 20;
    std::uint64_t maxTocXml = 64u << 20;
    std::size_t maxMembers = 1u << 20;
    int maxDepth = 128;
};

class XarArchive {
public:
    // Reads the header and the table of contents, and checks the table's
    // checksum against the heap: a changed byte of the table fails here.
    static fw::Expected<XarArchive> open(std::shared_ptr<const ByteSource> source, const XarLimits& limits = {});

    const std::vector<XarMember>& members() const { return m_members; }
    const XarMember* find(const QString& path) const;
    const std::optional<XarSignatureInfo>& signature() const { return m_signature; }
    const QByteArray& tocCompressed() const { return m_tocCompressed; }
    const QByteArray& tocChecksum() const { return m_tocChecksum; }
    fw::Expected<QByteArray> signatureBytes() const;

    // A member's extracted bytes, checksums checked, at most limit bytes.
    fw::Expected<QByteArray> readMember(const XarMember& member, std::uint64_t limit) const;
    // Streams a member's extracted bytes to sink, decoding them as the
    // table of contents says they are encoded (zlib, or stored), and checks
    // its checksums and its extracted size at the end (the sink may see
    // bytes of a member that then fails). A member that would extract to
    // more than limit bytes, or to more than its declared size, fails as
    // soon as it does, so a small member can't fill the disk.
    fw::Expected<void> streamMember(const XarMember& member, std::uint64_t limit,
                                    const std::function<bool(const char*, std::size_t)>& sink) const;
    // Checks every member's checksums without keeping its data.
    fw::Expected<void> verifyMembers() const;

private:
    std::shared_ptr<const ByteSource> m_source;
    std::vector<XarMember> m_members;
    std::optional<XarSignatureInfo> m_signature;
    QByteArray m_tocCompressed;
    QByteArray m_tocChecksum;
    std::uint64_t m_heapStart = 0;
};

}  // namespace packaging
