/*
 * Parses a whole folder-layout file and returns its records, or the text of the first check that
 * fails. Reader::read() goes through the allocator's header, block table, contents table and free
 * lists before it touches the tree, as the tree names its nodes by block number and m_addresses
 * must be filled to place them. Space does the bounds-checked reads, with offsets that leave out
 * the file's first four bytes. A failed check throws Fault from however deep in the walk, and
 * readFolderLayout turns it into the returned QString.
 */
#include "packaging/FolderLayoutReader.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace packagingtests {
namespace {

struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void require(bool condition, const char* what) {
    if (!condition)
        throw Fault(what);
}

// Big-endian reads from the allocator's space, which starts at byte 4.
class Space {
public:
    explicit Space(const QByteArray& file) : m_file(file) {}
    std::uint32_t u32(std::uint64_t at) const {
        // The sum is made in 64 bits, so a large 32-bit offset from the file cannot wrap round the
        // check. u32(0) reads file bytes 4 to 7 and so needs a file of at least 8.
        require(at + 4 + 4 <= std::uint64_t(m_file.size()), "read past the end of the file");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | std::uint8_t(m_file[qsizetype(at + 4 + std::uint64_t(i))]);
        return v;
    }
    std::uint8_t u8(std::uint64_t at) const {
        require(at + 4 + 1 <= std::uint64_t(m_file.size()), "read past the end of the file");
        return std::uint8_t(m_file[qsizetype(at + 4)]);
    }
    QByteArray bytes(std::uint64_t at, std::uint64_t n) const {
        require(at + 4 + n <= std::uint64_t(m_file.size()), "read past the end of the file");
        return m_file.mid(qsizetype(at + 4), qsizetype(n));
    }

private:
    const QByteArray& m_file;
};

struct Block {
    std::uint64_t offset, size;
};

// An address packs two values in a word: the low five bits are the base-2 logarithm of the size,
// the rest is the offset. 0x200C gives offset 0x2000 and size 1 << 12, or 4096.
Block decode(std::uint32_t address) {
    return {address & ~std::uint32_t(0x1f), std::uint64_t(1) << (address & 0x1f)};
}

class Reader {
public:
    explicit Reader(const QByteArray& file) : m_file(file), m_space(file) {}

    LayoutFile read() {
        require(m_file.size() >= 36 && m_file.left(4) == QByteArray("\0\0\0\1", 4), "no leading 1");
        require(m_space.bytes(0, 4) == "Bud1", "no Bud1 magic");
        const std::uint32_t infoOffset = m_space.u32(4), infoSize = m_space.u32(8);
        require(m_space.u32(12) == infoOffset, "the allocator's offset and its copy differ");
        require(infoSize >= 32 && (infoSize & (infoSize - 1)) == 0, "the allocator's block size is not a power of two");

        const std::uint32_t count = m_space.u32(infoOffset);
        require(m_space.u32(infoOffset + 4) == 0, "the word after the block count is not zero");
        std::uint64_t at = infoOffset + 8;
        for (std::uint32_t i = 0; i < count; ++i, at += 4)
            m_addresses.push_back(m_space.u32(at));
        // The table is padded to a multiple of 256 slots: 5 blocks fill 256 slots, 257 fill 512.
        // The padding must be read through, as the contents table starts right after it.
        const std::uint64_t tableSlots = (std::uint64_t(count) + 255) / 256 * 256;
        for (std::uint64_t i = count; i < tableSlots; ++i, at += 4)
            require(m_space.u32(at) == 0, "the block table's padding is not zero");
        require(!m_addresses.empty() && decode(m_addresses[0]).offset == infoOffset &&
                    decode(m_addresses[0]).size == infoSize,
                "block 0 is not the allocator's block");

        const std::uint32_t tocCount = m_space.u32(at);
        at += 4;
        std::map<QByteArray, std::uint32_t> toc;
        for (std::uint32_t i = 0; i < tocCount; ++i) {
            const std::uint8_t length = m_space.u8(at);
            const QByteArray name = m_space.bytes(at + 1, length);
            toc[name] = m_space.u32(at + 1 + length);
            at += 1 + length + 4;
        }
        require(toc.size() == 1 && toc.count("DSDB"), "the table of contents is not one DSDB entry");

        // The header, the allocated blocks and the free ones tile 2 GiB.
        std::vector<Block> tiles{{0, 32}};
        for (const std::uint32_t address : m_addresses) {
            // A zero address would decode to offset 0 and size 1, which clashes with the header's
            // tile and fails the tiling below.
            const Block block = decode(address);
            require(block.offset + block.size + 4 <= std::uint64_t(m_file.size()), "a block lies past the end of the file");
            tiles.push_back(block);
        }
        for (int k = 0; k < 32; ++k) {
            // List k holds bare offsets of free blocks, their size being 2^k. These may lie past
            // the end of the file, so they get no check against its size.
            const std::uint32_t n = m_space.u32(at);
            at += 4;
            for (std::uint32_t i = 0; i < n; ++i, at += 4)
                tiles.push_back({m_space.u32(at), std::uint64_t(1) << k});
        }
        require(at <= std::uint64_t(infoOffset) + infoSize, "the allocator's data overruns its block");
        std::sort(tiles.begin(), tiles.end(), [](const Block& a, const Block& b) { return a.offset < b.offset; });
        std::uint64_t next = 0;
        for (const Block& tile : tiles) {
            require(tile.offset % tile.size == 0, "a block is not aligned to its size");
            // With the tiles sorted, one comparison finds both faults: a start below next is an
            // overlap, one above it a gap. The first tile after the header must start at 32.
            require(tile.offset == next, "blocks overlap or leave a gap");
            next = tile.offset + tile.size;
        }
        require(next == std::uint64_t(1) << 31, "the blocks do not cover the whole space");

        const Block header = block(toc["DSDB"]);
        require(header.size >= 20, "the tree header is too small");
        const std::uint32_t root = m_space.u32(header.offset);
        LayoutFile out;
        out.internalLevels = m_space.u32(header.offset + 4);
        const std::uint32_t recordCount = m_space.u32(header.offset + 8);
        out.nodes = m_space.u32(header.offset + 12);
        require(m_space.u32(header.offset + 16) == 0x1000, "the page size is not 4096");
        walk(root, 0, out);
        require(m_visited.size() == out.nodes, "the node count is wrong");
        require(out.records.size() == recordCount, "the record count is wrong");
        for (std::size_t i = 1; i < out.records.size(); ++i) {
            const auto& a = out.records[i - 1];
            const auto& b = out.records[i];
            const QString fa = a.name.toCaseFolded(), fb = b.name.toCaseFolded();
            // The order is strict, so two records with the same folded name and code fail too.
            require(fa < fb || (fa == fb && a.code < b.code), "the records are not in key order");
        }
        return out;
    }

private:
    Block block(std::uint32_t id) {
        require(id < m_addresses.size() && m_addresses[id] != 0, "a block number is not allocated");
        return decode(m_addresses[id]);
    }

    void walk(std::uint32_t id, std::uint32_t depth, LayoutFile& out) {
        // Inserting before the descent stops a cycle of nodes from recursing for ever. Number 0 is
        // the allocator's own block and cannot be a node.
        require(id != 0 && m_visited.insert(id).second, "a node is reached twice");
        const Block node = block(id);
        require(node.size == 0x1000, "a node is not one page");
        const std::uint32_t rightmost = m_space.u32(node.offset);
        const std::uint32_t count = m_space.u32(node.offset + 4);
        require(count > 0, "a node is empty");
        std::uint64_t at = node.offset + 8;
        // A zero rightmost child marks a leaf. The root has depth 0, so a tree of one leaf states
        // 0 internal levels.
        if (rightmost == 0)
            require(depth == out.internalLevels, "a leaf is not at the tree's depth");
        else
            require(depth < out.internalLevels, "an internal node sits below the tree's depth");
        for (std::uint32_t i = 0; i < count; ++i) {
            if (rightmost != 0) {
                // In an internal node a child number precedes each record, and its subtree sorts
                // before that record. Visiting child, record, child, record and then rightmost
                // yields the records in key order.
                walk(m_space.u32(at), depth + 1, out);
                at += 4;
            }
            out.records.push_back(record(at));
        }
        require(at <= node.offset + node.size, "a node's records overrun its page");
        if (rightmost != 0)
            walk(rightmost, depth + 1, out);
    }

    // Reads one record and moves at past it, so the caller finds the next one there. The value's
    // length follows from the type, which is why an unknown type has to end the read.
    LayoutRecord record(std::uint64_t& at) {
        LayoutRecord r;
        const std::uint32_t length = m_space.u32(at);
        require(length <= 1024, "a name is implausibly long");
        at += 4;
        for (std::uint32_t i = 0; i < length; ++i, at += 2)
            r.name.append(QChar(char16_t((m_space.u8(at) << 8) | m_space.u8(at + 1))));
        r.code = m_space.bytes(at, 4);
        r.type = m_space.bytes(at + 4, 4);
        at += 8;
        if (r.type == "long" || r.type == "shor") {
            r.number = m_space.u32(at);
            r.value = m_space.bytes(at, 4);
            at += 4;
        } else if (r.type == "bool") {
            r.value = m_space.bytes(at, 1);
            at += 1;
        } else if (r.type == "type") {
            r.value = m_space.bytes(at, 4);
            at += 4;
        } else if (r.type == "comp" || r.type == "dutc") {
            r.value = m_space.bytes(at, 8);
            at += 8;
        } else if (r.type == "blob") {
            const std::uint32_t n = m_space.u32(at);
            r.value = m_space.bytes(at + 4, n);
            at += 4 + n;
        } else if (r.type == "ustr") {
            const std::uint32_t n = m_space.u32(at);
            // The count is in UTF-16 units of two bytes; doubling it in 64 bits keeps 0x80000000
            // from becoming 0.
            r.value = m_space.bytes(at + 4, 2 * std::uint64_t(n));
            at += 4 + 2 * std::uint64_t(n);
        } else {
            throw Fault("a record has an unknown data type");
        }
        return r;
    }

    const QByteArray& m_file;
    Space m_space;
    std::vector<std::uint32_t> m_addresses;
    std::set<std::uint32_t> m_visited;
};

}  // namespace

std::variant<LayoutFile, QString> readFolderLayout(const QByteArray& file) {
    try {
        return Reader(file).read();
    } catch (const Fault& fault) {
        return QString::fromUtf8(fault.what());
    }
}

}  // namespace packagingtests
