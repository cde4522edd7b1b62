#include "packaging/FolderLayout.h"
#include "framework/Plist.h"

#include <QList>


#include <algorithm>
#include <array>
#include <memory>

#include "packaging/Bytes.h"

namespace packaging {
namespace {

// Every tree node is one page of this size; the tree's header says so too.
constexpr int kPageLog2 = 12;
constexpr std::uint32_t kPageSize = 1u << kPageLog2;
constexpr std::uint32_t kNodeHeader = 8;  // the leaf marker or rightmost child, and the count

// The window's top-left corner on screen: the template gives only its size.
constexpr int kWindowLeft = 200, kWindowTop = 120;

struct Record {
    QString name;
    QByteArray code;  // four letters
    QByteArray bytes;  // the whole record as stored
};

Record makeRecord(const QString& name, const char* code, const char* type, const QByteArray& value) {
    Record record{name, QByteArray(code, 4), {}};
    put32(record.bytes, std::uint32_t(name.size()));
    for (const QChar c : name)
        put16(record.bytes, c.unicode());
    record.bytes.append(code, 4);
    record.bytes.append(type, 4);
    record.bytes.append(value);
    return record;
}

// Names as the volume's HFS+ side stores them, and as a Mac therefore reads
// them back: decomposed by the Unicode 3.2 tables, except for the ranges
// HFS+ leaves whole (general punctuation to the CJK radicals and the CJK
// compatibility ideographs), whose singleton decompositions would turn one
// character into another.
bool keptWhole(char32_t c) {
    return (c >= 0x2000 && c <= 0x2fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0x2f800 && c <= 0x2faff);
}
QString storedName(const QString& name) {
    QString out, run;
    for (const uint code : name.toUcs4()) {
        const char32_t c = code;
        const QString one = QString::fromUcs4(&c, 1);
        if (keptWhole(c)) {
            out += run.normalized(QString::NormalizationForm_D, QChar::Unicode_3_2) + one;
            run.clear();
        } else {
            run += one;
        }
    }
    return out + run.normalized(QString::NormalizationForm_D, QChar::Unicode_3_2);
}

QByteArray blob(const QByteArray& data) {
    QByteArray out;
    put32(out, std::uint32_t(data.size()));
    return out + data;
}

// Keys ignore letter case, then order by property code.
bool recordBefore(const Record& a, const Record& b) {
    if (const int byName = a.name.compare(b.name, Qt::CaseInsensitive))
        return byName < 0;
    return a.code < b.code;
}

QByteArray binaryPlist(plist_t dict) {
    return fw::plistBinary(fw::PlistNode(dict).get());
}

QByteArray windowSettings(const FolderWindow::Size& size) {
    plist_t dict = plist_new_dict();
    const QByteArray bounds = QStringLiteral("{{%1, %2}, {%3, %4}}")
                                  .arg(kWindowLeft)
                                  .arg(kWindowTop)
                                  .arg(size.width)
                                  .arg(size.height)
                                  .toUtf8();
    plist_dict_set_item(dict, "WindowBounds", plist_new_string(bounds.constData()));
    for (const char* key : {"ContainerShowSidebar", "ShowPathbar", "ShowSidebar", "ShowStatusBar", "ShowTabView", "ShowToolbar"})
        plist_dict_set_item(dict, key, plist_new_bool(0));
    return binaryPlist(dict);
}

// A plain white background: a picture would need an alias to a file on the
// finished volume, which does not exist while the volume is being made.
QByteArray iconViewSettings(int iconSize) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "arrangeBy", plist_new_string("none"));
    plist_dict_set_item(dict, "backgroundType", plist_new_uint(1));
    for (const char* key : {"backgroundColorRed", "backgroundColorGreen", "backgroundColorBlue"})
        plist_dict_set_item(dict, key, plist_new_real(1.0));
    plist_dict_set_item(dict, "gridOffsetX", plist_new_real(0));
    plist_dict_set_item(dict, "gridOffsetY", plist_new_real(0));
    plist_dict_set_item(dict, "gridSpacing", plist_new_real(100));
    plist_dict_set_item(dict, "iconSize", plist_new_real(iconSize));
    plist_dict_set_item(dict, "labelOnBottom", plist_new_bool(1));
    plist_dict_set_item(dict, "showIconPreview", plist_new_bool(1));
    plist_dict_set_item(dict, "showItemInfo", plist_new_bool(0));
    plist_dict_set_item(dict, "textSize", plist_new_real(12));
    plist_dict_set_item(dict, "viewOptionsVersion", plist_new_uint(1));
    return binaryPlist(dict);
}

QByteArray iconLocation(const IconPlace& icon) {
    QByteArray value;
    put32(value, std::uint32_t(icon.x));
    put32(value, std::uint32_t(icon.y));
    value.append(QByteArray(6, char(0xff)));
    value.append(QByteArray(2, '\0'));
    return blob(value);
}

// A node of the tree: a leaf holds records; an internal node holds
// records with the child before each, and the rightmost child after them.
struct Node {
    std::vector<int> records;
    std::vector<int> children;  // empty for a leaf, else records.size() + 1
};

// Splits a level's sorted entries into nodes that fit a page. Entry i costs
// cost[i] bytes in a node; between two nodes one entry moves up to the
// parent as their separator. No node is left empty: when the last entry
// would become a separator with nothing after it, the one before it goes up
// instead.
struct Split {
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, last) of each node
    std::vector<std::size_t> separators;
};
Split split(const std::vector<std::uint32_t>& cost) {
    Split out;
    std::size_t i = 0;
    const std::size_t n = cost.size();
    while (i < n) {
        const std::size_t first = i;
        std::uint32_t used = kNodeHeader;
        while (i < n && used + cost[i] <= kPageSize)
            used += cost[i++];
        if (i < n && i + 1 == n)
            --i;
        out.runs.emplace_back(first, i);
        if (i < n)
            out.separators.push_back(i++);
    }
    return out;
}

// Blocks are handed out the buddy way from a 2 GiB space: a free block is
// halved until it has the size asked for, the other halves stay free.
class BuddySpace {
public:
    BuddySpace() { m_free[31].push_back(0); }
    std::uint32_t allocate(int log2) {
        int k = log2;
        while (m_free[std::size_t(k)].empty())
            ++k;
        auto& list = m_free[std::size_t(k)];
        const auto lowest = std::min_element(list.begin(), list.end());
        const std::uint32_t offset = *lowest;
        list.erase(lowest);
        while (k > log2) {
            --k;
            m_free[std::size_t(k)].push_back(offset + (1u << k));
        }
        return offset;
    }
    std::size_t freeCount() const {
        std::size_t count = 0;
        for (const auto& list : m_free)
            count += list.size();
        return count;
    }
    void write(QByteArray& out) const {
        for (auto list : m_free) {
            std::sort(list.begin(), list.end());
            put32(out, std::uint32_t(list.size()));
            for (const std::uint32_t offset : list)
                put32(out, offset);
        }
    }

private:
    std::array<std::vector<std::uint32_t>, 32> m_free;
};

int log2Above(std::size_t size) {
    int k = 5;  // the smallest block
    while ((std::size_t(1) << k) < size)
        ++k;
    return k;
}

}  // namespace

fw::Expected<QByteArray> encodeFolderLayout(const FolderWindow& window) {
    std::vector<Record> records;
    for (const IconPlace& icon : window.icons) {
        const QString name = storedName(icon.name);
        if (name.isEmpty())
            return fw::failure(QStringLiteral("an item without a name can't be placed in the window"));
        if (name.size() > kFolderLayoutMaxName)
            return fw::failure(QStringLiteral("the name %1 is longer than %2 characters").arg(icon.name).arg(kFolderLayoutMaxName));
        if (icon.x > kFolderLayoutMaxCoordinate || icon.y > kFolderLayoutMaxCoordinate)
            return fw::failure(QStringLiteral("the position of %1 is out of range").arg(icon.name));
        records.push_back(makeRecord(name, "Iloc", "blob", iconLocation(icon)));
    }
    const QString folder = QStringLiteral(".");
    if (window.size) {
        if (window.size->width == 0 || window.size->height == 0 || window.size->width > kFolderLayoutMaxCoordinate ||
            window.size->height > kFolderLayoutMaxCoordinate)
            return fw::failure(QStringLiteral("the window size is out of range"));
        records.push_back(makeRecord(folder, "bwsp", "blob", blob(windowSettings(*window.size))));
    }
    records.push_back(makeRecord(folder, "icvp", "blob", blob(iconViewSettings(window.iconSize))));
    QByteArray one;
    put32(one, 1);
    records.push_back(makeRecord(folder, "vSrn", "long", one));
    records.push_back(makeRecord(folder, "vstl", "type", QByteArrayLiteral("icnv")));
    std::stable_sort(records.begin(), records.end(), recordBefore);
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (!recordBefore(records[i - 1], records[i]))
            return fw::failure(QStringLiteral("the names %1 and %2 are the same ignoring case and composition").arg(records[i - 1].name, records[i].name));
    }

    // The tree, built from the leaves up; each level's separators are the
    // entries of the level above.
    std::vector<Node> nodes;
    std::vector<std::uint32_t> cost;
    for (const Record& record : records)
        cost.push_back(std::uint32_t(record.bytes.size()));
    Split level = split(cost);
    std::vector<int> levelNodes;
    for (const auto& [first, last] : level.runs) {
        Node leaf;
        for (std::size_t i = first; i < last; ++i)
            leaf.records.push_back(int(i));
        levelNodes.push_back(int(nodes.size()));
        nodes.push_back(std::move(leaf));
    }
    std::vector<int> separators(level.separators.begin(), level.separators.end());
    int internalLevels = 0;
    while (levelNodes.size() > 1) {
        cost.clear();
        for (const int record : separators)
            cost.push_back(4 + std::uint32_t(records[std::size_t(record)].bytes.size()));
        // A run [first, last) of separators takes children first..last.
        level = split(cost);
        std::vector<int> parents, promoted;
        for (const auto& [first, last] : level.runs) {
            Node parent;
            for (std::size_t i = first; i < last; ++i) {
                parent.children.push_back(levelNodes[i]);
                parent.records.push_back(separators[i]);
            }
            parent.children.push_back(levelNodes[last]);
            parents.push_back(int(nodes.size()));
            nodes.push_back(std::move(parent));
        }
        for (const std::size_t i : level.separators)
            promoted.push_back(separators[i]);
        levelNodes = std::move(parents);
        separators = std::move(promoted);
        ++internalLevels;
    }

    // Block numbers: 0 is the allocator's own block, 1 the tree's header,
    // then one per node.
    BuddySpace space;
    const std::uint32_t headerOffset = space.allocate(5);
    const std::uint32_t treeHeaderOffset = space.allocate(5);
    std::vector<std::uint32_t> nodeOffsets;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodeOffsets.push_back(space.allocate(kPageLog2));
    const std::size_t blockCount = 2 + nodes.size();
    const std::size_t addressSlots = (blockCount + 255) / 256 * 256;
    // Allocating this block splits at most 31 more free blocks off.
    const std::size_t allocatorBound = 8 + 4 * addressSlots + 4 + 1 + 4 + 4 + 32 * 4 + 4 * (space.freeCount() + 31);
    const int allocatorLog2 = log2Above(allocatorBound);
    const std::uint32_t allocatorOffset = space.allocate(allocatorLog2);

    auto address = [](std::uint32_t offset, int log2) { return offset | std::uint32_t(log2); };
    QByteArray allocator;
    put32(allocator, std::uint32_t(blockCount));
    put32(allocator, 0);
    put32(allocator, address(allocatorOffset, allocatorLog2));
    put32(allocator, address(treeHeaderOffset, 5));
    for (const std::uint32_t offset : nodeOffsets)
        put32(allocator, address(offset, kPageLog2));
    allocator.append(QByteArray(qsizetype(4 * (addressSlots - blockCount)), '\0'));
    put32(allocator, 1);
    allocator.append(char(4));
    allocator.append("DSDB", 4);
    put32(allocator, 1);
    space.write(allocator);

    QByteArray header("Bud1", 4);
    put32(header, allocatorOffset);
    put32(header, 1u << allocatorLog2);
    put32(header, allocatorOffset);
    header.append(QByteArray(16, '\0'));

    const int rootNode = levelNodes.front();
    QByteArray treeHeader;
    put32(treeHeader, std::uint32_t(2 + rootNode));
    put32(treeHeader, std::uint32_t(internalLevels));
    put32(treeHeader, std::uint32_t(records.size()));
    put32(treeHeader, std::uint32_t(nodes.size()));
    put32(treeHeader, kPageSize);

    std::uint32_t end = std::max({headerOffset + 32, treeHeaderOffset + 32, allocatorOffset + (1u << allocatorLog2)});
    for (const std::uint32_t offset : nodeOffsets)
        end = std::max(end, offset + kPageSize);
    // Offsets count from the fourth byte of the file, after a leading 1.
    QByteArray file(qsizetype(4 + end), '\0');
    auto place = [&](std::uint32_t offset, const QByteArray& bytes) { file.replace(qsizetype(4 + offset), bytes.size(), bytes); };
    file[3] = 1;
    place(headerOffset, header);
    place(treeHeaderOffset, treeHeader);
    place(allocatorOffset, allocator);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        QByteArray page;
        put32(page, node.children.empty() ? 0 : std::uint32_t(2 + node.children.back()));
        put32(page, std::uint32_t(node.records.size()));
        for (std::size_t r = 0; r < node.records.size(); ++r) {
            if (!node.children.empty())
                put32(page, std::uint32_t(2 + node.children[r]));
            page.append(records[std::size_t(node.records[r])].bytes);
        }
        place(nodeOffsets[i], page);
    }
    return file;
}

}  // namespace packaging
