#pragma once
// Foundation's value classes of the stand-in, with their mutable kinds.
// Class methods named as in Foundation give autoreleased objects; make()
// gives an object the caller owns (+1), as alloc/init would.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "macos/Runtime.h"

namespace macos {

class NSArray;
class NSData;

class NSString : public Object {
    MACOS_CLASS(NSString)
public:
    explicit NSString(QString s = {}) : m_s(std::move(s)) {}
    static NSString* make(const QString& s) { return new NSString(s); }
    static NSString* stringWithString(const QString& s);
    // nullptr when the bytes up to the first zero byte are no valid UTF-8.
    static NSString* stringWithUTF8String(const char* bytes);
    // The whole byte range, embedded zero bytes included; nullptr when invalid.
    static NSString* stringWithBytes(const QByteArray& bytes, unsigned long encoding = kUTF8);

    static constexpr unsigned long kUTF8 = 4;

    const QString& string() const { return m_s; }
    qsizetype length() const { return m_s.size(); }
    QByteArray UTF8String() const { return m_s.toUtf8(); }
    NSData* dataUsingEncoding(unsigned long encoding) const; // autoreleased
    bool isEqualToString(const NSString* o) const { return o && o->m_s == m_s; }

    QString description() const override { return m_s; }
    bool isEqual(const Object* o) const override;
    size_t hash() const override { return qHash(m_s); }
    id copy() const override { return const_cast<NSString*>(this)->retain(); }

private:
    QString m_s;
};

class NSNumber : public Object {
    MACOS_CLASS(NSNumber)
public:
    static NSNumber* numberWithInt(int32_t v);
    static NSNumber* numberWithShort(int16_t v);
    static NSNumber* numberWithLong(int32_t v);
    static NSNumber* numberWithLongLong(int64_t v);
    static NSNumber* numberWithUnsignedInt(uint32_t v);
    static NSNumber* numberWithUnsignedShort(uint16_t v);
    static NSNumber* numberWithUnsignedLong(uint32_t v);
    static NSNumber* numberWithUnsignedLongLong(uint64_t v);
    static NSNumber* numberWithFloat(float v);
    static NSNumber* numberWithDouble(double v);
    static NSNumber* numberWithChar(char v);
    static NSNumber* numberWithBool(bool v); // an NSBoolean
    // +1 forms.
    static NSNumber* make(char type, int64_t i);
    static NSNumber* makeUnsigned(char type, uint64_t u);
    static NSNumber* makeReal(char type, double d);

    // The type letter, as Cocoa's objCType gives it ("i", "q", "d", "c", ...).
    QString objCType() const { return QString(QLatin1Char(m_type)); }
    char type() const { return m_type; }

    int32_t intValue() const { return int32_t(longLongValue()); }
    int16_t shortValue() const { return int16_t(longLongValue()); }
    int32_t longValue() const { return int32_t(longLongValue()); }
    int64_t longLongValue() const;
    uint32_t unsignedIntValue() const { return uint32_t(unsignedLongLongValue()); }
    uint16_t unsignedShortValue() const { return uint16_t(unsignedLongLongValue()); }
    uint32_t unsignedLongValue() const { return uint32_t(unsignedLongLongValue()); }
    uint64_t unsignedLongLongValue() const;
    float floatValue() const { return float(doubleValue()); }
    double doubleValue() const;
    bool boolValue() const;
    bool isReal() const { return m_type == 'f' || m_type == 'd'; }
    bool isUnsigned() const { return m_type == 'I' || m_type == 'S' || m_type == 'L' || m_type == 'Q' || m_type == 'C'; }

    QString description() const override;
    bool isEqual(const Object* o) const override;
    size_t hash() const override { return std::hash<double>()(doubleValue()); }
    id copy() const override { return const_cast<NSNumber*>(this)->retain(); }

protected:
    NSNumber() = default;
    char m_type = 'i';
    union {
        int64_t i;
        uint64_t u;
        double d;
    } m_value{0};
};

// The platform's Boolean numbers: NSNumbers that are kept apart from char numbers.
class NSBoolean : public NSNumber {
    MACOS_CLASS(NSBoolean)
public:
    static NSBoolean* yes();
    static NSBoolean* no();
    QString description() const override { return boolValue() ? QStringLiteral("1") : QStringLiteral("0"); }

private:
    explicit NSBoolean(bool v);
};

class NSNull : public Object {
    MACOS_CLASS(NSNull)
public:
    static NSNull* null();
    QString description() const override { return QStringLiteral("<null>"); }
private:
    NSNull() = default;
};

class NSData : public Object {
    MACOS_CLASS(NSData)
public:
    explicit NSData(QByteArray bytes = {}) : m_bytes(std::move(bytes)) {}
    static NSData* make(const QByteArray& bytes) { return new NSData(bytes); }
    static NSData* dataWithBytes(const void* bytes, qsizetype length);
    // Refers to the caller's bytes without copying and without freeing them.
    static NSData* dataWithBytesNoCopy(const void* bytes, qsizetype length);

    qsizetype length() const { return m_bytes.size(); }
    const char* bytes() const { return m_bytes.constData(); }
    const QByteArray& byteArray() const { return m_bytes; }
    void getBytes(void* buffer, qsizetype length) const;

    QString description() const override;
    bool isEqual(const Object* o) const override;
    id copy() const override { return const_cast<NSData*>(this)->retain(); }

private:
    QByteArray m_bytes;
};

class NSDate : public Object {
    MACOS_CLASS(NSDate)
public:
    explicit NSDate(double since1970 = 0) : m_t(since1970) {}
    static NSDate* date(); // now
    static NSDate* dateWithTimeIntervalSince1970(double seconds);
    static NSDate* dateWithTimeIntervalSinceReferenceDate(double seconds);
    static constexpr double kReferenceDate = 978307200.0; // 2001-01-01 00:00:00 UTC

    double timeIntervalSince1970() const { return m_t; }
    double timeIntervalSinceReferenceDate() const { return m_t - kReferenceDate; }

    QString description() const override; // "2001-01-01 00:00:00 +0000"
    bool isEqual(const Object* o) const override;
    id copy() const override { return const_cast<NSDate*>(this)->retain(); }

private:
    double m_t;
};

class NSArray : public Object {
    MACOS_CLASS(NSArray)
public:
    NSArray() = default;
    // Retains each element; a nil element raises NSInvalidArgumentException.
    explicit NSArray(const std::vector<id>& items);
    static NSArray* make(const std::vector<id>& items) { return new NSArray(items); }
    static NSArray* array();
    static NSArray* arrayWithArray(const NSArray* other);

    qsizetype count() const { return qsizetype(m_items.size()); }
    id objectAtIndex(qsizetype index) const; // NSRangeException outside 0..count-1
    id firstObject() const { return m_items.empty() ? nullptr : m_items.front().get(); }
    id lastObject() const { return m_items.empty() ? nullptr : m_items.back().get(); }
    bool containsObject(const Object* o) const;
    std::vector<id> objects() const;
    bool isEqualToArray(const NSArray* o) const;

    QString description() const override;
    bool isEqual(const Object* o) const override;
    id copy() const override;
    id mutableCopy() const override;

protected:
    static void checkNotNil(id o, const char* selector);
    std::vector<Strong> m_items;
};

class NSMutableArray : public NSArray {
    MACOS_CLASS(NSMutableArray)
public:
    NSMutableArray() = default;
    static NSMutableArray* make() { return new NSMutableArray(); }
    static NSMutableArray* array();
    static NSMutableArray* arrayWithCapacity(qsizetype capacity);

    void addObject(id o);
    void insertObject(id o, qsizetype index);
    void removeObjectAtIndex(qsizetype index);
    void replaceObjectAtIndex(qsizetype index, id o);
    // Removes every element equal to o (isEqual:, so dictionaries by content).
    void removeObject(const Object* o);
    void removeAllObjects() { m_items.clear(); }
    void addObjectsFromArray(const NSArray* other);
    void reserve(qsizetype n) { m_items.reserve(size_t(std::max<qsizetype>(n, 0))); }
};

class NSDictionary : public Object {
    MACOS_CLASS(NSDictionary)
public:
    NSDictionary() = default;
    static NSDictionary* dictionary();
    static NSDictionary* dictionaryWithDictionary(const NSDictionary* other);

    qsizetype count() const { return qsizetype(m_entries.size()); }
    id objectForKey(const QString& key) const;
    // Looked up by exact key: a key that begins with "@" is an entry like any other.
    id valueForKey(const QString& key) const { return objectForKey(key); }
    NSArray* allKeys() const;   // autoreleased NSStrings, in the dictionary's order
    NSArray* allValues() const; // autoreleased
    QStringList keys() const;
    const std::vector<std::pair<QString, Strong>>& entries() const { return m_entries; }
    bool isEqualToDictionary(const NSDictionary* o) const;

    QString description() const override;
    bool isEqual(const Object* o) const override;
    id copy() const override;
    id mutableCopy() const override;

protected:
    // Most dictionaries hold a handful of entries: those are searched in
    // order, which costs less than hashing and spares each one a hash table.
    // Larger ones keep an index; m_index is empty exactly when the count is
    // at most kLinearMax.
    static constexpr size_t kLinearMax = 12;
    qsizetype find(const QString& key) const;
    void put(const QString& key, id value);
    // Appends a key known not to be present (the caller has checked).
    void append(const QString& key, Strong value);
    void erase(const QString& key);
    void reserveEntries(qsizetype n);
    void assign(const NSDictionary& other) {
        m_entries = other.m_entries;
        m_index = other.m_index;
    }
    std::vector<std::pair<QString, Strong>> m_entries;
    QHash<QString, qsizetype> m_index;
};

class NSMutableDictionary : public NSDictionary {
    MACOS_CLASS(NSMutableDictionary)
public:
    NSMutableDictionary() = default;
    static NSMutableDictionary* make() { return new NSMutableDictionary(); }
    static NSMutableDictionary* dictionary();
    static NSMutableDictionary* dictionaryWithCapacity(qsizetype capacity);
    static NSMutableDictionary* dictionaryWithDictionary(const NSDictionary* other);

    void setObject(id value, const QString& key); // nil value: NSInvalidArgumentException
    void setValue(id value, const QString& key);  // nil value removes the key
    void removeObjectForKey(const QString& key) { erase(key); }
    void removeAllObjects();
    void reserve(qsizetype n) { reserveEntries(n); }
};

class NSError : public Object {
    MACOS_CLASS(NSError)
public:
    NSError(QString domain, int64_t code, QString localizedDescription)
        : m_domain(std::move(domain)), m_code(code), m_text(std::move(localizedDescription)) {}
    static NSError* error(const QString& domain, int64_t code, const QString& text); // autoreleased
    const QString& domain() const { return m_domain; }
    int64_t code() const { return m_code; }
    const QString& localizedDescription() const { return m_text; }
    QString description() const override;

private:
    QString m_domain;
    int64_t m_code;
    QString m_text;
};

extern const QString NSCocoaErrorDomain;
extern const QString NSPOSIXErrorDomain;

// Text of a platform string object, empty for nil or any other object.
QString toQString(const Object* o);

} // namespace macos
