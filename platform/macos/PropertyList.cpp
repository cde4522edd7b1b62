#include "macos/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <plist/plist.h>

#include "macos/NSURL.h"

namespace macos {

MACOS_DEFINE_CLASS(NSPropertyListSerialization, Object, "propertyListWithData:options:format:error:",
                   "dataWithPropertyList:format:options:error:")

namespace {

constexpr int kMaxDepth = NSPropertyListSerialization::kMaxDepth;

// The containers the reader fills. They are the platform's own classes (they
// report NSArray, NSDictionary and their mutable kinds); only the way they
// are filled differs, adopting each element without an extra retain.
template <class Base>
class ReadArrayOf final : public Base {
public:
    void reserve(qsizetype n) { this->m_items.reserve(size_t(n)); }
    void adopt(id o) { this->m_items.push_back(Strong::adopt(o)); }
};
template <class Base>
class ReadDictionaryOf final : public Base {
public:
    void reserve(qsizetype n) { this->reserveEntries(n); }
    // A key that comes again replaces the value and keeps its first place.
    void adopt(const QString& key, id o) {
        const qsizetype at = this->find(key);
        if (at >= 0)
            this->m_entries[size_t(at)].second = Strong::adopt(o);
        else
            this->append(key, Strong::adopt(o));
    }
};
using ReadArray = ReadArrayOf<NSArray>;
using ReadMutableArray = ReadArrayOf<NSMutableArray>;
using ReadDictionary = ReadDictionaryOf<NSDictionary>;
using ReadMutableDictionary = ReadDictionaryOf<NSMutableDictionary>;

// Makes the reader's containers of the kind the options ask for.
class Containers {
public:
    explicit Containers(bool mutableContainers) : m_mutable(mutableContainers) {}

    NSArray* array(qsizetype n) const {
        if (m_mutable) {
            auto* a = new ReadMutableArray();
            a->reserve(n);
            return a;
        }
        auto* a = new ReadArray();
        a->reserve(n);
        return a;
    }
    void adopt(NSArray* a, id o) const {
        if (m_mutable)
            static_cast<ReadMutableArray*>(a)->adopt(o);
        else
            static_cast<ReadArray*>(a)->adopt(o);
    }
    NSDictionary* dictionary(qsizetype n) const {
        if (m_mutable) {
            auto* d = new ReadMutableDictionary();
            d->reserve(n);
            return d;
        }
        auto* d = new ReadDictionary();
        d->reserve(n);
        return d;
    }
    void adopt(NSDictionary* d, const QString& key, id o) const {
        if (m_mutable)
            static_cast<ReadMutableDictionary*>(d)->adopt(key, o);
        else
            static_cast<ReadDictionary*>(d)->adopt(key, o);
    }
    // What the XML form of a UID says: a dictionary of its number.
    id uid(uint64_t v) const {
        NSDictionary* d = dictionary(1);
        adopt(d, QStringLiteral("CF$UID"), NSNumber::make('q', int64_t(v)));
        return d;
    }

private:
    bool m_mutable;
};

// --- Binary property lists, and the check made before XML reaches libplist ---

uint64_t bigEndian(const uchar* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// A binary property list. check() walks its object graph without building
// anything: every offset, length and reference must lie inside the file,
// dictionary keys must be strings, nesting must stay shallow, there must be
// no cycle, and shared sub-trees must not expand to more nodes than the file
// could honestly describe. build() then makes the objects straight from the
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
        nodeCap = std::max<uint64_t>(size, uint64_t(1) << 22);
        state.assign(size_t(numObjects), 0);
        nodes.assign(size_t(numObjects), 0);
        checked = walk();
        return checked;
    }

    // The root object (+1), or nullptr; only after check() passed.
    id build(const Containers& make) {
        if (!checked)
            return nullptr;
        // The check's tables are done with; the leaf table takes their place.
        std::vector<uint8_t>().swap(state);
        std::vector<uint64_t>().swap(nodes);
        leaves.assign(size_t(numObjects), nullptr);
        struct ReleaseLeaves {
            std::vector<id>& leaves;
            ~ReleaseLeaves() {
                for (id leaf : leaves)
                    if (leaf)
                        leaf->release();
                leaves.clear();
            }
        } release{leaves};
        return object(top, make, 0);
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
            return info <= 4 && room >= (uint64_t(1) << info);
        case 0x2: // real of 4 or 8 bytes
            return (info == 2 || info == 3) && room >= (uint64_t(1) << info);
        case 0x3: // date: seconds from the reference date, which must be a number
            return info == 3 && room >= 8 && std::isfinite(realAt(b + pos, 8));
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

    bool add(uint64_t& total, uint64_t more) const {
        total += more;
        return total <= nodeCap;
    }

    bool walk() {
        struct Frame {
            uint64_t index;
            Object obj;
            uint64_t next = 0;
            uint64_t nodes = 1;
        };
        std::vector<Frame> stack;
        Object root;
        if (!read(top, root))
            return false;
        if (root.type != 0xA && root.type != 0xC && root.type != 0xD)
            return true;
        state[size_t(top)] = 1;
        stack.push_back({top, root});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.obj.count) {
                const Frame done = f;
                stack.pop_back();
                state[size_t(done.index)] = 2;
                nodes[size_t(done.index)] = done.nodes;
                if (!stack.empty() && !add(stack.back().nodes, done.nodes))
                    return false;
                continue;
            }
            const uint64_t child = bigEndian(b + f.obj.refs + f.next * uint64_t(refSize), refSize);
            const bool isKey = f.obj.type == 0xD && f.next < f.obj.count / 2;
            ++f.next;
            if (child >= numObjects)
                return false;
            if (state[size_t(child)] == 1)
                return false; // a container that contains itself
            if (state[size_t(child)] >= 2) {
                if (isKey && state[size_t(child)] != 3)
                    return false;
                if (!add(f.nodes, nodes[size_t(child)]))
                    return false;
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
                state[size_t(child)] = 1;
                stack.push_back({child, o});
                continue;
            }
            state[size_t(child)] = ((o.type == 0x5 || o.type == 0x6) && !o.hasZero) ? 3 : 2;
            nodes[size_t(child)] = 1;
            if (!add(f.nodes, 1))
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
    // to from several places is made once and shared, as are the key texts.
    id leaf(uint64_t index, const Object& o) {
        id& slot = leaves[size_t(index)];
        if (slot)
            return slot->retain();
        const uchar* p = b + o.refs;
        switch (o.type) {
        case 0x1: {
            // Every integer as 64 bits, as libplist keeps them: negative ones
            // are stored in two's complement, and of a 16-byte one the low
            // half carries the value.
            const int bytes = 1 << o.info;
            const uint64_t v = bytes == 16 ? bigEndian(p + 8, 8) : bigEndian(p, bytes);
            slot = NSNumber::make('q', int64_t(v));
            break;
        }
        case 0x2:
            slot = NSNumber::makeReal('d', realAt(p, 1 << o.info));
            break;
        case 0x3:
            slot = new NSDate(NSDate::kReferenceDate + realAt(p, 8));
            break;
        case 0x4:
            slot = new NSData(QByteArray(reinterpret_cast<const char*>(p), qsizetype(o.count)));
            break;
        case 0x5:
            slot = new NSString(QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(o.count)));
            break;
        case 0x6: {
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
            slot = new NSString(std::move(text));
            break;
        }
        default:
            return nullptr;
        }
        return slot->retain();
    }

    // The text of a key; the check has made sure it is a string.
    bool keyText(uint64_t index, QString& out) {
        id s = leaves[size_t(index)];
        if (!s) {
            Object o;
            if (!read(index, o) || !(s = leaf(index, o)))
                return false;
            s->release(); // the leaf table keeps it
        }
        out = static_cast<NSString*>(s)->string();
        return true;
    }

    // The object at an index (+1), nullptr when it cannot be made.
    id object(uint64_t index, const Containers& make, int depth) {
        if (depth > kMaxDepth)
            return nullptr;
        if (id shared = leaves[size_t(index)])
            return shared->retain();
        Object o;
        if (!read(index, o))
            return nullptr;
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
                id item = object(reference(o, i), make, depth + 1);
                if (!item)
                    return nullptr;
                make.adopt(a, item);
            }
            return owner.take();
        }
        case 0xD: {
            const uint64_t n = o.count / 2;
            NSDictionary* d = make.dictionary(qsizetype(n));
            Strong owner = Strong::adopt(d);
            QString key;
            for (uint64_t i = 0; i < n; ++i) {
                if (!keyText(reference(o, i), key))
                    return nullptr;
                id value = object(reference(o, n + i), make, depth + 1);
                if (!value)
                    return nullptr;
                make.adopt(d, key, value);
            }
            return owner.take();
        }
        default:
            return leaf(index, o);
        }
    }

    const uchar* b;
    uint64_t size;
    bool checked = false;
    std::vector<id> leaves; // shared leaf objects by index, one reference each
    int offsetSize = 0;
    int refSize = 0;
    uint64_t numObjects = 0;
    uint64_t top = 0;
    uint64_t tableOffset = 0;
    uint64_t nodeCap = 0;
    std::vector<uint8_t> state; // 0 unseen, 1 open container, 2 done, 3 done string that can be a key
    std::vector<uint64_t> nodes; // expanded node count of finished objects
};

// XML, before libplist parses it: no zero character, and a nesting depth
// within the limit. Markup cannot hide '<' inside text, so counting the
// container tags (outside comments, CDATA sections and declarations) gives
// the depth before the parser has to recurse through it.
bool xmlAcceptable(const char* p, qsizetype n) {
    const char* end = p + n;
    // A zero character is no XML, raw or as a reference, and libplist cannot
    // take one in a key.
    if (std::memchr(p, 0, size_t(n)))
        return false;
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '&', size_t(end - q)))); ++q) {
        if (end - q < 3 || q[1] != '#')
            continue;
        const char* r = q + 2;
        const bool hex = r < end && (*r == 'x' || *r == 'X');
        if (hex)
            ++r;
        uint64_t value = 0;
        bool digits = false;
        for (; r < end && value < 0x110000; ++r) {
            const char c = *r;
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                break;
            value = value * (hex ? 16 : 10) + uint64_t(d);
            digits = true;
        }
        if (digits && value == 0)
            return false;
    }
    int depth = 0;
    auto find = [&](const char* from, const char* what) -> const char* {
        const size_t len = std::strlen(what);
        for (const char* q = from; q + len <= end; ++q) {
            q = static_cast<const char*>(std::memchr(q, what[0], size_t(end - q)));
            if (!q || q + len > end)
                return nullptr;
            if (std::memcmp(q, what, len) == 0)
                return q;
        }
        return nullptr;
    };
    auto startsWith = [&](const char* q, const char* what) {
        const size_t len = std::strlen(what);
        return size_t(end - q) >= len && std::memcmp(q, what, len) == 0;
    };
    for (const char* q = p; q < end;) {
        q = static_cast<const char*>(std::memchr(q, '<', size_t(end - q)));
        if (!q)
            break;
        const char* close = nullptr;
        if (startsWith(q, "<!--")) {
            close = find(q + 4, "-->");
        } else if (startsWith(q, "<![CDATA[")) {
            close = find(q + 9, "]]>");
        } else if (startsWith(q, "<?") || startsWith(q, "<!")) {
            close = find(q + 2, ">");
        } else {
            const bool closing = q + 1 < end && q[1] == '/';
            const char* name = q + 1 + (closing ? 1 : 0);
            close = find(name, ">");
            if (!close)
                return true; // truncated: the parser rejects it
            const bool container = startsWith(name, "array") || startsWith(name, "dict");
            if (container) {
                if (closing)
                    --depth;
                else if (close[-1] != '/' && ++depth > kMaxDepth)
                    return false;
            }
        }
        if (!close)
            return true;
        q = close + 1;
    }
    return true;
}

// --- libplist nodes to platform objects --------------------------------------

struct FreeIter {
    void operator()(void* p) const { std::free(p); }
};

// The key texts of one read: a document repeats the same few keys in
// thousands of dictionaries, and each is decoded once and then shared.
class KeyTable {
public:
    const QString& text(const char* utf8) {
        const std::string_view k(utf8);
        auto it = m_keys.find(k);
        if (it == m_keys.end())
            it = m_keys.emplace(std::string(k), QString::fromUtf8(k.data(), qsizetype(k.size()))).first;
        return it->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_keys;
};

// A +1 object, or nullptr for a node kind that has no platform object.
id objectFromNode(plist_t node, const Containers& make, KeyTable& keys, int depth) {
    if (!node || depth > kMaxDepth)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return (v ? NSBoolean::yes() : NSBoolean::no())->retain();
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 bits; negative ones in two's complement.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return NSNumber::make('q', int64_t(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return NSNumber::makeReal('d', d);
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        const char* s = plist_get_string_ptr(node, &len);
        return new NSString(QString::fromUtf8(s, qsizetype(len)));
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* d = plist_get_data_ptr(node, &len);
        return new NSData(QByteArray(d, qsizetype(len)));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return new NSDate(NSDate::kReferenceDate + double(sec) + double(usec) / 1e6);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return make.uid(v);
    }
    case PLIST_ARRAY: {
        const uint32_t n = plist_array_get_size(node);
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        std::unique_ptr<void, FreeIter> guard(it);
        NSArray* a = make.array(qsizetype(n));
        Strong owner = Strong::adopt(a);
        for (uint32_t i = 0; i < n; ++i) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            id o = objectFromNode(item, make, keys, depth + 1);
            if (!o)
                return nullptr;
            make.adopt(a, o);
        }
        return owner.take();
    }
    case PLIST_DICT: {
        const uint32_t n = plist_dict_get_size(node);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::unique_ptr<void, FreeIter> guard(it);
        NSDictionary* d = make.dictionary(qsizetype(n));
        Strong owner = Strong::adopt(d);
        for (uint32_t i = 0; i < n; ++i) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            std::unique_ptr<char, FreeIter> keyGuard(key);
            if (!key)
                return nullptr;
            id o = objectFromNode(value, make, keys, depth + 1);
            if (!o)
                return nullptr;
            make.adopt(d, keys.text(key), o);
        }
        return owner.take();
    }
    default:
        return nullptr;
    }
}

struct FreePlist {
    void operator()(plist_t p) const { plist_free(p); }
};

void setError(NSError** error, const QString& text) {
    if (error)
        *error = NSError::error(NSCocoaErrorDomain, 3840, text);
}

// --- The XML writer ------------------------------------------------------------

class XmlWriter {
public:
    explicit XmlWriter(std::string& out) : out(out) {}

    bool write(const Object* o, int depth) {
        if (!o || depth > kMaxDepth)
            return false;
        switch (kindOf(o)) {
        case Kind::String:
            indent(depth);
            out += "<string>";
            if (!escaped(static_cast<const NSString*>(o)->string()))
                return false;
            out += "</string>\n";
            return true;
        case Kind::Boolean:
            indent(depth);
            out += static_cast<const NSNumber*>(o)->boolValue() ? "<true/>\n" : "<false/>\n";
            return true;
        case Kind::Number:
            number(static_cast<const NSNumber*>(o), depth);
            return true;
        case Kind::Date: {
            // The XML form spells a date with a four-digit year.
            const double seconds = std::floor(static_cast<const NSDate*>(o)->timeIntervalSince1970());
            if (!(seconds >= kFirstWritable && seconds <= kLastWritable))
                return false;
            indent(depth);
            const QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
            out += "<date>";
            out += t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
            out += "</date>\n";
            return true;
        }
        case Kind::Data: {
            indent(depth);
            out += "<data>\n";
            const QByteArray b64 = static_cast<const NSData*>(o)->byteArray().toBase64();
            for (qsizetype i = 0; i < b64.size(); i += 68) {
                indent(depth);
                out.append(b64.constData() + i, size_t(std::min<qsizetype>(68, b64.size() - i)));
                out += '\n';
            }
            indent(depth);
            out += "</data>\n";
            return true;
        }
        case Kind::Array: {
            auto a = static_cast<const NSArray*>(o);
            indent(depth);
            if (a->count() == 0) {
                out += "<array/>\n";
                return true;
            }
            out += "<array>\n";
            for (qsizetype i = 0; i < a->count(); ++i)
                if (!write(a->objectAtIndex(i), depth + 1))
                    return false;
            indent(depth);
            out += "</array>\n";
            return true;
        }
        case Kind::Dictionary: {
            auto dict = static_cast<const NSDictionary*>(o);
            indent(depth);
            if (dict->count() == 0) {
                out += "<dict/>\n";
                return true;
            }
            out += "<dict>\n";
            // Keys in sorted order, so that equal dictionaries give equal files.
            std::vector<const std::pair<QString, Strong>*> entries;
            entries.reserve(size_t(dict->count()));
            for (const auto& e : dict->entries())
                entries.push_back(&e);
            std::sort(entries.begin(), entries.end(), [](auto x, auto y) { return x->first < y->first; });
            for (auto e : entries) {
                indent(depth + 1);
                out += "<key>";
                if (!escaped(e->first))
                    return false;
                out += "</key>\n";
                if (!write(e->second.get(), depth + 1))
                    return false;
            }
            indent(depth);
            out += "</dict>\n";
            return true;
        }
        case Kind::Other:
            break;
        }
        return false; // no property-list kind
    }

private:
    enum class Kind { String, Boolean, Number, Date, Data, Array, Dictionary, Other };
    static constexpr double kFirstWritable = -62135596800.0; // 0001-01-01 00:00:00 UTC
    static constexpr double kLastWritable = 253402300799.0;  // 9999-12-31 23:59:59 UTC

    // The platform's own classes are known by their class object, which
    // costs less than a chain of casts; anything else (a subclass of
    // another kind) is asked the long way.
    static Kind kindOf(const Object* o) {
        static const Class* const string = NSString::classObject();
        static const Class* const boolean = NSBoolean::classObject();
        static const Class* const number = NSNumber::classObject();
        static const Class* const dictionary = NSDictionary::classObject();
        static const Class* const mutableDictionary = NSMutableDictionary::classObject();
        static const Class* const array = NSArray::classObject();
        static const Class* const mutableArray = NSMutableArray::classObject();
        const Class* c = o->cls();
        if (c == string)
            return Kind::String;
        if (c == dictionary || c == mutableDictionary)
            return Kind::Dictionary;
        if (c == number)
            return Kind::Number;
        if (c == boolean)
            return Kind::Boolean;
        if (c == array || c == mutableArray)
            return Kind::Array;
        if (dynamic_cast<const NSString*>(o))
            return Kind::String;
        if (dynamic_cast<const NSBoolean*>(o))
            return Kind::Boolean;
        if (dynamic_cast<const NSNumber*>(o))
            return Kind::Number;
        if (dynamic_cast<const NSDate*>(o))
            return Kind::Date;
        if (dynamic_cast<const NSData*>(o))
            return Kind::Data;
        if (dynamic_cast<const NSArray*>(o))
            return Kind::Array;
        if (dynamic_cast<const NSDictionary*>(o))
            return Kind::Dictionary;
        return Kind::Other;
    }

    void indent(int depth) { out.append(size_t(depth), '\t'); }

    // False for text that XML cannot carry at all: a zero character has no
    // form, not even as a character reference, that a reader accepts.
    bool escaped(const QString& s) {
        // Plain ASCII text, the usual case, goes straight in.
        const ushort* p = s.utf16();
        const qsizetype n = s.size();
        const size_t start = out.size();
        out.resize(start + size_t(n));
        char* dst = out.data() + start;
        qsizetype i = 0;
        for (; i < n; ++i) {
            const ushort c = p[i];
            if (c >= 0x80 || c < 0x20 || c == '&' || c == '<' || c == '>')
                break;
            dst[i] = char(c);
        }
        if (i == n)
            return true;
        out.resize(start);
        if (s.contains(QChar(0)))
            return false;
        const QByteArray u = s.toUtf8();
        qsizetype plain = 0;
        auto flush = [&](qsizetype at) {
            out.append(u.constData() + plain, size_t(at - plain));
            plain = at + 1;
        };
        for (qsizetype k = 0; k < u.size(); ++k) {
            const uchar c = uchar(u[k]);
            const char* rep = nullptr;
            char buf[8];
            if (c == '&')
                rep = "&amp;";
            else if (c == '<')
                rep = "&lt;";
            else if (c == '>')
                rep = "&gt;";
            else if (c < 0x20 && c != '\t' && c != '\n') {
                // Control characters cannot stand raw in XML text.
                std::snprintf(buf, sizeof buf, "&#x%X;", unsigned(c));
                rep = buf;
            }
            if (rep) {
                flush(k);
                out += rep;
            }
        }
        flush(u.size());
        return true;
    }

    void number(const NSNumber* n, int depth) {
        indent(depth);
        char buf[64];
        if (n->isReal()) {
            out += "<real>";
            const double d = n->doubleValue();
            if (std::isnan(d))
                out += "nan";
            else if (std::isinf(d))
                out += d > 0 ? "+infinity" : "-infinity";
            else {
                auto r = n->type() == 'f' ? std::to_chars(buf, buf + sizeof buf, n->floatValue())
                                          : std::to_chars(buf, buf + sizeof buf, d);
                out.append(buf, size_t(r.ptr - buf));
            }
            out += "</real>\n";
            return;
        }
        out += "<integer>";
        auto r = n->isUnsigned() ? std::to_chars(buf, buf + sizeof buf, n->unsignedLongLongValue())
                                 : std::to_chars(buf, buf + sizeof buf, n->longLongValue());
        out.append(buf, size_t(r.ptr - buf));
        out += "</integer>\n";
    }

    std::string& out;
};

QString filePath(const NSURL* url) {
    if (!url || !url->isFileURL())
        return {};
    return url->path();
}

id readFile(const NSURL* url) {
    const QString path = filePath(url);
    if (path.isEmpty())
        return nullptr;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > NSPropertyListSerialization::kMaxBytes)
        return nullptr;
    const QByteArray bytes = f.readAll();
    return NSPropertyListSerialization::propertyListWithBytes(bytes, NSPropertyListSerialization::Immutable);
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
    const QString bad = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
    if (bytes.isEmpty() || bytes.size() > kMaxBytes) {
        setError(error, bad);
        return nullptr;
    }
    const bool binary = bytes.startsWith("bplist");
    const Containers make(options != Immutable);
    id o = nullptr;
    if (binary) {
        // Read straight from the bytes once they have passed the check.
        BinaryList list(reinterpret_cast<const uchar*>(bytes.constData()), uint64_t(bytes.size()));
        if (list.check())
            o = list.build(make);
    } else if (xmlAcceptable(bytes.constData(), bytes.size())) {
        plist_t root = nullptr;
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
        std::unique_ptr<void, FreePlist> guard(root);
        KeyTable keys;
        o = root ? objectFromNode(root, make, keys, 0) : nullptr;
    }
    if (!o) {
        setError(error, bad);
        return nullptr;
    }
    if (format)
        *format = binary ? BinaryFormat_v1_0 : XMLFormat_v1_0;
    return o->autorelease();
}

bool NSPropertyListSerialization::xmlBytes(const Object* plist, QByteArray& out) {
    std::string xml;
    xml.reserve(4096);
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n";
    if (!XmlWriter(xml).write(plist, 0))
        return false;
    xml += "</plist>\n";
    out = QByteArray(xml.data(), qsizetype(xml.size()));
    return true;
}

NSData* NSPropertyListSerialization::dataWithPropertyList(const Object* plist, Format format, NSError** error) {
    QByteArray xml;
    if (format != XMLFormat_v1_0) {
        setError(error, QStringLiteral("Only XML property lists are written."));
        return nullptr;
    }
    if (!xmlBytes(plist, xml)) {
        setError(error, QStringLiteral("Property list invalid for format."));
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

bool writeToURL(const Object* object, const NSURL* url, bool atomically) {
    if (!object)
        return false;
    QByteArray bytes;
    if (auto d = dynamic_cast<const NSData*>(object)) {
        bytes = d->byteArray();
    } else if (dynamic_cast<const NSDictionary*>(object) || dynamic_cast<const NSArray*>(object)) {
        if (!NSPropertyListSerialization::xmlBytes(object, bytes))
            return false;
    } else {
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("-[%1 writeToURL:atomically:]: unrecognized selector sent to instance")
                               .arg(object->className()));
    }
    const QString path = filePath(url);
    if (path.isEmpty())
        return false;
    if (atomically) {
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        return f.commit();
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace macos
