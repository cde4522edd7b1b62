/*
 * Writes a list of file entries as a BOMStore file and reads such a file back. Both directions
 * rest on a table of numbered blocks: trees, nodes, keys and values refer to one another by block
 * index, and the table turns an index into an offset and a length. Writing fills a BlockStore with
 * metadata, path entries and tree nodes, then lays out header, blocks, index and named blocks in
 * one go. Reading goes the other way, from the header through the index to the "Paths" tree, and
 * checks indices, lengths and links as it goes, since the bytes may be damaged. Full paths are not
 * stored; they are split into parent id and name on writing and joined again on reading.
 */
#include "packaging/Bom.h"

#include <QHash>
#include <QSet>

#include <functional>

#include "packaging/Bytes.h"

namespace packaging {

namespace {

constexpr char kMagic[] = "BOMStore";
constexpr std::uint32_t kHeaderSize = 512;
constexpr std::uint32_t kPathsBlockSize = 4096;
constexpr std::uint32_t kSmallBlockSize = 128;
constexpr std::uint32_t kNodeHeader = 12;
// A node holds 12 bytes of header and 8 bytes per entry, so (4096 - 12) / 8 gives 510 entries, and
// a full node takes 4092 of its 4096 bytes.
constexpr std::uint32_t kLeafCapacity = (kPathsBlockSize - kNodeHeader) / 8;

// Collects block data in one growing body and hands out indices for it. Offsets are counted from
// the start of the finished file, so they hold only because finish() puts the body directly after
// the 512-byte header. An index stays the same once given, which lets blocks name each other.
class BlockStore {
public:
    BlockStore() { m_blocks.push_back({0, 0}); }  // block 0 stands for "none"
    std::uint32_t add(const QByteArray& data, std::uint32_t padTo = 0) {
        QByteArray padded = data;
        // Data already longer than padTo is kept whole; padding never cuts.
        if (padTo && std::uint32_t(padded.size()) < padTo)
            padded.append(QByteArray(qsizetype(padTo) - padded.size(), '\0'));
        m_blocks.push_back({std::uint32_t(kHeaderSize + m_body.size()), std::uint32_t(padded.size())});
        m_body += padded;
        return std::uint32_t(m_blocks.size() - 1);
    }
    // Reserves an index whose data comes later (a node that names its
    // neighbours).
    std::uint32_t reserve() {
        m_blocks.push_back({0, 0});
        return std::uint32_t(m_blocks.size() - 1);
    }
    // Gives a reserved index its data. The offset is taken now, not at reserve(), so blocks may
    // lie in the body in another order than their indices.
    void fill(std::uint32_t index, const QByteArray& data, std::uint32_t padTo) {
        QByteArray padded = data;
        if (std::uint32_t(padded.size()) < padTo)
            padded.append(QByteArray(qsizetype(padTo) - padded.size(), '\0'));
        m_blocks[index] = {std::uint32_t(kHeaderSize + m_body.size()), std::uint32_t(padded.size())};
        m_body += padded;
    }
    // Assembles the file as header, body, index, named blocks. It comes after the last add() or
    // fill(), because the offsets of the index and of the names follow from the final size of the
    // body.
    QByteArray finish(const std::vector<std::pair<QByteArray, std::uint32_t>>& vars) const {
        QByteArray index;
        put32(index, std::uint32_t(m_blocks.size()));
        for (const auto& [offset, length] : m_blocks) {
            put32(index, offset);
            put32(index, length);
        }
        put32(index, 0);  // no free blocks
        QByteArray varBytes;
        put32(varBytes, std::uint32_t(vars.size()));
        for (const auto& [name, block] : vars) {
            put32(varBytes, block);
            // The length of a name is a single byte, so a name can have at most 255 bytes.
            varBytes.append(char(name.size()));
            varBytes += name;
        }
        // With a body of 1000 bytes the index starts at 512 + 1000 = 1512, and the named blocks
        // follow right after it.
        const std::uint32_t indexOffset = std::uint32_t(kHeaderSize + m_body.size());
        const std::uint32_t varsOffset = indexOffset + std::uint32_t(index.size());
        QByteArray out;
        out.append(kMagic, 8);
        put32(out, 1);
        // Blocks of length zero, such as block 0, are left out of this count, though they keep
        // their place in the index.
        std::uint32_t used = 0;
        for (const auto& block : m_blocks)
            used += block.second ? 1 : 0;
        put32(out, used);
        put32(out, indexOffset);
        put32(out, std::uint32_t(index.size()));
        put32(out, varsOffset);
        put32(out, std::uint32_t(varBytes.size()));
        // The fields so far take 8 + 6 * 4 = 32 bytes; 480 zero bytes fill the header up to where
        // the block offsets begin.
        out.append(QByteArray(kHeaderSize - out.size(), '\0'));
        return out + m_body + index + varBytes;
    }

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_blocks;
    QByteArray m_body;
};

// The block that names a tree's root node; count is the number of entries in its leaves, not of
// its nodes.
QByteArray treeHeader(std::uint32_t root, std::uint32_t blockSize, std::uint32_t count) {
    QByteArray t("tree");
    put32(t, 1);
    put32(t, root);
    put32(t, blockSize);
    put32(t, count);
    t.append('\0');
    return t;
}

// A tree with no entries still gets a root: one leaf with count 0 and no neighbours. Returns the
// index of the tree header, not of the leaf.
std::uint32_t emptyTree(BlockStore& store, std::uint32_t blockSize) {
    QByteArray leaf;
    put16(leaf, 1);
    put16(leaf, 0);
    put32(leaf, 0);
    put32(leaf, 0);
    const std::uint32_t node = store.add(leaf, blockSize);
    return store.add(treeHeader(node, blockSize, 0));
}

}  // namespace

// Entries get their ids from their position, starting at 1, since 0 means "no parent". A folder
// has to come before what it holds: a parent not seen yet is written as 0, which puts the item at
// the top level.
QByteArray writeBom(const std::vector<BomEntry>& entries) {
    BlockStore store;
    // Each entry: its metadata block, its key (id and metadata) and its
    // value (parent id and name).
    QHash<QString, std::uint32_t> ids;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // key block, value block
    std::uint64_t totalSize = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BomEntry& e = entries[i];
        const std::uint32_t id = std::uint32_t(i + 1);
        ids.insert(e.path, id);
        QByteArray info;
        info.append(char(e.type));
        info.append(char(1));
        put16(info, 0x000f);  // full metadata (not paths only)
        put16(info, e.mode);
        put32(info, e.uid);
        put32(info, e.gid);
        put32(info, e.mtime);
        put32(info, std::uint32_t(e.size));
        info.append(char(1));
        put32(info, e.checksum);
        if (e.type == BomEntry::Link) {
            // The stored length counts the closing zero byte, so the target "lib" is written with
            // length 4.
            put32(info, std::uint32_t(e.linkTarget.size() + 1));
            info += e.linkTarget;
            info.append('\0');
        } else {
            put32(info, 0);
        }
        info.append(QByteArray(8, '\0'));
        const std::uint32_t infoBlock = store.add(info);
        QByteArray key;
        put32(key, id);
        put32(key, infoBlock);
        // "./usr/bin" splits into the parent "./usr", looked up among the ids given so far, and
        // the name "bin". A path without a slash is its own name.
        const qsizetype slash = e.path.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : e.path.left(slash);
        const QString name = slash < 0 ? e.path : e.path.mid(slash + 1);
        QByteArray value;
        put32(value, ids.value(parent, 0));
        value += name.toUtf8();
        value.append('\0');
        pairs.emplace_back(store.add(key), store.add(value));
        if (e.type == BomEntry::File)
            totalSize += e.size;
    }

    // Leaves of at most kLeafCapacity entries, linked both ways, under as
    // many branch levels as they need.
    std::function<std::uint32_t(const std::vector<std::pair<std::uint32_t, std::uint32_t>>&, bool)> buildLevel =
        [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& items, bool leaves) -> std::uint32_t {
        // Rounds up: 1200 entries make (1200 + 509) / 510 = 3 leaves, of 510, 510 and 180 entries.
        // An empty list still makes one node, so the tree has a root.
        const std::size_t nodes = items.empty() ? 1 : (items.size() + kLeafCapacity - 1) / kLeafCapacity;
        std::vector<std::uint32_t> blocks;
        // All indices of the level are reserved before any node is written, because a node names
        // the one after it.
        for (std::size_t n = 0; n < nodes; ++n)
            blocks.push_back(store.reserve());
        std::vector<std::pair<std::uint32_t, std::uint32_t>> parents;
        for (std::size_t n = 0; n < nodes; ++n) {
            const std::size_t from = n * kLeafCapacity;
            const std::size_t to = std::min(items.size(), from + kLeafCapacity);
            QByteArray node;
            put16(node, leaves ? 1 : 0);
            put16(node, std::uint16_t(to - from));
            put32(node, n + 1 < nodes ? blocks[n + 1] : 0);
            put32(node, n > 0 ? blocks[n - 1] : 0);
            for (std::size_t i = from; i < to; ++i) {
                put32(node, items[i].first);
                put32(node, items[i].second);
            }
            store.fill(blocks[n], node, kPathsBlockSize);
            // The level above lists each node with the value block of its last entry.
            parents.emplace_back(blocks[n], to > from ? items[to - 1].second : 0);
        }
        // Repeats on the list of nodes until one is left, which becomes the root. Each round
        // divides the number by up to 510, so the three leaves of the example end under one
        // branch.
        return nodes == 1 ? blocks[0] : buildLevel(parents, false);
    };
    const std::uint32_t root = buildLevel(pairs, true);
    const std::uint32_t paths = store.add(treeHeader(root, kPathsBlockSize, std::uint32_t(pairs.size())));

    QByteArray info;
    put32(info, 1);
    put32(info, std::uint32_t(entries.size()));
    put32(info, 1);
    put32(info, 0);  // every file, whatever its architecture
    put32(info, 0);
    put32(info, std::uint32_t(totalSize));
    put32(info, 0);
    const std::uint32_t bomInfo = store.add(info);
    const std::uint32_t hardLinks = emptyTree(store, kPathsBlockSize);
    const std::uint32_t sizes = emptyTree(store, kSmallBlockSize);
    const std::uint32_t virtualTree = emptyTree(store, kSmallBlockSize);
    QByteArray vindex;
    // This named block is not a tree itself but points to one, unlike the other trees, which are
    // named directly.
    put32(vindex, 1);
    put32(vindex, virtualTree);
    put32(vindex, 0);
    vindex.append(char(1));
    const std::uint32_t vIndex = store.add(vindex);
    return store.finish({{"BomInfo", bomInfo}, {"Paths", paths}, {"HLIndex", hardLinks}, {"VIndex", vIndex}, {"Size64", sizes}});
}

// Returns the entries in leaf order, or a failure at the first thing that does not fit; a partial
// list is never returned. The limits bound the depth, the leaves visited and the number of paths.
fw::Expected<std::vector<BomEntry>> readBom(const QByteArray& data, const BomLimits& limits) {
    auto fail = [](const QString& why) { return fw::failure(QStringLiteral("the bill of materials is damaged: ") + why); };
    ByteCursor head(data);
    if (head.bytes(8) != QByteArray(kMagic, 8))
        return fail(QStringLiteral("no BOMStore header"));
    head.u32();
    head.u32();
    const std::uint32_t indexOffset = head.u32(), indexLength = head.u32();
    const std::uint32_t varsOffset = head.u32(), varsLength = head.u32();
    if (head.failed())
        return fail(QStringLiteral("the header is cut short"));
    // Compares the length with what is left after the offset instead of adding the two, so large
    // values cannot wrap. In a file of 1000 bytes, offset 900 with length 200 fails because 200 is
    // more than 100.
    auto within = [&](std::uint64_t offset, std::uint64_t length) {
        return offset <= std::uint64_t(data.size()) && length <= std::uint64_t(data.size()) - offset;
    };
    if (!within(indexOffset, indexLength) || !within(varsOffset, varsLength))
        return fail(QStringLiteral("the index lies outside the file"));

    ByteCursor index(data.constData() + indexOffset, indexLength);
    const std::uint32_t blockCount = index.u32();
    // Checked before the vector is made, so a false count cannot ask for more memory than the
    // index could describe. The product is taken in 64 bits to keep it from wrapping.
    if (index.failed() || std::uint64_t(blockCount) * 8 > index.remaining())
        return fail(QStringLiteral("the block count is larger than the index"));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks(blockCount);
    for (auto& b : blocks) {
        b.first = index.u32();
        b.second = index.u32();
        if (!within(b.first, b.second))
            return fail(QStringLiteral("a block lies outside the file"));
    }
    // Block ranges were checked above, so the index is all that needs checking here. Index 0 gives
    // nothing, which also catches a missing "Paths" name, as pathsTree then stays 0.
    auto block = [&](std::uint32_t i) -> std::optional<ByteCursor> {
        if (i == 0 || i >= blocks.size())
            return std::nullopt;
        return ByteCursor(data.constData() + blocks[i].first, blocks[i].second);
    };

    ByteCursor vars(data.constData() + varsOffset, varsLength);
    std::uint32_t pathsTree = 0;
    const std::uint32_t varCount = vars.u32();
    for (std::uint32_t v = 0; v < varCount && !vars.failed(); ++v) {
        const std::uint32_t target = vars.u32();
        const QByteArray name = vars.bytes(vars.u8());
        if (name == "Paths")
            pathsTree = target;
    }
    if (vars.failed())
        return fail(QStringLiteral("the named blocks are cut short"));
    auto tree = block(pathsTree);
    if (!tree)
        return fail(QStringLiteral("no Paths tree"));
    if (tree->bytes(4) != "tree")
        return fail(QStringLiteral("the Paths block is not a tree"));
    tree->u32();
    std::uint32_t node = tree->u32();
    if (tree->failed())
        return fail(QStringLiteral("the Paths tree is cut short"));

    // Down the first entries to the leftmost leaf, then along the leaves.
    QSet<std::uint32_t> visited;
    // The visited set stops a branch that leads back to itself. On leaving the loop, node is the
    // leftmost leaf.
    for (int depth = 0;; ++depth) {
        auto n = block(node);
        if (!n || depth > limits.maxDepth || visited.contains(node))
            return fail(QStringLiteral("a tree node index is invalid"));
        visited.insert(node);
        const std::uint16_t isLeaf = n->u16(), count = n->u16();
        n->u32();
        n->u32();
        if (n->failed())
            return fail(QStringLiteral("a tree node is cut short"));
        // The header fields of a leaf and a branch are alike, so the walk along the leaves can
        // start again from this node's index.
        if (isLeaf)
            break;
        if (count == 0)
            return fail(QStringLiteral("an empty branch node"));
        node = n->u32();
    }
    struct Raw {
        std::uint32_t id, parent, info;
        QString name;
    };
    std::vector<Raw> raw;
    // The first leaf was marked on the way down and would be refused as a repeat if the set were
    // kept.
    visited.clear();
    // Ends at the leaf whose forward link is 0. A link back to an earlier leaf is refused, so the
    // walk cannot go round.
    while (node) {
        auto n = block(node);
        if (!n || visited.contains(node) || std::size_t(visited.size()) >= limits.maxNodes)
            return fail(QStringLiteral("a leaf index is invalid"));
        visited.insert(node);
        n->u16();
        const std::uint16_t count = n->u16();
        const std::uint32_t forward = n->u32();
        n->u32();
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint32_t keyIndex = n->u32(), valueIndex = n->u32();
            if (n->failed())
                return fail(QStringLiteral("a leaf is cut short"));
            auto key = block(keyIndex);
            auto value = block(valueIndex);
            if (!key || !value)
                return fail(QStringLiteral("a path entry names a missing block"));
            Raw r;
            r.id = key->u32();
            r.info = key->u32();
            r.parent = value->u32();
            const QByteArray rest = value->bytes(value->remaining());
            const qsizetype nul = rest.indexOf('\0');
            r.name = QString::fromUtf8(nul < 0 ? rest : rest.left(nul));
            if (key->failed() || value->failed())
                return fail(QStringLiteral("a path entry is cut short"));
            if (raw.size() >= limits.maxEntries)
                return fail(QStringLiteral("too many paths"));
            raw.push_back(std::move(r));
        }
        node = forward;
    }

    // Paths are joined in a second pass, once all ids are known, so a parent may come later in the
    // leaves than its children. When an id appears twice, the later entry is the one found.
    QHash<std::uint32_t, std::size_t> byId;
    for (std::size_t i = 0; i < raw.size(); ++i)
        byId.insert(raw[i].id, i);
    std::vector<BomEntry> out;
    out.reserve(raw.size());
    for (const Raw& r : raw) {
        BomEntry e;
        QString path = r.name;
        std::uint32_t parent = r.parent;
        // Puts parent names in front until the parent id is 0: "bin" becomes "usr/bin" and then
        // "./usr/bin". Parents that form a circle never reach 0 and are stopped by the depth
        // limit.
        for (int depth = 0; parent; ++depth) {
            const auto it = byId.constFind(parent);
            if (it == byId.constEnd() || depth > limits.maxDepth)
                return fail(QStringLiteral("a path names a missing or circular parent"));
            path = raw[*it].name + QLatin1Char('/') + path;
            parent = raw[*it].parent;
        }
        e.path = path;
        auto info = block(r.info);
        if (!info)
            return fail(QStringLiteral("a path has no metadata"));
        const std::uint8_t type = info->u8();
        info->u8();
        const std::uint16_t flags = info->u16();
        // The range is checked before the cast, so the enum never receives a number outside it.
        if (type < BomEntry::File || type > BomEntry::Device)
            return fail(QStringLiteral("unknown entry type"));
        e.type = BomEntry::Type(type);
        // An entry with none of these four bits set carries no such fields; it keeps the values of
        // a new BomEntry.
        if (flags & 0x000f) {
            e.mode = info->u16();
            e.uid = info->u32();
            e.gid = info->u32();
            e.mtime = info->u32();
            e.size = info->u32();
            info->u8();
            if (e.type != BomEntry::Folder)
                e.checksum = info->u32();
            if (e.type == BomEntry::Link) {
                const std::uint32_t length = info->u32();
                if (length > info->remaining())
                    return fail(QStringLiteral("a link target is longer than its block"));
                QByteArray target = info->bytes(length);
                // Takes off the closing zero byte that writeBom counts in the length; a target
                // stored without one is kept as it is.
                if (target.endsWith('\0'))
                    target.chop(1);
                e.linkTarget = target;
            }
        }
        if (info->failed())
            return fail(QStringLiteral("a path's metadata is cut short"));
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace packaging
