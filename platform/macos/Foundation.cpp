/*
 * Builds reference-counted strings, numbers, data, dates, arrays, dictionaries and errors on Qt
 * and standard containers. Apart from process-wide singletons and the internal make helpers,
 * factory methods hand back autoreleased objects, while copy and mutableCopy give the caller a
 * reference to release. Containers hold elements through Strong and lend them out as plain
 * pointers. Comparison and printing go through the virtual isEqual and description, so nested
 * containers are handled recursively. Dictionaries keep their entries in insertion order and add a
 * hash index past kLinearMax entries; every change to the entries has to keep that index in step.
 */
#include "macos/Foundation.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace macos {

const QString NSCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
const QString NSPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

// Gives a null QString for nil and for objects that are not strings, since dynamic_cast yields
// null in both cases.
QString toQString(const Object* o) {
    if (auto s = dynamic_cast<const NSString*>(o))
        return s->string();
    return QString();
}

// --- NSString ---------------------------------------------------------------
MACOS_DEFINE_CLASS(NSString, Object, "length", "UTF8String", "dataUsingEncoding:", "isEqualToString:",
                   "stringWithString:", "stringWithUTF8String:", "copy", "intValue", "doubleValue", "boolValue")

NSString* NSString::stringWithString(const QString& s) {
    auto* o = new NSString(s);
    o->autorelease();
    return o;
}

// Reads up to the first zero byte; a null pointer gives nil.
NSString* NSString::stringWithUTF8String(const char* bytes) {
    if (!bytes)
        return nullptr;
    return stringWithBytes(QByteArray(bytes));
}

NSString* NSString::stringWithBytes(const QByteArray& bytes, unsigned long encoding) {
    QString s;
    if (encoding == kUTF8) {
        // Stateless makes a sequence cut off at the end of the bytes an error, instead of being
        // held back for a next chunk.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder does its work when the result is converted to a QString, so hasError() means
        // something only after this assignment.
        s = dec.decode(bytes);
        if (dec.hasError())
            return nullptr;
    } else {
        // Any encoding other than UTF-8 is read as Latin-1, where each byte is a character and
        // decoding can't fail.
        s = QString::fromLatin1(bytes);
    }
    return stringWithString(s);
}

// Characters outside Latin-1 are lost when the encoding isn't UTF-8.
NSData* NSString::dataUsingEncoding(unsigned long encoding) const {
    const QByteArray b = encoding == kUTF8 ? m_s.toUtf8() : m_s.toLatin1();
    auto* d = new NSData(b);
    d->autorelease();
    return d;
}

bool NSString::isEqual(const Object* o) const {
    auto s = dynamic_cast<const NSString*>(o);
    return s && s->m_s == m_s;
}

// --- NSNumber ---------------------------------------------------------------
MACOS_DEFINE_CLASS(NSNumber, Object, "objCType", "intValue", "shortValue", "longValue", "longLongValue",
                   "unsignedIntValue", "unsignedShortValue", "unsignedLongValue", "unsignedLongLongValue",
                   "floatValue", "doubleValue", "boolValue", "numberWithInt:", "numberWithBool:")

namespace {
// Runs the factory at once and autoreleases its result, so the lambdas below may capture their
// arguments by reference.
template <class F>
NSNumber* autoreleased(F make) {
    NSNumber* n = make();
    n->autorelease();
    return n;
}
} // namespace

// The make functions return a reference the caller owns. The type letter decides how the value is
// read later, so it has to match the member that was filled.
NSNumber* NSNumber::make(char type, int64_t i) {
    auto* n = new NSNumber();
    n->m_type = type;
    n->m_value.i = i;
    return n;
}
NSNumber* NSNumber::makeUnsigned(char type, uint64_t u) {
    auto* n = new NSNumber();
    n->m_type = type;
    n->m_value.u = u;
    return n;
}
NSNumber* NSNumber::makeReal(char type, double d) {
    auto* n = new NSNumber();
    n->m_type = type;
    n->m_value.d = d;
    return n;
}

NSNumber* NSNumber::numberWithInt(int32_t v) { return autoreleased([&] { return make('i', v); }); }
NSNumber* NSNumber::numberWithShort(int16_t v) { return autoreleased([&] { return make('s', v); }); }
// The 'l' and 'L' types take 32-bit values, whatever the width of long on the host.
NSNumber* NSNumber::numberWithLong(int32_t v) { return autoreleased([&] { return make('l', v); }); }
NSNumber* NSNumber::numberWithLongLong(int64_t v) { return autoreleased([&] { return make('q', v); }); }
NSNumber* NSNumber::numberWithChar(char v) { return autoreleased([&] { return make('c', v); }); }
NSNumber* NSNumber::numberWithUnsignedInt(uint32_t v) { return autoreleased([&] { return makeUnsigned('I', v); }); }
NSNumber* NSNumber::numberWithUnsignedShort(uint16_t v) { return autoreleased([&] { return makeUnsigned('S', v); }); }
NSNumber* NSNumber::numberWithUnsignedLong(uint32_t v) { return autoreleased([&] { return makeUnsigned('L', v); }); }
NSNumber* NSNumber::numberWithUnsignedLongLong(uint64_t v) { return autoreleased([&] { return makeUnsigned('Q', v); }); }
NSNumber* NSNumber::numberWithFloat(float v) { return autoreleased([&] { return makeReal('f', v); }); }
NSNumber* NSNumber::numberWithDouble(double v) { return autoreleased([&] { return makeReal('d', v); }); }
// Booleans are the two shared instances, not new numbers, so they need no autorelease and can be
// compared by address.
NSNumber* NSNumber::numberWithBool(bool v) { return v ? NSBoolean::yes() : NSBoolean::no(); }

// Reals are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
int64_t NSNumber::longLongValue() const {
    if (isReal())
        return int64_t(m_value.d);
    return m_value.i;
}

uint64_t NSNumber::unsignedLongLongValue() const {
    // Converting a negative real straight to an unsigned type is undefined in C++. Going through
    // int64_t wraps it instead, so -1.0 gives 18446744073709551615.
    if (isReal())
        return m_value.d < 0 ? uint64_t(int64_t(m_value.d)) : uint64_t(m_value.d);
    return m_value.u;
}

double NSNumber::doubleValue() const {
    if (isReal())
        return m_value.d;
    // Unsigned values need their own branch: 2^63 read as signed would come out negative.
    return isUnsigned() ? double(m_value.u) : double(m_value.i);
}

bool NSNumber::boolValue() const { return isReal() ? m_value.d != 0.0 : m_value.i != 0; }

QString NSNumber::description() const {
    // 17 significant digits are enough to read a double back exactly. Floats get 17 - 10 = 7, so
    // 0.1f prints as 0.1 and not with the noise of its widened value.
    if (isReal())
        return QString::number(m_value.d, 'g', 17 - (m_type == 'f' ? 10 : 0));
    return isUnsigned() ? QString::number(m_value.u) : QString::number(m_value.i);
}

// Compares by value across types, so the integer 1 equals the real 1.0 and the shared true
// Boolean. As soon as one side is real, both are compared as doubles.
bool NSNumber::isEqual(const Object* o) const {
    auto n = dynamic_cast<const NSNumber*>(o);
    if (!n)
        return false;
    if (isReal() || n->isReal())
        return doubleValue() == n->doubleValue();
    // With one signed and one unsigned side, a set top bit means different numbers: the same 64
    // bits are -1 on one side and 18446744073709551615 on the other. Below that bit both readings
    // agree, and the plain comparison that follows is enough.
    if (isUnsigned() != n->isUnsigned() && (m_value.i < 0 || n->m_value.i < 0))
        return false;
    return m_value.i == n->m_value.i;
}

// --- NSBoolean ----------------------------------------------------------------
MACOS_DEFINE_CLASS(NSBoolean, NSNumber)

NSBoolean::NSBoolean(bool v) {
    // Cocoa reports its Boolean numbers with the char type letter.
    m_type = 'c';
    m_value.i = v ? 1 : 0;
}

// The two Booleans live for the process, as Cocoa's do.
NSBoolean* NSBoolean::yes() {
    static NSBoolean* y = new NSBoolean(true);
    return y;
}
NSBoolean* NSBoolean::no() {
    static NSBoolean* n = new NSBoolean(false);
    return n;
}

// --- NSNull -------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSNull, Object, "null")
NSNull* NSNull::null() {
    static NSNull* n = new NSNull();
    return n;
}

// --- NSData -------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSData, Object, "length", "bytes", "getBytes:length:", "dataWithBytes:length:",
                   "writeToURL:atomically:", "isEqualToData:")

NSData* NSData::dataWithBytes(const void* bytes, qsizetype length) {
    // A null pointer or a length of zero or less gives empty data.
    auto* d = new NSData(length > 0 && bytes ? QByteArray(static_cast<const char*>(bytes), length) : QByteArray());
    d->autorelease();
    return d;
}

// The data only refers to the caller's bytes. They must stay alive and unchanged as long as this
// object, or a QByteArray sharing its contents, is in use.
NSData* NSData::dataWithBytesNoCopy(const void* bytes, qsizetype length) {
    auto* d = new NSData(length > 0 && bytes ? QByteArray::fromRawData(static_cast<const char*>(bytes), length)
                                             : QByteArray());
    d->autorelease();
    return d;
}

// Copies no more than the data holds; if length is larger, the rest of the buffer is left
// untouched.
void NSData::getBytes(void* buffer, qsizetype length) const {
    const qsizetype n = std::min(length, m_bytes.size());
    if (n > 0)
        std::memcpy(buffer, m_bytes.constData(), size_t(n));
}

QString NSData::description() const {
    QString out = QStringLiteral("<");
    const QByteArray hex = m_bytes.toHex();
    // Eight hex digits make one group of four bytes, so the bytes 01 02 03 04 05 print as
    // <01020304 05>.
    for (qsizetype i = 0; i < hex.size(); i += 8) {
        if (i)
            out += QLatin1Char(' ');
        out += QString::fromLatin1(hex.mid(i, 8));
    }
    return out + QLatin1Char('>');
}

bool NSData::isEqual(const Object* o) const {
    auto d = dynamic_cast<const NSData*>(o);
    return d && d->m_bytes == m_bytes;
}

// --- NSDate -------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSDate, Object, "timeIntervalSince1970", "timeIntervalSinceReferenceDate",
                   "dateWithTimeIntervalSince1970:", "date")

NSDate* NSDate::date() { return dateWithTimeIntervalSince1970(QDateTime::currentMSecsSinceEpoch() / 1000.0); }

NSDate* NSDate::dateWithTimeIntervalSince1970(double seconds) {
    auto* d = new NSDate(seconds);
    d->autorelease();
    return d;
}

// Dates are stored as seconds since 1970, so the offset is added once here.
NSDate* NSDate::dateWithTimeIntervalSinceReferenceDate(double seconds) {
    return dateWithTimeIntervalSince1970(seconds + kReferenceDate);
}

QString NSDate::description() const {
    // Held within what a 64-bit count of milliseconds can take (far beyond any calendar).
    const double seconds = std::isfinite(m_t) ? std::clamp(std::floor(m_t), -9e15, 9e15) : 0.0;
    const QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

bool NSDate::isEqual(const Object* o) const {
    auto d = dynamic_cast<const NSDate*>(o);
    return d && d->m_t == m_t;
}

// --- NSArray ------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSArray, Object, "count", "objectAtIndex:", "firstObject", "lastObject", "containsObject:",
                   "arrayWithArray:", "copy", "mutableCopy", "writeToURL:atomically:", "isEqualToArray:")

void NSArray::checkNotNil(id o, const char* selector) {
    if (!o)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("*** -[NSMutableArray %1]: object cannot be nil").arg(QLatin1String(selector)));
}

NSArray::NSArray(const std::vector<id>& items) {
    m_items.reserve(items.size());
    for (id o : items) {
        checkNotNil(o, "initWithObjects:");
        m_items.emplace_back(o);
    }
}

NSArray* NSArray::array() {
    auto* a = new NSArray();
    a->autorelease();
    return a;
}

// The copy is shallow: both arrays hold the same elements. A nil source gives an empty array.
NSArray* NSArray::arrayWithArray(const NSArray* other) {
    auto* a = new NSArray();
    if (other)
        a->m_items = other->m_items;
    a->autorelease();
    return a;
}

// Returns a borrowed pointer. In an empty array even index 0 raises, and the message then shows
// the bounds as [0 .. -1].
id NSArray::objectAtIndex(qsizetype index) const {
    if (index < 0 || index >= count())
        NSException::raise(NSRangeException,
                           QStringLiteral("*** -[NSArray objectAtIndex:]: index %1 beyond bounds [0 .. %2]")
                               .arg(index)
                               .arg(count() - 1));
    return m_items[size_t(index)].get();
}

bool NSArray::containsObject(const Object* o) const {
    for (const Strong& s : m_items)
        if (s.get()->isEqual(o))
            return true;
    return false;
}

// The pointers are borrowed from the array, which must keep holding the elements while they are
// used.
std::vector<id> NSArray::objects() const {
    std::vector<id> out;
    out.reserve(m_items.size());
    for (const Strong& s : m_items)
        out.push_back(s.get());
    return out;
}

bool NSArray::isEqualToArray(const NSArray* o) const {
    if (!o || o->count() != count())
        return false;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (!m_items[i].get()->isEqual(o->m_items[i].get()))
            return false;
    return true;
}

// An object of another class becomes null in the cast, which isEqualToArray answers with false.
bool NSArray::isEqual(const Object* o) const { return isEqualToArray(dynamic_cast<const NSArray*>(o)); }

namespace {
// Shifts every line but the first by four spaces, because the container puts its own indent before
// the first. A nested list's closing bracket thus lines up with its opening one.
QString indentLines(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    return out;
}
// Leaves text bare only if it is non-empty and made of ASCII letters, digits and the characters in
// plain: a.txt stays as it is, while "a b" and the empty string get quotes.
QString quotedIfNeeded(const QString& s) {
    static const QString plain = QStringLiteral("_.$/:");
    bool simple = !s.isEmpty();
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !plain.contains(c)) {
            simple = false;
            break;
        }
    if (simple)
        return s;
    QString e = s;
    // Backslashes are escaped first; done later, the ones added before quotes would be doubled
    // too.
    e.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    e.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + e + QLatin1Char('"');
}
QString elementDescription(const Object* o) {
    if (auto s = dynamic_cast<const NSString*>(o))
        return quotedIfNeeded(s->string());
    return indentLines(o->description());
}
} // namespace

QString NSArray::description() const {
    if (m_items.empty())
        return QStringLiteral("(\n)");
    QString out = QStringLiteral("(\n");
    for (size_t i = 0; i < m_items.size(); ++i) {
        out += QStringLiteral("    ") + elementDescription(m_items[i].get());
        out += i + 1 < m_items.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
    }
    return out + QLatin1Char(')');
}

id NSArray::copy() const {
    // Only an object whose class is exactly NSArray can share itself, since it doesn't change. A
    // mutable array falls through and gets a separate, plain NSArray. Either way the caller owns
    // one reference.
    if (cls() == NSArray::classObject())
        return const_cast<NSArray*>(this)->retain();
    auto* a = new NSArray();
    a->m_items = m_items;
    return a;
}

id NSArray::mutableCopy() const {
    auto* a = new NSMutableArray();
    a->addObjectsFromArray(this);
    return a;
}

MACOS_DEFINE_CLASS(NSMutableArray, NSArray, "addObject:", "insertObject:atIndex:", "removeObjectAtIndex:",
                   "replaceObjectAtIndex:withObject:", "removeObject:", "removeAllObjects", "addObjectsFromArray:",
                   "arrayWithCapacity:")

NSMutableArray* NSMutableArray::array() {
    auto* a = new NSMutableArray();
    a->autorelease();
    return a;
}

NSMutableArray* NSMutableArray::arrayWithCapacity(qsizetype capacity) {
    auto* a = array();
    a->reserve(capacity);
    return a;
}

void NSMutableArray::addObject(id o) {
    checkNotNil(o, "addObject:");
    m_items.emplace_back(o);
}

void NSMutableArray::insertObject(id o, qsizetype index) {
    checkNotNil(o, "insertObject:atIndex:");
    // An index equal to count() is allowed and appends.
    if (index < 0 || index > count())
        NSException::raise(NSRangeException, QStringLiteral("*** -[NSMutableArray insertObject:atIndex:]: index %1 beyond bounds").arg(index));
    m_items.insert(m_items.begin() + index, Strong(o));
}

void NSMutableArray::removeObjectAtIndex(qsizetype index) {
    if (index < 0 || index >= count())
        NSException::raise(NSRangeException, QStringLiteral("*** -[NSMutableArray removeObjectAtIndex:]: index %1 beyond bounds").arg(index));
    m_items.erase(m_items.begin() + index);
}

void NSMutableArray::replaceObjectAtIndex(qsizetype index, id o) {
    checkNotNil(o, "replaceObjectAtIndex:withObject:");
    if (index < 0 || index >= count())
        NSException::raise(NSRangeException, QStringLiteral("*** -[NSMutableArray replaceObjectAtIndex:withObject:]: index %1 beyond bounds").arg(index));
    // The temporary Strong takes hold of o before the old element is let go, so replacing an
    // element with itself doesn't destroy it.
    m_items[size_t(index)] = Strong(o);
}

void NSMutableArray::removeObject(const Object* o) {
    if (!o)
        return;
    // o may be one of the elements: keep it alive while the others are compared.
    const Strong keep(const_cast<Object*>(o));
    std::erase_if(m_items, [o](const Strong& item) { return item.get() == o || item.get()->isEqual(o); });
}

void NSMutableArray::addObjectsFromArray(const NSArray* other) {
    if (!other)
        return;
    // Works from a separate list, because other may be this array: growing m_items while walking
    // it would invalidate the iteration. Adding [a, b] to itself gives [a, b, a, b].
    const std::vector<id> objs = other->objects();
    m_items.reserve(m_items.size() + objs.size());
    for (id o : objs)
        m_items.emplace_back(o);
}

// --- NSDictionary -------------------------------------------------------------
MACOS_DEFINE_CLASS(NSDictionary, Object, "count", "objectForKey:", "valueForKey:", "allKeys", "allValues",
                   "dictionaryWithDictionary:", "dictionaryWithContentsOfURL:", "writeToURL:atomically:", "copy",
                   "mutableCopy", "isEqualToDictionary:")

NSDictionary* NSDictionary::dictionary() {
    auto* d = new NSDictionary();
    d->autorelease();
    return d;
}

NSDictionary* NSDictionary::dictionaryWithDictionary(const NSDictionary* other) {
    auto* d = new NSDictionary();
    if (other) {
        // Entries and index are copied together, since the index stores positions that are valid
        // only for the same order of entries.
        d->m_entries = other->m_entries;
        d->m_index = other->m_index;
    }
    d->autorelease();
    return d;
}

// An empty index means a small dictionary, which is searched in order; otherwise the index alone
// is trusted. It must therefore be either empty or complete: an entry missing from a partly filled
// index would not be found. Returns the position, or -1.
qsizetype NSDictionary::find(const QString& key) const {
    if (m_index.isEmpty()) {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].first == key)
                return qsizetype(i);
        return -1;
    }
    auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? -1 : *it;
}

id NSDictionary::objectForKey(const QString& key) const {
    const qsizetype at = find(key);
    return at < 0 ? nullptr : m_entries[size_t(at)].second.get();
}

// Keys are kept as QStrings, so each call makes new NSString objects. The order matches
// allValues(), so equal positions belong to the same entry.
NSArray* NSDictionary::allKeys() const {
    auto* a = new NSMutableArray();
    a->reserve(count());
    for (const auto& e : m_entries) {
        auto* k = new NSString(e.first);
        a->addObject(k);
        // The array holds its own reference by now; this gives up the one from new.
        k->release();
    }
    a->autorelease();
    return a;
}

NSArray* NSDictionary::allValues() const {
    auto* a = new NSMutableArray();
    a->reserve(count());
    for (const auto& e : m_entries)
        a->addObject(e.second.get());
    a->autorelease();
    return a;
}

QStringList NSDictionary::keys() const {
    QStringList out;
    out.reserve(count());
    for (const auto& e : m_entries)
        out.append(e.first);
    return out;
}

// Order doesn't matter. Keys are unique, so equal counts and a match for every key here mean that
// the other dictionary has no extra ones.
bool NSDictionary::isEqualToDictionary(const NSDictionary* o) const {
    if (!o || o->count() != count())
        return false;
    for (const auto& e : m_entries) {
        id other = o->objectForKey(e.first);
        if (!other || !e.second.get()->isEqual(other))
            return false;
    }
    return true;
}

bool NSDictionary::isEqual(const Object* o) const { return isEqualToDictionary(dynamic_cast<const NSDictionary*>(o)); }

QString NSDictionary::description() const {
    QString out = QStringLiteral("{\n");
    for (const auto& e : m_entries)
        out += QStringLiteral("    ") + quotedIfNeeded(e.first) + QStringLiteral(" = ") +
               elementDescription(e.second.get()) + QStringLiteral(";\n");
    return out + QLatin1Char('}');
}

// Replacing a value keeps the entry's position, so the index stays valid and the printed order
// doesn't change.
void NSDictionary::put(const QString& key, id value) {
    const qsizetype at = find(key);
    if (at >= 0) {
        m_entries[size_t(at)].second = Strong(value);
        return;
    }
    append(key, Strong(value));
}

// Expects a key that isn't present yet: put() checks this with find() first, as a duplicate would
// be stored as a second entry.
void NSDictionary::append(const QString& key, Strong value) {
    m_entries.emplace_back(key, std::move(value));
    const size_t n = m_entries.size();
    if (n <= kLinearMax)
        return;
    if (n == kLinearMax + 1) {
        // Crossing the threshold: index every entry so far.
        m_index.reserve(qsizetype(std::max(n, m_entries.capacity())));
        for (size_t i = 0; i < n; ++i)
            m_index.insert(m_entries[i].first, qsizetype(i));
        return;
    }
    // Past the threshold the index already covers the older entries, so only the last position, n
    // - 1, is added.
    m_index.insert(key, qsizetype(n - 1));
}

void NSDictionary::erase(const QString& key) {
    const qsizetype at = find(key);
    if (at < 0)
        return;
    m_entries.erase(m_entries.begin() + at);
    // Back at the threshold the index is dropped, and find() searches in order again. The next
    // append() that crosses it rebuilds the index from all entries.
    if (m_entries.size() <= kLinearMax) {
        m_index.clear();
        return;
    }
    m_index.remove(key);
    // Entries behind the removed one moved up by one place, so their positions follow: after
    // removing position 2, the stored 3 and 4 become 2 and 3. This makes removal from a large
    // dictionary linear in its size.
    for (auto i = m_index.begin(); i != m_index.end(); ++i)
        if (*i > at)
            --*i;
}

// Reserving only makes room. The index stays empty, so find() goes on searching in order until
// append() fills it.
void NSDictionary::reserveEntries(qsizetype n) {
    if (n <= 0)
        return;
    m_entries.reserve(size_t(n));
    if (size_t(n) > kLinearMax)
        m_index.reserve(n);
}

id NSDictionary::copy() const {
    // As with arrays, only an exact NSDictionary may hand out itself; a mutable one is copied into
    // a plain dictionary that later changes don't reach.
    if (cls() == NSDictionary::classObject())
        return const_cast<NSDictionary*>(this)->retain();
    auto* d = new NSDictionary();
    d->m_entries = m_entries;
    d->m_index = m_index;
    return d;
}

id NSDictionary::mutableCopy() const {
    auto* d = new NSMutableDictionary();
    d->m_entries = m_entries;
    d->m_index = m_index;
    return d;
}

MACOS_DEFINE_CLASS(NSMutableDictionary, NSDictionary, "setObject:forKey:", "setValue:forKey:",
                   "removeObjectForKey:", "removeAllObjects", "dictionaryWithCapacity:")

NSMutableDictionary* NSMutableDictionary::dictionary() {
    auto* d = new NSMutableDictionary();
    d->autorelease();
    return d;
}

NSMutableDictionary* NSMutableDictionary::dictionaryWithCapacity(qsizetype capacity) {
    auto* d = dictionary();
    d->reserve(capacity);
    return d;
}

NSMutableDictionary* NSMutableDictionary::dictionaryWithDictionary(const NSDictionary* other) {
    auto* d = dictionary();
    if (other)
        d->assign(*other);
    return d;
}

// Unlike setValue(), which takes nil as a request to remove the key, this raises on nil.
void NSMutableDictionary::setObject(id value, const QString& key) {
    if (!value)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("*** -[NSMutableDictionary setObject:forKey:]: object cannot be nil (key: %1)").arg(key));
    put(key, value);
}

void NSMutableDictionary::setValue(id value, const QString& key) {
    if (!value)
        erase(key);
    else
        put(key, value);
}

void NSMutableDictionary::removeAllObjects() {
    m_entries.clear();
    // The index has to go too, or find() would return positions in entries that no longer exist.
    m_index.clear();
}

// --- NSError ------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSError, Object, "domain", "code", "localizedDescription", "userInfo")

NSError* NSError::error(const QString& domain, int64_t code, const QString& text) {
    auto* e = new NSError(domain, code, text);
    e->autorelease();
    return e;
}

QString NSError::description() const {
    // The text is filled in last, so a "%1" inside it is left as written.
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(m_text);
}

} // namespace macos
