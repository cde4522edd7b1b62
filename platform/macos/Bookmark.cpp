/*
 * Turns a bookmark record into checksummed bytes and back, and finds the recorded item again after
 * it has moved. identify takes an item's device, inode, birth time and folder flag from the file
 * system, encode packs the record, and decode accepts bytes after checking their checksum and
 * fields. findMovedItem first tries the old path, then searches folders near it with one shared
 * entry budget. The field order in encode and decode must stay the same, and a change of layout
 * needs a new version number that decode can tell apart.
 */
#include "macos/Bookmark.h"

#include <QtEndian>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>

namespace macos::bookmark {

namespace {

constexpr char kMagic[4] = {'C', 'L', 'B', 'K'};
constexpr uint8_t kVersion = 2; // 1 had no birth time
// A path or text field longer than this is damage, not data.
constexpr uint32_t kMaxField = 64 * 1024;

void putU32(QByteArray& out, uint32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void putU64(QByteArray& out, uint64_t v) {
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}
// The length counts UTF-8 bytes, not characters: "é" is written as length 2 and two bytes.
void putText(QByteArray& out, const QString& s) {
    const QByteArray u = s.toUtf8();
    putU32(out, uint32_t(u.size()));
    out.append(u);
}

// Bounds-checked reading of the record's fields.
class Reader {
public:
    // Keeps a reference, so the byte array must outlive the reader.
    explicit Reader(const QByteArray& b) : m_b(b) {}
    bool u8(uint8_t& v) {
        if (!need(1))
            return false;
        v = uint8_t(m_b[m_pos++]);
        return true;
    }
    bool u32(uint32_t& v) {
        if (!need(4))
            return false;
        v = qFromLittleEndian<uint32_t>(m_b.constData() + m_pos);
        m_pos += 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (!need(8))
            return false;
        v = qFromLittleEndian<uint64_t>(m_b.constData() + m_pos);
        m_pos += 8;
        return true;
    }
    bool text(QString& s) {
        uint32_t n = 0;
        if (!u32(n) || n > kMaxField || !need(n))
            return false;
        const QByteArray u = m_b.mid(m_pos, n);
        m_pos += n;
        s = QString::fromUtf8(u);
        // fromUtf8 puts replacement characters for bad bytes, so such a text doesn't encode back
        // to the same bytes.
        return s.toUtf8() == u; // invalid UTF-8 is damage
    }
    qsizetype pos() const { return m_pos; }

private:
    bool need(qsizetype n) const { return n >= 0 && m_b.size() - m_pos >= n; }
    const QByteArray& m_b;
    qsizetype m_pos = 0;
};

struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t birthTime = 0;
    bool folder = false;
};

std::optional<Identity> identityOf(const QString& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.toUtf8().constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME,
                &sx) != 0)
        return std::nullopt;
    Identity id;
    id.device = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id.inode = sx.stx_ino;
    // Without a birth time from the file system the field stays 0, which matches() takes as
    // unknown.
    if (sx.stx_mask & STATX_BTIME)
        id.birthTime = int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    id.folder = S_ISDIR(sx.stx_mode);
    return id;
}

bool matches(const Identity& id, const Record& r) {
    // A reused inode has a later birth; where either side knows no birth
    // time, device and inode decide.
    return id.device == r.device && id.inode == r.inode &&
           (id.birthTime == 0 || r.birthTime == 0 || id.birthTime == r.birthTime);
}

bool sameItem(const QString& path, const Record& r) {
    const auto id = identityOf(path);
    return id && matches(*id, r);
}

// "/a/b" gives "/a", and "/a" gives "/"; ending at the root is what stops the climbing loops in
// findMovedItem.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString joined(const QString& folder, const QByteArray& name) {
    return folder == QLatin1String("/") ? folder + QString::fromUtf8(name)
                                        : folder + QLatin1Char('/') + QString::fromUtf8(name);
}

// Breadth-first under root for the record's device and inode, skipping the
// subtree already searched, never following links nor leaving the device.
std::optional<QString> searchUnder(const QString& root, const QString& skip, const Record& r, int& budget) {
    std::deque<std::pair<QString, int>> queue{{root, 0}};
    while (!queue.empty() && budget > 0) {
        // A copy, because pop_front destroys the queue's element.
        auto [folder, depth] = queue.front();
        queue.pop_front();
        DIR* d = ::opendir(folder.toUtf8().constData());
        if (!d)
            continue;
        while (dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            // The break leaves the reading loop alone, so the folder is still closed before the
            // outer loop sees the spent budget.
            if (--budget <= 0)
                break;
            const QString child = joined(folder, name);
            struct stat st {};
            if (::lstat(child.toUtf8().constData(), &st) != 0)
                continue;
            if (uint64_t(st.st_dev) == r.device && uint64_t(st.st_ino) == r.inode && sameItem(child, r)) {
                ::closedir(d);
                return child;
            }
            // The root has depth 0, so with kSearchDepth 4 folders down to depth 3 are read. lstat
            // reports a link as a link, not as a folder, so links aren't queued. The skipped
            // folder was still compared above; its contents alone are left out.
            if (S_ISDIR(st.st_mode) && uint64_t(st.st_dev) == r.device && depth + 1 < kSearchDepth && child != skip)
                queue.emplace_back(child, depth + 1);
        }
        ::closedir(d);
    }
    return std::nullopt;
}

} // namespace

QByteArray encode(const Record& r) {
    QByteArray out(kMagic, 4);
    out.append(char(kVersion));
    out.append(char(r.folder ? 1 : 0));
    putU64(out, r.creationOptions);
    putU64(out, r.device);
    putU64(out, r.inode);
    putU64(out, uint64_t(r.birthTime));
    putText(out, r.path);
    putText(out, r.basePath);
    putText(out, r.relativePath);
    // Covers the bytes so far, and goes last, low byte first, as decode reads it.
    const quint16 sum = qChecksum(QByteArrayView(out));
    out.append(char(sum & 0xff));
    out.append(char(sum >> 8));
    return out;
}

std::optional<Record> decode(const QByteArray& bytes) {
    // Eight bytes leave room for the magic, version, flags and checksum, so the reads of the last
    // two bytes and of the magic below can't run out.
    if (bytes.size() < 8 || !bytes.startsWith(QByteArray(kMagic, 4)))
        return std::nullopt;
    const QByteArray body = bytes.left(bytes.size() - 2);
    const quint16 sum = quint16(uint8_t(bytes[bytes.size() - 2]) | (uint8_t(bytes[bytes.size() - 1]) << 8));
    if (qChecksum(QByteArrayView(body)) != sum)
        return std::nullopt;
    Reader in(body);
    uint8_t magic[4], version = 0, flags = 0;
    for (auto& m : magic)
        in.u8(m);
    Record r;
    uint64_t birth = 0;
    // Version 1 has no birth field: birth stays 0 and the item is matched by device and inode.
    // Bytes left over after the last text also refuse the record.
    if (!in.u8(version) || (version != 1 && version != kVersion) || !in.u8(flags) || !in.u64(r.creationOptions) ||
        !in.u64(r.device) || !in.u64(r.inode) || (version >= 2 && !in.u64(birth)) || !in.text(r.path) ||
        !in.text(r.basePath) ||
        !in.text(r.relativePath) || in.pos() != body.size())
        return std::nullopt;
    if (!r.path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    r.folder = flags & 1;
    r.birthTime = int64_t(birth);
    return r;
}

bool identify(const QString& path, Record& record) {
    const auto id = identityOf(path);
    if (!id)
        return false;
    record.device = id->device;
    record.inode = id->inode;
    record.birthTime = id->birthTime;
    record.folder = id->folder;
    return true;
}

bool isSameItem(const QString& path, const Record& record) { return sameItem(path, record); }

std::optional<QString> findMovedItem(const Record& r) {
    if (sameItem(r.path, r))
        return r.path;
    // The nearest folder on the old path that still exists.
    QString folder = parentOf(r.path);
    // stat follows links here, so a linked folder on the old path counts as existing.
    struct stat st {};
    while (folder != QLatin1String("/") &&
           !(::stat(folder.toUtf8().constData(), &st) == 0 && S_ISDIR(st.st_mode)))
        folder = parentOf(folder);
    int budget = kSearchEntryBudget;
    QString searched;
    // The root itself is never searched: that would be a search of the whole disk.
    for (int level = 0; level <= kSearchAncestors && budget > 0 && folder != QLatin1String("/"); ++level) {
        if (auto hit = searchUnder(folder, searched, r, budget))
            return hit;
        // For a lost "/h/u/docs/a" with docs gone, "/h/u" is searched first, then "/h" without
        // "/h/u", and the climb ends at the root.
        searched = folder;
        folder = parentOf(folder);
    }
    return std::nullopt;
}

} // namespace macos::bookmark
