#pragma once
// Pieces shared by the binary and the XML property-list readers and the XML
// writer. Internal to the platform library.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macos/Foundation.h"

namespace macos::plistparts {

// Releases the elements in order, asking for the memory of those a few
// places ahead first: the objects of a large read lie far apart, and
// waiting for each in turn is most of what freeing them costs.
template <class Items, class Element>
void releaseAhead(Items& items, Element element) {
    constexpr size_t kAhead = 4;
    const size_t n = items.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            if (id ahead = element(items[i + kAhead]).get())
                __builtin_prefetch(ahead, 1);
        }
        const Strong gone = std::move(element(items[i]));
    }
}

// The objects of one read are made side by side in blocks of the read's
// own rather than each on the heap: a large list holds a hundred thousand
// objects, and allocating and freeing them one by one was most of what a
// read cost. Each object still goes when its last reference does (parts of
// a tree may outlive it and be released on any thread); a block is given
// back when the last object made in it is gone.
class ReadArena {
public:
    ReadArena() = default;
    ReadArena(const ReadArena&) = delete;
    ReadArena& operator=(const ReadArena&) = delete;
    ~ReadArena() { retire(); }
    // Room for an object of size bytes, at most kMaxObject.
    void* allocate(size_t size);
    // Gives back the room of an object made by allocate, on any thread.
    static void free(void* p) noexcept;

    static constexpr size_t kMaxObject = 256;

    // Each object's room begins with its block, so that its room finds the
    // way back to it however long the read that made it is gone: the
    // block's address, padded, then the object, padded.
    static constexpr size_t kSlotAlign = alignof(std::max_align_t);
    static constexpr size_t kSlotHead = kSlotAlign;
    static constexpr size_t slotBytes(size_t size) {
        return kSlotHead + (size + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
    }

private:
    struct Block {
        // Objects of the block still alive, plus kHold while the read may
        // still make more in it.
        std::atomic<int64_t> live;
    };
    static constexpr int64_t kHold = int64_t(1) << 62;
    void retire() noexcept;
    // n of the block's count gone: the block too when they were the last.
    static void release(Block* block, int64_t n) noexcept;
    Block* m_block = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
    int64_t m_made = 0;
    // Blocks grow from small (a small list keeps little memory) to large.
    size_t m_blockSize = 2048;
};

// What makes a class's objects in a read's arena: `new (arena) T(...)`, and
// deleting one gives its room back to its block.
struct MadeInArena {
    static void* operator new(size_t size, ReadArena& arena) { return arena.allocate(size); }
    static void operator delete(void* p, ReadArena&) noexcept { ReadArena::free(p); }
    static void operator delete(void* p) noexcept { ReadArena::free(p); }
};

// The leaves the readers make: the platform's own classes, in the arena.
template <class Base>
class ReadLeaf final : public Base, public MadeInArena {
public:
    using Base::Base;
};
class ReadNumber final : public NSNumber, public MadeInArena {
public:
    ReadNumber(char type, int64_t i) { m_type = type; m_value.i = i; }
    ReadNumber(char type, uint64_t u) { m_type = type; m_value.u = u; }
    ReadNumber(char type, double d) { m_type = type; m_value.d = d; }
};

// The containers the readers fill. They are the platform's own classes (they
// report NSArray, NSDictionary and their mutable kinds); only the way they
// are filled differs, adopting each element without an extra retain.
template <class Base>
class ReadArrayOf final : public Base, public MadeInArena {
public:
    ~ReadArrayOf() override {
        releaseAhead(this->m_items, [](Strong& s) -> Strong& { return s; });
    }
    void reserve(qsizetype n) { this->m_items.reserve(size_t(n)); }
    void adopt(id o) { this->m_items.push_back(Strong::adopt(o)); }
};
template <class Base>
class ReadDictionaryOf final : public Base, public MadeInArena {
public:
    // Up to this many entries a dictionary keeps no index (what a read
    // counts against its bound).
    using Base::kLinearMax;
    ~ReadDictionaryOf() override {
        releaseAhead(this->m_entries, [](std::pair<QString, Strong>& e) -> Strong& { return e.second; });
    }
    void reserve(qsizetype n) { this->reserveEntries(n); }
    // A key the dictionary doesn't hold yet.
    void adoptNew(const QString& key, id o) { this->append(key, Strong::adopt(o)); }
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

// Texts of one read by their bytes, each decoded once and then shared: a
// document repeats the same few keys in thousands of dictionaries. Equal
// bytes are one entry, so a key is known by its entry's address. Open
// addressing on Qt's seeded hash, so that crafted texts can't make look-ups
// slow; an entry keeps its address as more are added.
class TextTable {
public:
    struct Entry {
        QString text;
        // The last dictionary that took this key (see dictionaryOf).
        uint64_t lastDictionary = 0;
        // Dictionaries that took it, up to 2: the second one makes it a
        // shared key (see sharedKey).
        uint8_t uses = 0;
    };
    Entry* find(std::string_view bytes) const;
    // For bytes not yet in the table.
    Entry& add(std::string_view bytes, QString text);
    size_t size() const { return m_entries.size(); }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0; // its place plus one; 0 for an empty slot
    };
    size_t hashOf(std::string_view bytes) const;
    void grow();
    std::vector<Slot> m_slots;
    std::deque<Entry> m_entries;
    std::vector<std::pair<size_t, size_t>> m_spans; // each entry's bytes in m_bytes
    std::string m_bytes;
};

// A key that many dictionaries hold is copied into every one, and every
// copy counts a reference with a locked instruction, made again when it
// goes: in a large file those take much of the time. Such keys are kept
// instead, once, for the life of the process, in a bounded store whose
// texts are held without counting. The text of the store, or text itself
// once the store is full.
QString sharedKey(const QString& text);

// Makes the objects of one read, in its arena: the containers of the kind
// the options ask for, and the leaves.
class Containers {
public:
    explicit Containers(bool mutableContainers) : m_mutable(mutableContainers) {}
    Containers(const Containers&) = delete;
    Containers& operator=(const Containers&) = delete;

    NSArray* array(qsizetype n) const {
        if (!m_mutable && n == 0)
            return static_cast<NSArray*>(emptyArray()->retain());
        if (m_mutable) {
            auto* a = new (m_arena) ReadMutableArray();
            a->reserve(n);
            return a;
        }
        auto* a = new (m_arena) ReadArray();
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
        if (!m_mutable && n == 0)
            return static_cast<NSDictionary*>(emptyDictionary()->retain());
        if (m_mutable) {
            auto* d = new (m_arena) ReadMutableDictionary();
            d->reserve(n);
            return d;
        }
        auto* d = new (m_arena) ReadDictionary();
        d->reserve(n);
        return d;
    }
    void adopt(NSDictionary* d, const QString& key, id o) const {
        if (m_mutable)
            static_cast<ReadMutableDictionary*>(d)->adopt(key, o);
        else
            static_cast<ReadDictionary*>(d)->adopt(key, o);
    }
    // The dictionary of entries gathered in the file's order, each value
    // (+1) adopted; a key that comes again replaces the value and keeps its
    // first place. The keys are entries of one table, so a repeated key is
    // told by its entry: serial counts the dictionaries made so far.
    NSDictionary* dictionaryOf(std::vector<std::pair<TextTable::Entry*, id>>& entries, uint64_t& serial) const {
        return fill(dictionary(qsizetype(entries.size())), entries, serial);
    }
    // The same into a dictionary made for as many entries.
    NSDictionary* fill(NSDictionary* d, std::vector<std::pair<TextTable::Entry*, id>>& entries, uint64_t& serial) const {
        const uint64_t self = ++serial;
        for (auto& [key, value] : entries) {
            if (key->lastDictionary == self) {
                adopt(d, key->text, value);
                continue;
            }
            key->lastDictionary = self;
            if (key->uses < 2 && ++key->uses == 2)
                key->text = sharedKey(key->text);
            if (m_mutable)
                static_cast<ReadMutableDictionary*>(d)->adoptNew(key->text, value);
            else
                static_cast<ReadDictionary*>(d)->adoptNew(key->text, value);
        }
        entries.clear();
        return d;
    }
    // What the XML form of a UID says: a dictionary of its number.
    id uid(uint64_t v) const {
        NSDictionary* d = dictionary(1);
        adopt(d, QStringLiteral("CF$UID"), integer(int64_t(v)));
        return d;
    }
    // The leaves (+1).
    NSNumber* integer(int64_t v) const { return new (m_arena) ReadNumber('q', v); }
    NSNumber* unsignedInteger(uint64_t v) const { return new (m_arena) ReadNumber('Q', v); }
    NSNumber* real(double v) const { return new (m_arena) ReadNumber('d', v); }
    NSString* string(QString text) const { return new (m_arena) ReadLeaf<NSString>(std::move(text)); }
    NSData* data(QByteArray bytes) const { return new (m_arena) ReadLeaf<NSData>(std::move(bytes)); }
    NSDate* date(double since1970) const { return new (m_arena) ReadLeaf<NSDate>(since1970); }

private:
    // Empty immutable containers can't change, so every read shares one of
    // each, as the platform's own readers do (made when the library loads,
    // so that counts of live objects stay level across reads).
    static NSArray* emptyArray();
    static NSDictionary* emptyDictionary();
    bool m_mutable;
    mutable ReadArena m_arena;
};

// Dates lie within 2^53 seconds (about 285 million years) of the reference
// date: beyond, a double no longer holds every whole second, so no calendar
// date could be told from its neighbours. Both readers refuse what lies
// outside, and the writer writes everything inside.
constexpr double kDateLimit = 9007199254740992.0;
inline bool dateInRange(double sinceReferenceDate) {
    return sinceReferenceDate >= -kDateLimit && sinceReferenceDate <= kDateLimit;
}

// The proleptic Gregorian calendar in UTC, with astronomical year numbers
// (year 0 is 1 BC): days since 1970-01-01 and back.
int64_t daysFromCivil(int64_t year, int month, int day);
void civilFromDays(int64_t days, int64_t& year, int& month, int& day);

// An XML property list (UTF-8, or UTF-16 with its byte-order mark) made into
// objects (+1); nullptr with a sentence in error when it is none.
id readXml(const QByteArray& bytes, const Containers& make, QString& error);
// The XML form of plist appended to out; false with a sentence naming the
// offending key in error when it holds what XML or a property list can't.
// With spill, what out holds is handed to it whenever it holds more than a
// few hundred kilobytes: the string and how many of its bytes are the text
// (its size may be larger). spill writes them away and may swap the string
// for another (its own buffer, of any size), which the writer then fills
// from the start. A false from spill ends the write with false and error
// untouched.
using Spill = std::function<bool(std::string& text, size_t used)>;
bool writeXml(const Object* plist, std::string& out, QString& error, const Spill& spill = {});

} // namespace macos::plistparts
