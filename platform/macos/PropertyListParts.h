#pragma once
// Pieces shared by the binary and the XML property-list readers and the XML
// writer. Internal to the platform library.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "macos/Foundation.h"

namespace macos::plistparts {

// The containers the readers fill. They are the platform's own classes (they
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

// Makes the readers' containers of the kind the options ask for.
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
// With spill, what out holds is handed to it (to write away, then out is
// emptied) whenever it holds more than a few hundred kilobytes; a false from
// spill ends the write with false and error untouched.
bool writeXml(const Object* plist, std::string& out, QString& error,
              const std::function<bool(const char*, size_t)>& spill = {});

} // namespace macos::plistparts
