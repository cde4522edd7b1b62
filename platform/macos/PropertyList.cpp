#include "macos/PropertyList.h"

#include <QFileInfo>
#include <QtEndian>
#include <fcntl.h>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/SafeFiles.h"
#include "macos/NSURL.h"
#include "macos/PropertyListParts.h"

namespace macos {

MACOS_DEFINE_CLASS(NSPropertyListSerialization, Object, "propertyListWithData:options:format:error:",
                   "dataWithPropertyList:format:options:error:")

namespace plistparts {
namespace {
NSArray* const g_emptyArray = new NSArray();
NSDictionary* const g_emptyDictionary = new NSDictionary();
} // namespace
NSArray* Containers::emptyArray() { return g_emptyArray; }
NSDictionary* Containers::emptyDictionary() { return g_emptyDictionary; }

void* ReadArena::allocate(size_t size) {
    if (size > kMaxObject)
        throw std::bad_alloc();
    const size_t slot = slotBytes(size);
    if (!m_block || size_t(m_end - m_next) < slot) {
        retire();
        constexpr size_t kLargest = 64 * 1024;
        const size_t bytes = m_blockSize;
        m_blockSize = std::min(m_blockSize * 2, kLargest);
        void* raw = std::malloc(bytes);
        if (!raw)
            throw std::bad_alloc();
        m_block = new (raw) Block{kHold};
        m_next = static_cast<char*>(raw) + (sizeof(Block) + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
        m_end = static_cast<char*>(raw) + bytes;
        m_made = 0;
    }
    char* at = m_next;
    m_next += slot;
    ++m_made;
    *reinterpret_cast<Block**>(at) = m_block;
    return at + kSlotHead;
}

void ReadArena::release(Block* block, int64_t n) noexcept {
    if (block->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        block->~Block();
        std::free(block);
    }
}

void ReadArena::free(void* p) noexcept { release(*reinterpret_cast<Block**>(static_cast<char*>(p) - kSlotHead), 1); }

// The read makes no more objects in the block: its hold goes, and the
// block with it when every object made in it is gone already.
void ReadArena::retire() noexcept {
    if (!m_block)
        return;
    Block* block = m_block;
    m_block = nullptr;
    m_next = m_end = nullptr;
    release(block, kHold - m_made);
}
} // namespace plistparts

namespace {

using plistparts::Containers;

constexpr int kMaxDepth = NSPropertyListSerialization::kMaxDepth;

// --- Binary property lists ---

// References and offsets are read for every object, and their sizes are
// almost always one of these.
inline uint64_t bigEndian(const uchar* p, int n) {
    switch (n) {
    case 1:
        return p[0];
    case 2:
        return qFromBigEndian<quint16>(p);
    case 3:
        return uint64_t(qFromBigEndian<quint16>(p)) << 8 | p[2];
    case 4:
        return qFromBigEndian<quint32>(p);
    case 8:
        return qFromBigEndian<quint64>(p);
    default: {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        return v;
    }
    }
}

// A binary property list. check() walks its object graph without building
// anything: every offset, length and reference must lie inside the file,
// dictionary keys must be strings, nesting must stay shallow, there must be
// no cycle, and the objects that shared sub-trees expand to must fit in
// memory. build() then makes the objects straight from the
// bytes; it only ever runs on a list that passed, so it follows no offset,
// length or reference that was not already checked.
class BinaryList {
public:
    BinaryList(const uchar* bytes, uint64_t size) : b(bytes), size(size) {}

    bool check() {
        if (size < 8 + 1 + 32 || std::memcmp(b, "bplist00", 8) != 0)
            return false;
        const uchar* t = b + size - 32;
        offsetSize = t[6];
        refSize = t[7];
        numObjects = bigEndian(t + 8, 8);
        top = bigEndian(t + 16, 8);
        tableOffset = bigEndian(t + 24, 8);
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
            return false;
        if (tableOffset < 9 || tableOffset > size - 32 || numObjects == 0 || top >= numObjects)
            return false;
        if (numObjects > (size - 32 - tableOffset) / uint64_t(offsetSize))
            return false;
        if (refSize < 8 && numObjects > (uint64_t(1) << (8 * refSize)))
            return false;
        // Distinct objects are what the file describes; its size bounds them.
        if (numObjects > std::max<uint64_t>(size, uint64_t(1) << 22))
            return refuse(QStringLiteral("The property list holds more objects than its size allows."));
        // Leaves are made once and shared however often they are referred
        // to, but every reference to a container builds it anew: what a
        // list expands to is bounded by the memory the read makes, each
        // container counted at every place it is built. A list that shares
        // nothing stays far within the bound for its size.
        byteCap = std::max<uint64_t>(kExpandedBytes, size * 80);
        state.assign(size_t(numObjects), 0);
        cost.assign(size_t(numObjects), 0);
        checked = walk();
        return checked;
    }

    // The root object (+1), or nullptr; only after check() passed.
    id build(const Containers& make) {
        if (!checked)
            return nullptr;
        // The states say which leaves are shared and which strings are keys;
        // the table of shared leaves takes the place of the costs, which
        // count each one's uses from now on.
        leaves.assign(size_t(numObjects), nullptr);
        // A list for every depth there may be, made at once so that none moves.
        entriesAt.resize(size_t(kMaxDepth) + 1);
        struct ReleaseLeaves {
            BinaryList& list;
            ~ReleaseLeaves() {
                // Each keeps the references its uses took, the rest of its
                // budget and the table's own go.
                for (size_t i = 0; i < list.leaves.size(); ++i)
                    if (id leaf = list.leaves[i])
                        leaf->releaseMany(kLeafBudget - int64_t(list.cost[i]) + 1);
                list.leaves.clear();
            }
        } release{*this};
        return object(top, make, 0, false);
    }

private:
    struct Object {
        uint8_t type = 0;
        uint8_t info = 0;     // the marker's low four bits
        uint64_t refs = 0;    // position of the payload: the first reference of a container
        uint64_t count = 0;   // references that follow (a dictionary: keys, then values),
                              // bytes of data and ASCII strings, units of UTF-16 strings
        bool hasZero = false; // a string holding a zero character
    };

    uint64_t offsetOf(uint64_t index) const {
        return bigEndian(b + tableOffset + index * uint64_t(offsetSize), offsetSize);
    }

    bool length(uint64_t& pos, int info, uint64_t& out) const {
        if (info != 0xF) {
            out = uint64_t(info);
            return true;
        }
        if (pos >= tableOffset)
            return false;
        const uchar m = b[pos++];
        if ((m >> 4) != 1 || (m & 0xF) > 3)
            return false;
        const int n = 1 << (m & 0xF);
        if (tableOffset - pos < uint64_t(n))
            return false;
        out = bigEndian(b + pos, n);
        pos += uint64_t(n);
        return true;
    }

    // A 16-byte integer holds a 64-bit value: unsigned (its high half zero)
    // or negative (its high half all ones).
    static bool int128Fits(const uchar* p) {
        const uint64_t high = bigEndian(p, 8);
        const bool negative = (p[8] & 0x80) != 0;
        return high == 0 || (high == ~uint64_t(0) && negative);
    }

    bool refuse(const QString& why) const {
        if (m_why.isEmpty())
            m_why = why;
        return false;
    }

    bool read(uint64_t index, Object& o) const {
        uint64_t pos = offsetOf(index);
        if (pos < 8 || pos >= tableOffset)
            return false;
        const uchar marker = b[pos++];
        o.type = marker >> 4;
        const int info = marker & 0xF;
        o.info = uint8_t(info);
        o.refs = pos;
        const uint64_t room = tableOffset - pos;
        uint64_t n = 0;
        switch (o.type) {
        case 0x0: // false, true
            return info == 8 || info == 9;
        case 0x1: // integer of 1, 2, 4, 8 or 16 bytes
            if (info > 4 || room < (uint64_t(1) << info))
                return false;
            if (info == 4 && !int128Fits(b + pos))
                return refuse(QStringLiteral("An integer is out of range."));
            return true;
        case 0x2: // real of 4 or 8 bytes
            return (info == 2 || info == 3) && room >= (uint64_t(1) << info);
        case 0x3: // date: seconds from the reference date, which must be a number
            if (info != 3 || room < 8)
                return false;
            if (!plistparts::dateInRange(realAt(b + pos, 8)))
                return refuse(QStringLiteral("A date is no date or out of range."));
            return true;
        case 0x4: // data
            if (!length(pos, info, n) || n > tableOffset - pos)
                return false;
            o.refs = pos;
            o.count = n;
            return true;
        case 0x5: // ASCII string
            if (!length(pos, info, n) || n > tableOffset - pos)
                return false;
            o.refs = pos;
            o.count = n;
            o.hasZero = std::memchr(b + pos, 0, size_t(n)) != nullptr;
            return true;
        case 0x6: // UTF-16 string
            if (!length(pos, info, n) || n > (tableOffset - pos) / 2)
                return false;
            o.refs = pos;
            o.count = n;
            for (uint64_t i = 0; i < n && !o.hasZero; ++i)
                o.hasZero = b[pos + 2 * i] == 0 && b[pos + 2 * i + 1] == 0;
            return true;
        case 0x8: // UID
            return (info == 0 || info == 1 || info == 3 || info == 7) && room >= uint64_t(info + 1);
        case 0xA: // array
        case 0xC: // set
        case 0xD: // dictionary
            if (!length(pos, info, n))
                return false;
            if (o.type == 0xD) {
                if (n > (tableOffset - pos) / uint64_t(refSize) / 2)
                    return false;
                n *= 2;
            } else if (n > (tableOffset - pos) / uint64_t(refSize)) {
                return false;
            }
            o.refs = pos;
            o.count = n;
            return true;
        default:
            return false;
        }
    }

    // What the heap gives a block of n bytes: its header, rounded up.
    static uint64_t heapBytes(uint64_t n) { return n == 0 ? 0 : (n + 16 + 15) / 16 * 16; }

    // What a built container takes: the object in its arena and the
    // storage of its slots; a dictionary of more than a handful of entries
    // keeps a hash index of them beside: its nodes (whose storage grows in
    // steps ahead of their count, by half again at most) and up to four
    // buckets an entry.
    static uint64_t containerBytes(const Object& o) {
        if (o.type != 0xD)
            return kArrayBytes + heapBytes(o.count * sizeof(Strong));
        const uint64_t entries = o.count / 2;
        uint64_t bytes = kDictionaryBytes + heapBytes(entries * sizeof(std::pair<QString, Strong>));
        if (entries > plistparts::ReadDictionary::kLinearMax)
            bytes += heapBytes(entries * (sizeof(QString) + sizeof(qsizetype)) * 3 / 2) + heapBytes(entries * 5 + 256);
        return bytes;
    }

    // What a leaf takes once made: the object, and the characters of a
    // string (UTF-16) or the bytes of data on the heap.
    static uint64_t leafBytes(const Object& o) {
        switch (o.type) {
        case 0x4:
            return kLeafObjectBytes + heapBytes(o.count + 1);
        case 0x5:
        case 0x6:
            return kLeafObjectBytes + heapBytes(o.count * 2 + 2);
        default:
            return kLeafObjectBytes;
        }
    }

    bool add(uint64_t& total, uint64_t more) const {
        total += more;
        if (total + leafTotal <= byteCap)
            return true;
        // Objects shared by reference can describe a tree far larger than
        // the file; the refusal names that bound rather than a damaged file.
        return refuse(QStringLiteral("The property list would expand to more than %1 MiB in memory.")
                          .arg(byteCap / (1024 * 1024)));
    }

    bool walk() {
        struct Frame {
            uint64_t index;
            Object obj;
            uint64_t next = 0;
            uint64_t bytes = 0;
        };
        std::vector<Frame> stack;
        Object root;
        if (!read(top, root))
            return false;
        if (root.type != 0xA && root.type != 0xC && root.type != 0xD)
            return true;
        state[size_t(top)] = kOpen;
        stack.push_back({top, root, 0, containerBytes(root)});
        if (!add(stack.back().bytes, 0))
            return false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.obj.count) {
                const Frame done = f;
                stack.pop_back();
                state[size_t(done.index)] = kDone;
                cost[size_t(done.index)] = done.bytes;
                if (!stack.empty() && !add(stack.back().bytes, done.bytes))
                    return false;
                continue;
            }
            const uint64_t child = bigEndian(b + f.obj.refs + f.next * uint64_t(refSize), refSize);
            const bool isKey = f.obj.type == 0xD && f.next < f.obj.count / 2;
            ++f.next;
            if (child >= numObjects)
                return false;
            if (state[size_t(child)] == kOpen)
                return false; // a container that contains itself
            if (state[size_t(child)] >= 2) {
                if (isKey && (state[size_t(child)] & kKind) != kKeyable)
                    return false;
                // An object comes again: a container is built anew at its
                // whole cost, a UID's dictionary made again, a leaf shared.
                if (!add(f.bytes, (state[size_t(child)] & kUid) ? kUidBytes : cost[size_t(child)]))
                    return false;
                state[size_t(child)] |= kShared;
                continue;
            }
            Object o;
            if (!read(child, o))
                return false;
            // Keys are strings, and without a zero character: neither XML nor a
            // lookup by C string could carry one.
            if (isKey && ((o.type != 0x5 && o.type != 0x6) || o.hasZero))
                return false;
            if (o.type == 0xA || o.type == 0xC || o.type == 0xD) {
                if (stack.size() >= size_t(kMaxDepth))
                    return false;
                state[size_t(child)] = kOpen;
                const uint64_t bytes = containerBytes(o);
                stack.push_back({child, o, 0, bytes});
                if (bytes > byteCap)
                    return add(stack.back().bytes, 0);
                continue;
            }
            // A leaf is made once however often it is used (see leaf()):
            // its slots are counted with their containers, the leaf itself
            // once. A key's text is kept once for the read as well.
            state[size_t(child)] = ((o.type == 0x5 || o.type == 0x6) && !o.hasZero) ? kKeyable : kDone;
            cost[size_t(child)] = 0;
            if (o.type == 0x8) {
                // A UID reads as a dictionary of its number, made at every
                // place that refers to it.
                state[size_t(child)] |= kUid;
                if (!add(f.bytes, kUidBytes))
                    return false;
                continue;
            }
            leafTotal += leafBytes(o);
            if (!add(f.bytes, 0))
                return false;
        }
        return true;
    }

    uint64_t reference(const Object& container, uint64_t i) const {
        return bigEndian(b + container.refs + i * uint64_t(refSize), refSize);
    }

    static double realAt(const uchar* p, int bytes) {
        if (bytes == 4) {
            const auto bits = uint32_t(bigEndian(p, 4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return double(f);
        }
        const uint64_t bits = bigEndian(p, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // A leaf object (+1). Leaves are immutable, so one that the file refers
    // to from several places, or that lies in a container built at several
    // places (repeated), is made once and shared; one it refers to once is
    // handed over as it is made.
    id leaf(uint64_t index, const Object& o, const Containers& make, bool repeated) {
        if (!repeated && !(state[size_t(index)] & kShared))
            return leafOf(o, make);
        id& slot = leaves[size_t(index)];
        if (!slot) {
            slot = leafOf(o, make);
            if (!slot)
                return nullptr;
            // A shared leaf is referred to by thousands of containers in a
            // large file: rather than a locked count for each, it takes a
            // budget of references at once and hands them out.
            slot->retainMany(kLeafBudget);
        }
        return use(index);
    }

    // One reference of a shared leaf's budget, counted.
    id use(uint64_t index) {
        ++cost[size_t(index)];
        return leaves[size_t(index)];
    }

    // A new leaf object (+1).
    id leafOf(const Object& o, const Containers& make) const {
        const uchar* p = b + o.refs;
        switch (o.type) {
        case 0x1: {
            // Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed;
            // 16 bytes carry what is past the signed range (unsigned) or
            // below zero, in their low half.
            const int bytes = 1 << o.info;
            const uint64_t v = bytes == 16 ? bigEndian(p + 8, 8) : bigEndian(p, bytes);
            if (bytes == 16 && bigEndian(p, 8) == 0 && v > uint64_t(INT64_MAX))
                return make.unsignedInteger(v);
            return make.integer(int64_t(v));
        }
        case 0x2:
            return make.real(realAt(p, 1 << o.info));
        case 0x3:
            return make.date(NSDate::kReferenceDate + realAt(p, 8));
        case 0x4:
            return make.data(QByteArray(reinterpret_cast<const char*>(p), qsizetype(o.count)));
        case 0x5:
        case 0x6:
            return make.string(text(o));
        default:
            return nullptr;
        }
    }

    // The characters of a string object.
    QString text(const Object& o) const {
        const uchar* p = b + o.refs;
        if (o.type == 0x5)
            return QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(o.count));
        {
            // Big-endian UTF-16; a surrogate without its partner is dropped,
            // as it has no character to stand for.
            QString text(qsizetype(o.count), Qt::Uninitialized);
            QChar* out = text.data();
            qsizetype n = 0;
            for (uint64_t i = 0; i < o.count; ++i) {
                const auto c = char16_t((p[2 * i] << 8) | p[2 * i + 1]);
                if (QChar::isHighSurrogate(c)) {
                    if (i + 1 < o.count) {
                        const auto d = char16_t((p[2 * i + 2] << 8) | p[2 * i + 3]);
                        if (QChar::isLowSurrogate(d)) {
                            out[n++] = QChar(c);
                            out[n++] = QChar(d);
                            ++i;
                        }
                    }
                    continue;
                }
                if (!QChar::isLowSurrogate(c))
                    out[n++] = QChar(c);
            }
            text.truncate(n);
            return text;
        }
    }

    // The key of a string object, decoded once however many dictionaries
    // share it, and one for every string object of the same text; nullptr
    // when it can't be read. The check has made sure it is a string.
    plistparts::TextTable::Entry* key(uint64_t index) {
        if (keyOf.empty())
            keyOf.assign(size_t(numObjects), nullptr);
        plistparts::TextTable::Entry*& at = keyOf[size_t(index)];
        if (!at) {
            Object o;
            if (!read(index, o))
                return nullptr;
            QString t = text(o);
            const std::string_view bytes(reinterpret_cast<const char*>(t.constData()), size_t(t.size()) * 2);
            at = keyTexts.find(bytes);
            if (!at)
                at = &keyTexts.add(bytes, std::move(t));
        }
        return at;
    }

    // The object at an index (+1), nullptr when it cannot be made; repeated
    // when a container around it is built at more than one place.
    id object(uint64_t index, const Containers& make, int depth, bool repeated) {
        if (depth > kMaxDepth)
            return nullptr;
        if (leaves[size_t(index)])
            return use(index);
        Object o;
        if (!read(index, o))
            return nullptr;
        repeated = repeated || (state[size_t(index)] & kShared);
        switch (o.type) {
        case 0x0:
            return (o.info == 9 ? NSBoolean::yes() : NSBoolean::no())->retain();
        case 0x8:
            return make.uid(bigEndian(b + o.refs, o.info + 1));
        case 0xA:
        case 0xC: { // a set reads as an array
            NSArray* a = make.array(qsizetype(o.count));
            Strong owner = Strong::adopt(a);
            for (uint64_t i = 0; i < o.count; ++i) {
                id item = object(reference(o, i), make, depth + 1, repeated);
                if (!item)
                    return nullptr;
                make.adopt(a, item);
            }
            return owner.take();
        }
        case 0xD: {
            // The entries are gathered first: a key is told to come again
            // only between dictionaries filled one after the other. The
            // dictionary is made first, so that it lies in memory before
            // what it holds, in the order a walk of it reads them.
            const uint64_t n = o.count / 2;
            Strong d = Strong::adopt(make.dictionary(qsizetype(n)));
            struct Gathered {
                std::vector<std::pair<plistparts::TextTable::Entry*, id>>& entries;
                ~Gathered() {
                    for (auto& entry : entries)
                        entry.second->release();
                    entries.clear();
                }
            } gathered{entriesAt[size_t(depth)]};
            gathered.entries.clear();
            for (uint64_t i = 0; i < n; ++i) {
                plistparts::TextTable::Entry* k = key(reference(o, i));
                if (!k)
                    return nullptr;
                id value = object(reference(o, n + i), make, depth + 1, repeated);
                if (!value)
                    return nullptr;
                gathered.entries.emplace_back(k, value);
            }
            make.fill(static_cast<NSDictionary*>(d.get()), gathered.entries, dictionaries);
            return d.take();
        }
        default:
            return leaf(index, o, make, repeated);
        }
    }

public:
    // Why check() refused, when a value rather than the structure was at fault.
    const QString& why() const { return m_why; }

private:
    const uchar* b;
    uint64_t size;
    bool checked = false;
    mutable QString m_why;
    std::vector<id> leaves; // shared leaf objects by index, one reference each and a budget
    // More references than any file can take of one leaf: each use fills a
    // slot of a container, and the containers' memory is bounded by byteCap.
    static constexpr int64_t kLeafBudget = int64_t(1) << 40;
    // The keys: by the index of their string object, and by their text.
    std::vector<plistparts::TextTable::Entry*> keyOf;
    plistparts::TextTable keyTexts;
    // Entries of the dictionaries being made, a list per depth (a deeper
    // dictionary uses the lists below), and how many dictionaries were made.
    std::vector<std::vector<std::pair<plistparts::TextTable::Entry*, id>>> entriesAt;
    uint64_t dictionaries = 0;
    int offsetSize = 0;
    int refSize = 0;
    uint64_t numObjects = 0;
    uint64_t top = 0;
    uint64_t tableOffset = 0;
    // A bound on the memory a read of a small list makes.
    static constexpr uint64_t kExpandedBytes = uint64_t(256) * 1024 * 1024;
    uint64_t byteCap = 0;
    // The memory of the leaves, each counted once.
    uint64_t leafTotal = 0;
    static constexpr uint64_t kArrayBytes = plistparts::ReadArena::slotBytes(sizeof(plistparts::ReadMutableArray));
    static constexpr uint64_t kDictionaryBytes = plistparts::ReadArena::slotBytes(sizeof(plistparts::ReadMutableDictionary));
    static constexpr uint64_t kLeafObjectBytes =
        plistparts::ReadArena::slotBytes(std::max({sizeof(plistparts::ReadNumber), sizeof(plistparts::ReadLeaf<NSString>),
                            sizeof(plistparts::ReadLeaf<NSData>), sizeof(plistparts::ReadLeaf<NSDate>)}));
    static constexpr uint64_t kUidBytes =
        kDictionaryBytes + (sizeof(std::pair<QString, Strong>) + 16 + 15) / 16 * 16 + kLeafObjectBytes;
    // Per object: its kind of state in the low bits, and kShared once a
    // second reference to it is seen.
    enum : uint8_t { kUnseen = 0, kOpen = 1, kDone = 2, kKeyable = 3, kKind = 3, kShared = 4, kUid = 8 };
    std::vector<uint8_t> state;
    // The expanded bytes of finished containers, 0 for leaves; while the
    // list is built, the uses of each shared leaf.
    std::vector<uint64_t> cost;
};

void setError(NSError** error, const QString& text) {
    if (error)
        *error = NSError::error(NSCocoaErrorDomain, 3840, text);
}

QString filePath(const NSURL* url) {
    if (!url || !url->isFileURL())
        return {};
    return url->path();
}

// A property list from a file: a regular file only (a pipe, socket or
// device never blocks the reader), of a bounded size.
id readFile(const NSURL* url) {
    const QString path = filePath(url);
    if (path.isEmpty())
        return nullptr;
    return NSPropertyListSerialization::propertyListWithContentsOfFile(path, NSPropertyListSerialization::Immutable);
}

const QString& notInFormat() {
    static const QString text = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
    return text;
}

} // namespace

id NSPropertyListSerialization::propertyListWithData(const NSData* data, unsigned long options, Format* format,
                                                     NSError** error) {
    if (!data) {
        setError(error, QStringLiteral("No data."));
        return nullptr;
    }
    return propertyListWithBytes(data->byteArray(), options, format, error);
}

id NSPropertyListSerialization::propertyListWithBytes(const QByteArray& bytes, unsigned long options, Format* format,
                                                      NSError** error) {
    if (bytes.isEmpty() || bytes.size() > kMaxBytes) {
        setError(error, notInFormat());
        return nullptr;
    }
    const bool binary = bytes.startsWith("bplist");
    const Containers make(options != Immutable);
    id o = nullptr;
    QString why;
    if (binary) {
        // Read straight from the bytes once they have passed the check.
        BinaryList list(reinterpret_cast<const uchar*>(bytes.constData()), uint64_t(bytes.size()));
        if (list.check())
            o = list.build(make);
        why = list.why();
    } else {
        o = plistparts::readXml(bytes, make, why);
    }
    if (!o) {
        setError(error, why.isEmpty() ? notInFormat() : notInFormat() + QLatin1Char(' ') + why);
        return nullptr;
    }
    if (format)
        *format = binary ? BinaryFormat_v1_0 : XMLFormat_v1_0;
    return o->autorelease();
}

id NSPropertyListSerialization::propertyListWithContentsOfFile(const QString& path, unsigned long options,
                                                               NSError** error) {
    fw::CheckedRead file = fw::readRegularFile(path, kMaxBytes);
    if (file.error) {
        setError(error, file.error->message);
        return nullptr;
    }
    return propertyListWithBytes(file.data, options, nullptr, error);
}

namespace {

constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n";
constexpr char kXmlTail[] = "</plist>\n";

} // namespace

bool NSPropertyListSerialization::xmlBytes(const Object* plist, QByteArray& out, QString* error) {
    std::string xml;
    xml.reserve(4096);
    xml += kXmlHead;
    QString why;
    if (!plistparts::writeXml(plist, xml, why)) {
        if (error)
            *error = why;
        return false;
    }
    xml += kXmlTail;
    out = QByteArray(xml.data(), qsizetype(xml.size()));
    return true;
}

NSData* NSPropertyListSerialization::dataWithPropertyList(const Object* plist, Format format, NSError** error) {
    QByteArray xml;
    if (format != XMLFormat_v1_0) {
        setError(error, QStringLiteral("Only XML property lists are written."));
        return nullptr;
    }
    QString why;
    if (!xmlBytes(plist, xml, &why)) {
        setError(error, QStringLiteral("Property list invalid for format: %1").arg(why));
        return nullptr;
    }
    auto* d = new NSData(std::move(xml));
    d->autorelease();
    return d;
}

NSDictionary* dictionaryWithContentsOfURL(const NSURL* url) {
    id o = readFile(url);
    return dynamic_cast<NSDictionary*>(o);
}

NSArray* arrayWithContentsOfURL(const NSURL* url) {
    id o = readFile(url);
    return dynamic_cast<NSArray*>(o);
}

namespace {

// Writes a large list's text to its file on a thread of its own while the
// writer makes the next piece: copying a piece into the file's pages costs
// about half of what making it does. Each piece is sent on to the disk as
// soon as it is written, so that the flush of the commit waits only for the
// last. A list that fits one piece never starts the thread.
class PieceWriter {
public:
    explicit PieceWriter(fw::AtomicFile& file) : m_file(file) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    ~PieceWriter() { finish(); }

    // Takes the first used bytes of text, giving back a string to fill (one
    // written before, or an empty one); false once a write has failed (the
    // file's error says why). Waits while the thread is a few pieces behind,
    // so that memory stays bounded. Without a thread (none could be
    // started) the piece is written here.
    bool hand(std::string& text, size_t used) {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable() && !m_alone) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                m_alone = true;
            }
        }
        if (m_alone) {
            m_failed = m_failed || !write(text.data(), used);
            return !m_failed;
        }
        m_roomy.wait(lock, [&] { return m_failed || m_queue.size() < kQueued; });
        if (m_failed)
            return false;
        std::string spare;
        if (!m_spare.empty()) {
            spare = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_queue.push_back({std::move(text), used});
        text = std::move(spare);
        m_ready.notify_one();
        return true;
    }

    // Waits until every piece handed over is in the file; false when one
    // could not be written. The file is the caller's again afterwards.
    bool finish() {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        return !m_failed;
    }

private:
    struct Piece {
        std::string text;
        size_t used;
    };
    static constexpr size_t kQueued = 2;

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [&] { return m_closing || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            Piece piece = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            const bool ok = write(piece.text.data(), piece.used);
            lock.lock();
            m_spare.push_back(std::move(piece.text));
            if (!ok) {
                m_failed = true;
                m_queue.clear();
            }
            m_roomy.notify_one();
        }
    }

    bool write(const char* data, size_t size) {
        if (!m_file.write(data, size))
            return false;
        m_written += off_t(size);
        // Whole pages only: a page being written out would hold up the next
        // piece's write into it.
        const off_t upTo = m_written & ~off_t(4095);
        if (upTo > m_sent) {
            ::sync_file_range(m_file.fd(), m_sent, upTo - m_sent, SYNC_FILE_RANGE_WRITE);
            m_sent = upTo;
        }
        return true;
    }

    fw::AtomicFile& m_file;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_roomy;
    std::deque<Piece> m_queue;
    std::vector<std::string> m_spare; // written pieces' strings, to be filled again
    bool m_closing = false, m_failed = false, m_alone = false;
    off_t m_written = 0, m_sent = 0; // the writing thread's
    std::thread m_thread;
};

} // namespace

bool writeToURL(const Object* object, const NSURL* url, bool /*atomically*/, QString* error, SavedLink link) {
    auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!object)
        return failed(QStringLiteral("Nothing to write."));
    const auto* data = dynamic_cast<const NSData*>(object);
    if (!data && !dynamic_cast<const NSDictionary*>(object) && !dynamic_cast<const NSArray*>(object))
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("-[%1 writeToURL:atomically:]: unrecognized selector sent to instance")
                               .arg(object->className()));
    QString path = filePath(url);
    if (path.isEmpty())
        return failed(QStringLiteral("Only file URLs can be written to."));
    if (link == SavedLink::WriteThrough) {
        const QFileInfo info(path);
        if (info.isSymLink())
            path = info.canonicalFilePath().isEmpty() ? info.symLinkTarget() : info.canonicalFilePath();
    }
    // Saved atomically either way: a save that is cut short, or a list that
    // turns out to hold what it can't, leaves the old file, never half a new
    // one. A list goes to the file in pieces as it is written.
    fw::AtomicFile file(path);
    if (!file.open())
        return failed(file.error()->message);
    if (data) {
        if (!file.write(data->byteArray()) || !file.commit())
            return failed(file.error()->message);
        return true;
    }
    std::string xml;
    xml.reserve(512 * 1024);
    xml += kXmlHead;
    PieceWriter pieces(file);
    const plistparts::Spill spill = [&](std::string& text, size_t used) { return pieces.hand(text, used); };
    QString why;
    const bool made = plistparts::writeXml(object, xml, why, spill);
    if (!pieces.finish() || !made)
        return failed(why.isEmpty() && file.error() ? file.error()->message : why);
    xml += kXmlTail;
    if (!file.write(xml.data(), xml.size()) || !file.commit())
        return failed(file.error()->message);
    return true;
}

} // namespace macos
