#include "framework/Variant.h"

#include "framework/Dictionary.h"
#include "framework/Exceptions.h"
#include "framework/FileHandle.h"

#include <cmath>

namespace fw {

// Spelled out case by case, so reordering the enum leaves the printed numbers alone. A value
// outside the list gives -1.
int kindCode(Kind k) {
    // The framework's own numbering of value kinds, as diagnostics print it.
    switch (k) {
    case Kind::Nil: return 0;
    case Kind::Int32: return 2;
    case Kind::Int64: return 3;
    case Kind::Single: return 4;
    case Kind::Double: return 5;
    case Kind::Date: return 7;
    case Kind::Text: return 8;
    case Kind::Object: return 9;
    case Kind::Boolean: return 11;
    case Kind::Color: return 16;
    case Kind::Pointer: return 21;
    case Kind::UInt32: return 24;
    case Kind::UInt64: return 25;
    case Kind::Array: return 4096;
    }
    return -1;
}

// Uses the numbers of kindCode; Variant, Object and Dictionary elements share 9, so the code alone
// can't tell them apart.
int elementKindCode(Array::ElementKind k) {
    switch (k) {
    case Array::ElementKind::Variant: return 9;
    case Array::ElementKind::Text: return 8;
    case Array::ElementKind::Int32: return 2;
    case Array::ElementKind::Int64: return 3;
    case Array::ElementKind::Single: return 4;
    case Array::ElementKind::Double: return 5;
    case Array::ElementKind::Boolean: return 11;
    case Array::ElementKind::Color: return 16;
    case Array::ElementKind::Date: return 7;
    case Array::ElementKind::Pointer: return 21;
    case Array::ElementKind::Object: return 9;
    case Array::ElementKind::Dictionary: return 9;
    }
    return -1;
}

// Padded to eight digits, and only the digits are upper-cased: rgba(255, 128, 0) gives
// "&h00FF8000".
QString Color::text() const {
    return QStringLiteral("&h") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

// Takes "&h", "#" or no prefix. Short texts are read as plain numbers, so "#FF" is blue 255 with
// the rest 0. On failure out keeps its old value.
bool Color::fromText(const QString& text, Color& out) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("&h"), Qt::CaseInsensitive))
        t = t.mid(2);
    else if (t.startsWith(QLatin1Char('#')))
        t = t.mid(1);
    if (t.isEmpty() || t.size() > 8)
        return false;
    bool ok = false;
    const uint v = t.toUInt(&ok, 16);
    if (!ok)
        return false;
    out.value = v;
    return true;
}

// A null pointer is not stored, so this constructor never makes an array variant without an array.
Variant::Variant(std::shared_ptr<fw::Array> a) {
    if (a)
        m_v = std::move(a);
}

// Boolean and Color don't count as numbers here, although toInt64 converts both.
bool Variant::isNumber() const {
    switch (kind()) {
    case Kind::Int32:
    case Kind::UInt32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Single:
    case Kind::Double: return true;
    default: return false;
    }
}

// Another kind gives nullptr rather than an exception, so callers test the result.
std::shared_ptr<fw::Object> Variant::objectRef() const {
    if (auto p = std::get_if<std::shared_ptr<fw::Object>>(&m_v))
        return *p;
    return nullptr;
}

std::shared_ptr<fw::Array> Variant::array() const {
    if (auto p = std::get_if<std::shared_ptr<fw::Array>>(&m_v))
        return *p;
    return nullptr;
}

std::shared_ptr<fw::Dictionary> Variant::dictionary() const { return object<fw::Dictionary>(); }
std::shared_ptr<fw::FileHandle> Variant::fileHandle() const { return object<fw::FileHandle>(); }

namespace {
QString realText(double d) {
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
    return QString::number(d, 'g', 15);
}
} // namespace

QString Variant::toText() const {
    switch (kind()) {
    case Kind::Nil: return QString();
    case Kind::Text: return std::get<QString>(m_v);
    case Kind::Int32: return QString::number(std::get<int32_t>(m_v));
    case Kind::UInt32: return QString::number(std::get<uint32_t>(m_v));
    case Kind::Int64: return QString::number(std::get<int64_t>(m_v));
    case Kind::UInt64: return QString::number(std::get<uint64_t>(m_v));
    // Seven digits, because the float 0.1 widened to double would show as 0.100000001490116 at
    // fifteen.
    case Kind::Single: return QString::number(double(std::get<float>(m_v)), 'g', 7);
    case Kind::Double: return realText(std::get<double>(m_v));
    case Kind::Boolean: return std::get<bool>(m_v) ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Color: return std::get<fw::Color>(m_v).text();
    case Kind::Date: return std::get<fw::Date>(m_v).sqlDateTime();
    case Kind::Pointer: return QString::number(quintptr(std::get<fw::Pointer>(m_v).value));
    // Of the objects only a file handle has a text form; others fall through to the exception.
    case Kind::Object:
        if (auto f = fileHandle())
            return f->nativePath();
        break;
    case Kind::Array: break;
    }
    throw IllegalCastException(QStringLiteral("This value cannot be converted to text."));
}

int64_t Variant::toInt64() const {
    switch (kind()) {
    case Kind::Nil: return 0;
    case Kind::Text: {
        // The framework reads the leading number of a text, truncating reals.
        bool ok = false;
        const QString t = std::get<QString>(m_v).trimmed();
        // Tried before the double so that large whole numbers stay exact: 9007199254740993 would
        // lose its last digit as a double. "12.7" fails here and becomes 12 below, "-3.9" becomes
        // -3, and "12abc" fails both and gives 0.
        const qlonglong i = t.toLongLong(&ok);
        if (ok)
            return i;
        const double d = t.toDouble(&ok);
        return ok ? int64_t(std::trunc(d)) : 0;
    }
    case Kind::Int32: return std::get<int32_t>(m_v);
    case Kind::UInt32: return std::get<uint32_t>(m_v);
    case Kind::Int64: return std::get<int64_t>(m_v);
    case Kind::UInt64: return int64_t(std::get<uint64_t>(m_v));
    case Kind::Single: return int64_t(std::trunc(double(std::get<float>(m_v))));
    case Kind::Double: return int64_t(std::trunc(std::get<double>(m_v)));
    case Kind::Boolean: return std::get<bool>(m_v) ? 1 : 0;
    case Kind::Color: return std::get<fw::Color>(m_v).value;
    default: break;
    }
    throw IllegalCastException(QStringLiteral("This value cannot be converted to a number."));
}

double Variant::toDouble() const {
    switch (kind()) {
    case Kind::Single: return std::get<float>(m_v);
    case Kind::Double: return std::get<double>(m_v);
    // Converted directly, since going through toInt64 would turn values from 2^63 up negative.
    case Kind::UInt64: return double(std::get<uint64_t>(m_v));
    case Kind::Text: {
        bool ok = false;
        const double d = std::get<QString>(m_v).trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    // Nil, Boolean, Color and the remaining integers go this way; for the other kinds the
    // exception of toInt64 passes through.
    default: return double(toInt64());
    }
}

bool Variant::toBool() const {
    switch (kind()) {
    case Kind::Nil: return false;
    case Kind::Boolean: return std::get<bool>(m_v);
    case Kind::Text: {
        const QString t = std::get<QString>(m_v).trimmed();
        // Text that is no number reads as 0, so "-1" is true while "0.0", "on" and an empty text
        // are false.
        return t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
               t.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || (t.toDouble() != 0.0);
    }
    default:
        if (isNumber())
            return toDouble() != 0.0;
        break;
    }
    throw IllegalCastException(QStringLiteral("This value cannot be converted to a Boolean."));
}

// Values of different kinds are never equal, so an Int32 1 differs from a Double 1. Objects and
// arrays compare by address, not by content.
bool Variant::operator==(const Variant& o) const { return m_v == o.m_v; }

const Variant& Array::at(qsizetype i) const {
    if (i < 0 || i >= size())
        throw OutOfBoundsException(QStringLiteral("Index %1 is out of bounds.").arg(i));
    return m_items[size_t(i)];
}

std::shared_ptr<Array> Array::ofTexts(const QStringList& texts) {
    auto a = make(ElementKind::Text);
    a->items().reserve(size_t(texts.size()));
    for (const QString& t : texts)
        a->append(Variant(t));
    return a;
}

// Nil elements become empty texts, and an element without a text form makes the whole call throw.
QStringList Array::texts() const {
    QStringList out;
    out.reserve(size());
    for (const Variant& v : m_items)
        out.append(v.toText());
    return out;
}

// --- Dictionary ---------------------------------------------------------

QString Dictionary::normalKey(const Variant& key) {
    // The prefix keeps kinds apart: the text "1" becomes "t:1", which no number's key can equal.
    // Texts differing only in case, such as "Abc" and "ABC", share "t:abc".
    if (const QString* text = key.getIf<QString>()) {
        // Keys are nearly always ASCII, whose case folding is plain lower
        // case: that is done here in one pass; other text the long way.
        const qsizetype n = text->size();
        // Left uninitialised because the loop fills each character, or the buffer is dropped at
        // the first non-ASCII one.
        QString k(n + 2, Qt::Uninitialized);
        QChar* out = k.data();
        out[0] = u't';
        out[1] = u':';
        const QChar* in = text->constData();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = in[i].unicode();
            if (c >= 0x80)
                return QStringLiteral("t:") + text->toCaseFolded();
            out[i + 2] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        }
        return k;
    }
    // Objects and arrays are keyed by identity, so two with equal content are two keys. The
    // entry's stored key shares ownership, so the address can't be reused while the entry exists.
    // Both tests must precede the last line, where toText would throw for arrays and most objects.
    if (key.kind() == Kind::Object)
        return QStringLiteral("o:") + QString::number(quintptr(key.objectRef().get()), 16);
    if (key.kind() == Kind::Array)
        return QStringLiteral("a:") + QString::number(quintptr(key.array().get()), 16);
    // Numbers are keyed by their printed text, so two doubles that agree to fifteen digits are one
    // key.
    return QStringLiteral("%1:").arg(int(key.kind())) + key.toText();
}

bool Dictionary::hasKey(const Variant& key) const { return m_index.contains(normalKey(key)); }

// The reference points into m_entries, so adding or removing entries may invalidate it.
const Variant& Dictionary::value(const Variant& key) const {
    auto it = m_index.constFind(normalKey(key));
    if (it == m_index.constEnd())
        throw KeyNotFoundException();
    return m_entries[size_t(*it)].second;
}

Variant Dictionary::lookup(const Variant& key, const Variant& fallback) const {
    auto it = m_index.constFind(normalKey(key));
    return it == m_index.constEnd() ? fallback : m_entries[size_t(*it)].second;
}

void Dictionary::setValue(const Variant& key, Variant value) {
    const QString k = normalKey(key);
    auto it = m_index.constFind(k);
    if (it != m_index.constEnd()) {
        // The entry keeps its position and first key: after setting "Name" and then "NAME", key()
        // still returns "Name".
        m_entries[size_t(*it)].second = std::move(value);
        return;
    }
    // The size before the append is the position the new entry is about to get.
    m_index.insert(k, qsizetype(m_entries.size()));
    m_entries.emplace_back(key, std::move(value));
}

void Dictionary::reserve(qsizetype n) {
    if (n <= 0)
        return;
    m_entries.reserve(size_t(n));
    m_index.reserve(n);
}

void Dictionary::remove(const Variant& key) {
    auto it = m_index.find(normalKey(key));
    if (it == m_index.end())
        return;
    m_entries.erase(m_entries.begin() + *it);
    // The erase moves later entries down by one, leaving their indexed positions stale. Removing
    // the first of three shifts the others from 1 and 2 to 0 and 1, so each removal costs a full
    // rebuild.
    reindex();
}

void Dictionary::clear() {
    m_entries.clear();
    m_index.clear();
}

void Dictionary::reindex() {
    m_index.clear();
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_index.insert(normalKey(m_entries[i].first), qsizetype(i));
}

// Positions follow insertion order and hold until an earlier entry is removed.
const Variant& Dictionary::key(qsizetype index) const {
    if (index < 0 || index >= count())
        throw OutOfBoundsException();
    return m_entries[size_t(index)].first;
}

const Variant& Dictionary::valueAt(qsizetype index) const {
    if (index < 0 || index >= count())
        throw OutOfBoundsException();
    return m_entries[size_t(index)].second;
}

std::vector<Variant> Dictionary::keys() const {
    std::vector<Variant> out;
    out.reserve(m_entries.size());
    for (const auto& e : m_entries)
        out.push_back(e.first);
    return out;
}

// Same order as keys(), so with no change in between, equal positions belong together.
std::vector<Variant> Dictionary::values() const {
    std::vector<Variant> out;
    out.reserve(m_entries.size());
    for (const auto& e : m_entries)
        out.push_back(e.second);
    return out;
}

} // namespace fw
