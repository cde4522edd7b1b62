// The XML form of property lists: a reader of its own, strict about
// structure, depth and numbers, and the writer.
#include <QHash>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "macos/PropertyList.h"
#include "macos/PropertyListParts.h"

namespace macos::plistparts {

int64_t daysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

QString sharedKey(const QString& text) {
    // Bounded, so that files of ever new keys can't grow it without end: a
    // few hundred kilobytes hold the keys of every kind of file in use.
    static constexpr qsizetype kKeys = 8192;
    static constexpr qsizetype kUnits = 128 * 1024;
    static constexpr qsizetype kBlockUnits = 4096;
    struct Store {
        std::mutex mutex;
        QHash<QString, QString> keys; // both held without counting
        char16_t* block = nullptr;    // where the next text goes
        qsizetype room = 0;
        qsizetype units = 0;
    };
    static Store* const store = new Store; // lives as long as the texts it hands out
    if (text.isEmpty() || text.size() > kBlockUnits / 4)
        return text;
    const std::lock_guard<std::mutex> lock(store->mutex);
    if (const auto it = store->keys.constFind(text); it != store->keys.constEnd())
        return *it;
    if (store->keys.size() >= kKeys || store->units + text.size() + 1 > kUnits)
        return text;
    if (store->room < text.size() + 1) {
        store->block = new char16_t[size_t(kBlockUnits)];
        store->room = kBlockUnits;
    }
    char16_t* at = store->block;
    std::memcpy(at, text.constData(), size_t(text.size()) * sizeof(char16_t));
    at[text.size()] = 0;
    store->block += text.size() + 1;
    store->room -= text.size() + 1;
    store->units += text.size() + 1;
    const QString kept = QString::fromRawData(reinterpret_cast<const QChar*>(at), text.size());
    store->keys.insert(kept, kept);
    return kept;
}

size_t TextTable::hashOf(std::string_view bytes) const {
    return qHashBits(bytes.data(), bytes.size(), qGlobalQHashSeed());
}

TextTable::Entry* TextTable::find(std::string_view bytes) const {
    if (m_slots.empty())
        return nullptr;
    const size_t h = hashOf(bytes);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.entry == 0)
            return nullptr;
        if (slot.hash != uint32_t(h))
            continue;
        const auto& [at, size] = m_spans[slot.entry - 1];
        if (size == bytes.size() && std::memcmp(m_bytes.data() + at, bytes.data(), size) == 0)
            return const_cast<Entry*>(&m_entries[slot.entry - 1]);
    }
}

TextTable::Entry& TextTable::add(std::string_view bytes, QString text) {
    // At most half the slots are taken, so that a search ends soon.
    if ((m_entries.size() + 1) * 2 > m_slots.size())
        grow();
    m_spans.emplace_back(m_bytes.size(), bytes.size());
    m_bytes.append(bytes);
    m_entries.push_back({std::move(text), 0});
    const size_t h = hashOf(bytes);
    const size_t mask = m_slots.size() - 1;
    size_t i = h & mask;
    while (m_slots[i].entry != 0)
        i = (i + 1) & mask;
    m_slots[i] = {uint32_t(h), uint32_t(m_entries.size())};
    return m_entries.back();
}

void TextTable::grow() {
    std::vector<Slot> table;
    table.resize(std::max<size_t>(64, m_slots.size() * 2));
    const size_t mask = table.size() - 1;
    for (size_t e = 0; e < m_entries.size(); ++e) {
        const auto& [at, size] = m_spans[e];
        const size_t h = hashOf(std::string_view(m_bytes.data() + at, size));
        size_t i = h & mask;
        while (table[i].entry != 0)
            i = (i + 1) & mask;
        table[i] = {uint32_t(h), uint32_t(e + 1)};
    }
    m_slots.swap(table);
}

namespace {

constexpr int kMaxDepth = NSPropertyListSerialization::kMaxDepth;
constexpr int64_t kReferenceDate = int64_t(NSDate::kReferenceDate);

QString quoted(const QString& s) { return QStringLiteral("\u201c") + s + QStringLiteral("\u201d"); }
QString quoted(std::string_view s) { return quoted(QString::fromUtf8(s.data(), qsizetype(s.size()))); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameChar(char c) {
    const auto u = uchar(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == ':' ||
           u == '.' || u == '-' || u >= 0x80;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The number of an <integer>: decimal or 0x-hexadecimal, signed within 64
// bits or unsigned up to 2^64-1, which stays unsigned.
id integerFrom(std::string_view text, const Containers& make, QString& why) {
    const std::string_view t = trimmed(text);
    std::string_view digits = t;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (digits.empty() || r.ptr != digits.data() + digits.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
        why = QStringLiteral("%1 is not an integer.").arg(quoted(t));
        return nullptr;
    }
    const bool fits = r.ec == std::errc() && (!negative || magnitude <= (uint64_t(1) << 63));
    if (!fits) {
        why = QStringLiteral("The integer %1 is out of range.").arg(quoted(t));
        return nullptr;
    }
    if (negative)
        return make.integer(int64_t(0 - magnitude));
    if (magnitude > uint64_t(INT64_MAX))
        return make.unsignedInteger(magnitude);
    return make.integer(int64_t(magnitude));
}

id realFrom(std::string_view text, const Containers& make, QString& why) {
    const std::string_view t = trimmed(text);
    std::string word(t);
    std::transform(word.begin(), word.end(), word.begin(), [](char c) { return char(std::tolower(uchar(c))); });
    if (word == "nan" || word == "+nan" || word == "-nan")
        return make.real(std::nan(""));
    if (word == "inf" || word == "+inf" || word == "infinity" || word == "+infinity")
        return make.real(HUGE_VAL);
    if (word == "-inf" || word == "-infinity")
        return make.real(-HUGE_VAL);
    std::string_view number = t;
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), d);
    if (r.ptr != number.data() + number.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
        why = QStringLiteral("%1 is not a number.").arg(quoted(t));
        return nullptr;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Too small to hold reads as the nearest real; too large is refused.
        d = std::strtod(word.c_str(), nullptr);
        if (std::isinf(d)) {
            why = QStringLiteral("The number %1 is out of range.").arg(quoted(t));
            return nullptr;
        }
    }
    return make.real(d);
}

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; the year may have more digits and a sign.
id dateFrom(std::string_view text, const Containers& make, QString& why) {
    const std::string_view t = trimmed(text);
    auto refuse = [&] {
        why = QStringLiteral("%1 is not a date.").arg(quoted(t));
        return nullptr;
    };
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    size_t yearDigits = 0;
    while (yearDigits < s.size() && s[yearDigits] >= '0' && s[yearDigits] <= '9')
        ++yearDigits;
    if (yearDigits < 4 || s.size() != yearDigits + 16)
        return refuse();
    if (yearDigits > 10) {
        why = QStringLiteral("The date %1 is out of range.").arg(quoted(t));
        return nullptr;
    }
    int64_t year = 0;
    std::from_chars(s.data(), s.data() + yearDigits, year);
    if (negative)
        year = -year;
    const std::string_view rest = s.substr(yearDigits);
    static constexpr char kShape[] = "-00-00T00:00:00Z";
    int fields[5] = {};
    for (size_t i = 0, f = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (kShape[i] == '0') {
            if (c < '0' || c > '9')
                return refuse();
            fields[f / 2] = fields[f / 2] * 10 + (c - '0');
            ++f;
        } else if (c != kShape[i]) {
            return refuse();
        }
    }
    const int month = fields[0], day = fields[1], hour = fields[2], minute = fields[3], second = fields[4];
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59)
        return refuse();
    const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    if (!dateInRange(double(seconds - kReferenceDate))) {
        why = QStringLiteral("The date %1 is out of range.").arg(quoted(t));
        return nullptr;
    }
    return make.date(double(seconds));
}

// A reader of its own rather than a general XML parser: it knows the few
// elements a property list has, makes the objects as it goes, and checks
// what the file says (nesting, numbers, dates, references) as strictly as
// the binary reader does. Entity declarations are refused, as other strict
// readers refuse them, so no entity can expand the input.
class XmlReader {
public:
    XmlReader(const char* data, qsizetype size, const Containers& make)
        : m_begin(data), p(data), m_end(data + size), m_make(make) {}

    id read(QString& error) {
        id root = document();
        if (!root)
            error = m_error.isEmpty() ? QStringLiteral("It is no property list.") : m_error;
        return root;
    }

private:
    struct Tag {
        std::string_view name;
        const char* at = nullptr;
        bool closing = false;
        bool empty = false; // <name/>
    };

    std::nullptr_t fail(const char* at, const QString& text) {
        if (m_error.isEmpty()) {
            const auto line = std::count(m_begin, std::min(at, m_end), '\n') + 1;
            m_error = QStringLiteral("Line %1: %2").arg(line).arg(text);
        }
        return nullptr;
    }

    bool startsWith(std::string_view s) const {
        return size_t(m_end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
    }

    // Moves past the next terminator; false at the end of the input.
    bool skipPast(std::string_view terminator, const char* what) {
        const char* from = p;
        for (const char* q = p; q + terminator.size() <= m_end; ++q) {
            q = static_cast<const char*>(std::memchr(q, terminator[0], size_t(m_end - q)));
            if (!q || q + terminator.size() > m_end)
                break;
            if (std::memcmp(q, terminator.data(), terminator.size()) == 0) {
                p = q + terminator.size();
                return true;
            }
        }
        fail(from, QStringLiteral("The %1 does not end.").arg(QLatin1String(what)));
        return false;
    }

    // Whitespace, comments and processing instructions.
    bool skipMisc() {
        for (;;) {
            while (p < m_end && isSpace(*p))
                ++p;
            if (startsWith("<!--")) {
                p += 4;
                if (!skipPast("-->", "comment"))
                    return false;
            } else if (startsWith("<?")) {
                p += 2;
                if (!skipPast("?>", "processing instruction"))
                    return false;
            } else {
                return true;
            }
        }
    }

    // <!DOCTYPE ...>, with an internal subset that declares no entity.
    bool skipDoctype() {
        const char* at = p;
        p += 9;
        bool subset = false;
        while (p < m_end) {
            const char c = *p;
            if (c == '"' || c == '\'') {
                const void* close = std::memchr(p + 1, c, size_t(m_end - p - 1));
                if (!close)
                    break;
                p = static_cast<const char*>(close) + 1;
            } else if (subset && startsWith("<!--")) {
                p += 4;
                if (!skipPast("-->", "comment"))
                    return false;
            } else if (subset && startsWith("<!ENTITY")) {
                return fail(p, QStringLiteral("Entity declarations are not supported in property lists.")), false;
            } else {
                ++p;
                if (c == '[')
                    subset = true;
                else if (c == ']')
                    subset = false;
                else if (c == '>' && !subset)
                    return true;
            }
        }
        return fail(at, QStringLiteral("The document type declaration does not end.")), false;
    }

    bool readTag(Tag& t) {
        t = Tag{};
        t.at = p;
        ++p; // '<'
        if (p < m_end && *p == '/') {
            t.closing = true;
            ++p;
        }
        const char* name = p;
        while (p < m_end && isNameChar(*p))
            ++p;
        if (p == name)
            return fail(t.at, QStringLiteral("A tag has no name.")), false;
        t.name = std::string_view(name, size_t(p - name));
        auto malformed = [&] {
            return fail(t.at, QStringLiteral("The tag <%1> is malformed.").arg(QLatin1String(t.name.data(), qsizetype(t.name.size())))),
                   false;
        };
        for (;;) {
            const char* space = p;
            while (p < m_end && isSpace(*p))
                ++p;
            if (p >= m_end)
                return malformed();
            if (*p == '>') {
                ++p;
                return true;
            }
            if (*p == '/' && !t.closing) {
                if (p + 1 < m_end && p[1] == '>') {
                    p += 2;
                    t.empty = true;
                    return true;
                }
                return malformed();
            }
            if (t.closing || space == p)
                return malformed();
            // An attribute: name="value" or name='value'. Its value is not used.
            const char* attribute = p;
            while (p < m_end && isNameChar(*p))
                ++p;
            if (p == attribute)
                return malformed();
            while (p < m_end && isSpace(*p))
                ++p;
            if (p >= m_end || *p != '=')
                return malformed();
            ++p;
            while (p < m_end && isSpace(*p))
                ++p;
            if (p >= m_end || (*p != '"' && *p != '\''))
                return malformed();
            const char* close = static_cast<const char*>(std::memchr(p + 1, *p, size_t(m_end - p - 1)));
            if (!close || std::memchr(p + 1, '<', size_t(close - p - 1)))
                return malformed();
            p = close + 1;
        }
    }

    // The position after "</name>" at q, or nullptr when q holds no such tag.
    const char* endTag(const char* q, std::string_view name) const {
        if (size_t(m_end - q) < name.size() + 3 || q[0] != '<' || q[1] != '/' ||
            std::memcmp(q + 2, name.data(), name.size()) != 0)
            return nullptr;
        q += 2 + name.size();
        while (q < m_end && isSpace(*q))
            ++q;
        return q < m_end && *q == '>' ? q + 1 : nullptr;
    }

    // Literal text appended to m_text with its line ends as XML reads them
    // (XML 1.0 section 2.11): CR LF and a lone CR each become one LF. A CR
    // written as a character reference is kept, as the standard wants.
    void appendLiteral(const char* from, const char* to) {
        while (from < to) {
            const char* cr = static_cast<const char*>(std::memchr(from, '\r', size_t(to - from)));
            if (!cr) {
                m_text.append(from, size_t(to - from));
                return;
            }
            m_text.append(from, size_t(cr - from));
            m_text += '\n';
            from = cr + 1;
            if (from < to && *from == '\n')
                ++from;
        }
    }

    // Text from..to with its references replaced, appended to m_text.
    bool appendText(const char* from, const char* to) {
        while (from < to) {
            const char* amp = static_cast<const char*>(std::memchr(from, '&', size_t(to - from)));
            if (!amp) {
                appendLiteral(from, to);
                return true;
            }
            appendLiteral(from, amp);
            const char* semi = static_cast<const char*>(std::memchr(amp, ';', size_t(std::min<ptrdiff_t>(to - amp, 12))));
            if (!semi)
                return fail(amp, QStringLiteral("A “&” starts no reference.")), false;
            const std::string_view ref(amp + 1, size_t(semi - amp - 1));
            if (ref == "amp")
                m_text += '&';
            else if (ref == "lt")
                m_text += '<';
            else if (ref == "gt")
                m_text += '>';
            else if (ref == "quot")
                m_text += '"';
            else if (ref == "apos")
                m_text += '\'';
            else if (ref.size() >= 2 && ref[0] == '#') {
                const bool hex = ref[1] == 'x';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                uint32_t c = 0;
                const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
                if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || c == 0 ||
                    c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                    return fail(amp, QStringLiteral("The character reference %1 stands for no character.")
                                         .arg(quoted(std::string_view(amp, size_t(semi - amp + 1))))),
                           false;
                appendUtf8(m_text, c);
            } else {
                return fail(amp, QStringLiteral("The entity %1 is unknown.")
                                     .arg(quoted(std::string_view(amp, size_t(semi - amp + 1))))),
                       false;
            }
            from = semi + 1;
        }
        return true;
    }

    // The text of a leaf element up to its end tag, references replaced.
    bool content(const Tag& open, std::string_view& out) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(m_end - p)));
        if (lt && !std::memchr(p, '&', size_t(lt - p)) && !std::memchr(p, '\r', size_t(lt - p))) {
            // The usual case: plain text straight up to the end tag.
            if (const char* after = endTag(lt, open.name)) {
                out = std::string_view(p, size_t(lt - p));
                p = after;
                return true;
            }
        }
        m_text.clear();
        for (;;) {
            lt = static_cast<const char*>(std::memchr(p, '<', size_t(m_end - p)));
            if (!lt)
                return fail(open.at, QStringLiteral("The element <%1> does not end.").arg(name(open))), false;
            if (!appendText(p, lt))
                return false;
            p = lt;
            if (const char* after = endTag(p, open.name)) {
                p = after;
                out = m_text;
                return true;
            }
            if (startsWith("<![CDATA[")) {
                const char* from = p + 9;
                p = from;
                if (!skipPast("]]>", "CDATA section"))
                    return false;
                appendLiteral(from, p - 3);
            } else if (startsWith("<!--")) {
                p += 4;
                if (!skipPast("-->", "comment"))
                    return false;
            } else if (startsWith("<?")) {
                p += 2;
                if (!skipPast("?>", "processing instruction"))
                    return false;
            } else {
                return fail(p, QStringLiteral("The element <%1> holds markup where text belongs.").arg(name(open))),
                       false;
            }
        }
    }

    static QString name(const Tag& t) { return QString::fromLatin1(t.name.data(), qsizetype(t.name.size())); }

    // Text as it stands, a byte-order mark at its start included.
    bool text(std::string_view bytes, QString& out, const char* at) {
        if (isAscii(bytes)) {
            out = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
            return true;
        }
        QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        out = decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        if (decode.hasError())
            return fail(at, QStringLiteral("The text is not valid UTF-8.")), false;
        return true;
    }

    bool onlySpace(const Tag& t) {
        if (t.empty)
            return true;
        std::string_view s;
        if (!content(t, s))
            return false;
        if (!trimmed(s).empty())
            return fail(t.at, QStringLiteral("The element <%1> holds text.").arg(name(t))), false;
        return true;
    }

    id leaf(const Tag& t, id (*parse)(std::string_view, const Containers&, QString&)) {
        std::string_view s;
        if (!t.empty && !content(t, s))
            return nullptr;
        QString why;
        id o = parse(s, m_make, why);
        return o ? o : fail(t.at, why);
    }

    id value(const Tag& t, int depth) {
        if (t.closing)
            return fail(t.at, QStringLiteral("The end tag </%1> has no start.").arg(name(t)));
        if (depth > kMaxDepth)
            return fail(t.at, QStringLiteral("The property list is nested too deeply."));
        const std::string_view n = t.name;
        if (n == "dict")
            return dictionary(t, depth);
        if (n == "array")
            return array(t, depth);
        if (n == "string") {
            if (t.empty)
                return m_make.string(QString());
            std::string_view s;
            if (!content(t, s))
                return nullptr;
            // Short texts come again and again (versions, roles, file
            // extensions): each is decoded once and its characters shared
            // by every string that holds it.
            if (s.size() <= kSharedTextBytes) {
                if (const TextTable::Entry* known = m_texts.find(s))
                    return m_make.string(known->text);
            }
            QString out;
            if (!text(s, out, t.at))
                return nullptr;
            if (s.size() <= kSharedTextBytes && m_texts.size() < kSharedTexts)
                return m_make.string(m_texts.add(s, std::move(out)).text);
            return m_make.string(std::move(out));
        }
        if (n == "integer")
            return leaf(t, integerFrom);
        if (n == "real")
            return leaf(t, realFrom);
        if (n == "true" || n == "false")
            return onlySpace(t) ? (n == "true" ? NSBoolean::yes() : NSBoolean::no())->retain() : nullptr;
        if (n == "date")
            return leaf(t, dateFrom);
        if (n == "data") {
            std::string_view s;
            if (!t.empty && !content(t, s))
                return nullptr;
            QByteArray base64;
            base64.reserve(qsizetype(s.size()));
            for (char c : s)
                if (!isSpace(c))
                    base64 += c;
            auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(t.at, QStringLiteral("The data is not in Base64."));
            return m_make.data(std::move(*decoded));
        }
        if (n == "key")
            return fail(t.at, QStringLiteral("A key stands outside a dictionary."));
        return fail(t.at, QStringLiteral("The element <%1> has no place in a property list.").arg(name(t)));
    }

    // The next tag after whitespace, comments and processing instructions.
    bool nextTag(Tag& t, const Tag& container) {
        if (!skipMisc())
            return false;
        if (p >= m_end)
            return fail(container.at, QStringLiteral("The element <%1> does not end.").arg(name(container))), false;
        if (*p != '<')
            return fail(p, QStringLiteral("The element <%1> holds text.").arg(name(container))), false;
        return readTag(t);
    }

    bool closes(const Tag& t, const Tag& container) {
        if (t.name == container.name)
            return true;
        return fail(t.at, QStringLiteral("The end tag </%1> closes <%2>.").arg(name(t), name(container))), false;
    }

    // The elements of a container are gathered first, so that it is made
    // at its final size: growing each container's storage as its elements
    // come costs allocations that outnumber the elements in a typical file.
    // One list per depth, reused by every container at that depth.
    template <class Item>
    class Gathered {
    public:
        // The lists of deeper containers are added while this one gathers,
        // so its list is found by its depth each time, never kept by address.
        Gathered(std::vector<std::vector<Item>>& lists, int depth) : m_lists(lists), m_depth(size_t(depth)) {
            if (m_lists.size() <= m_depth)
                m_lists.resize(m_depth + 1);
            items().clear();
        }
        ~Gathered() {
            for (Item& item : items())
                release(item);
            items().clear();
        }
        Gathered(const Gathered&) = delete;
        Gathered& operator=(const Gathered&) = delete;
        std::vector<Item>& items() { return m_lists[m_depth]; }

    private:
        static void release(id o) { o->release(); }
        static void release(std::pair<TextTable::Entry*, id>& entry) { entry.second->release(); }
        std::vector<std::vector<Item>>& m_lists;
        size_t m_depth;
    };

    id array(const Tag& open, int depth) {
        if (open.empty)
            return m_make.array(0);
        Gathered<id> gathered(m_arrayItems, depth);
        Tag t;
        for (;;) {
            if (!nextTag(t, open))
                return nullptr;
            if (t.closing) {
                if (!closes(t, open))
                    return nullptr;
                std::vector<id>& items = gathered.items();
                NSArray* a = m_make.array(qsizetype(items.size()));
                for (id o : items)
                    m_make.adopt(a, o);
                items.clear();
                return a;
            }
            id o = value(t, depth + 1);
            if (!o)
                return nullptr;
            gathered.items().push_back(o);
        }
    }

    id dictionary(const Tag& open, int depth) {
        if (open.empty)
            return m_make.dictionary(0);
        Gathered<std::pair<TextTable::Entry*, id>> gathered(m_dictionaryEntries, depth);
        Tag t;
        for (;;) {
            if (!nextTag(t, open))
                return nullptr;
            if (t.closing) {
                if (!closes(t, open))
                    return nullptr;
                return m_make.dictionaryOf(gathered.items(), m_dictionaries);
            }
            if (t.name != "key")
                return fail(t.at, QStringLiteral("The dictionary holds <%1> where a key belongs.").arg(name(t)));
            std::string_view bytes;
            if (!t.empty && !content(t, bytes))
                return nullptr;
            TextTable::Entry* key = m_keys.find(bytes);
            if (!key) {
                QString k;
                if (!text(bytes, k, t.at))
                    return nullptr;
                key = &m_keys.add(bytes, std::move(k));
            }
            const Tag keyTag = t;
            if (!nextTag(t, open))
                return nullptr;
            if (t.closing)
                return fail(keyTag.at, QStringLiteral("The key %1 has no value.").arg(quoted(key->text)));
            id o = value(t, depth + 1);
            if (!o)
                return nullptr;
            gathered.items().emplace_back(key, o);
        }
    }

    id document() {
        if (std::memchr(p, 0, size_t(m_end - p)))
            return fail(static_cast<const char*>(std::memchr(p, 0, size_t(m_end - p))),
                        QStringLiteral("The file holds a zero byte."));
        if (startsWith("\xEF\xBB\xBF"))
            p += 3;
        for (;;) {
            if (!skipMisc())
                return nullptr;
            if (!startsWith("<!DOCTYPE"))
                break;
            if (!skipDoctype())
                return nullptr;
        }
        if (p >= m_end || *p != '<')
            return fail(p, QStringLiteral("It is no property list."));
        Tag t;
        if (!readTag(t))
            return nullptr;
        Strong root;
        if (t.name == "plist" && !t.closing) {
            if (t.empty)
                return fail(t.at, QStringLiteral("The property list is empty."));
            const Tag plist = t;
            if (!nextTag(t, plist))
                return nullptr;
            if (t.closing)
                return fail(t.at, QStringLiteral("The property list is empty."));
            root = Strong::adopt(value(t, 0));
            if (!root || !nextTag(t, plist))
                return nullptr;
            if (!t.closing)
                return fail(t.at, QStringLiteral("The property list holds more than one object."));
            if (!closes(t, plist))
                return nullptr;
        } else {
            root = Strong::adopt(value(t, 0));
            if (!root)
                return nullptr;
        }
        if (!skipMisc())
            return nullptr;
        if (p != m_end)
            return fail(p, QStringLiteral("Something follows the property list."));
        return root.take();
    }

    const char* m_begin;
    const char* p;
    const char* m_end;
    const Containers& m_make;
    TextTable m_keys;
    uint64_t m_dictionaries = 0;
    // Short string values, as the keys are; bounded, so that a file of
    // distinct texts doesn't grow the table without end.
    static constexpr size_t kSharedTextBytes = 32;
    static constexpr size_t kSharedTexts = 4096;
    TextTable m_texts;
    std::vector<std::vector<id>> m_arrayItems;
    std::vector<std::vector<std::pair<TextTable::Entry*, id>>> m_dictionaryEntries;
    std::string m_text; // text with references replaced
    QString m_error;
};

// The UTF-8 form of an XML document in UTF-16; its own mark says the byte
// order, or the first character, which is always "<".
bool fromUtf16(const QByteArray& bytes, QByteArray& utf8, QString& error) {
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    std::optional<QStringConverter::Encoding> encoding;
    if (bytes.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == '<' && b[1] == 0)))
        encoding = QStringConverter::Utf16LE;
    else if (bytes.size() >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0 && b[1] == '<')))
        encoding = QStringConverter::Utf16BE;
    if (!encoding)
        return false;
    QStringDecoder decode(*encoding); // skips the mark at the start of the document
    const QString text = decode(bytes);
    if (decode.hasError() || bytes.size() % 2) {
        error = QStringLiteral("The text is not valid UTF-16.");
        utf8.clear();
        return true;
    }
    utf8 = text.toUtf8();
    return true;
}

// --- The writer ----------------------------------------------------------------

class XmlWriter {
public:
    XmlWriter(std::string& out, QString& error, const Spill& spill)
        : out(out), m_error(error), m_spill(spill) {}

    bool write(const Object* o, int depth) {
        if (m_spill && out.size() >= kSpillAt && !out.spill(m_spill))
            return false;
        if (!o)
            return fail(QStringLiteral("%1 is nil."), true);
        if (depth > kMaxDepth)
            return fail(QStringLiteral("%1 is nested too deeply (does a container hold itself?)."), true);
        switch (kindOf(o)) {
        case Kind::String:
            indent(depth);
            put("<string>");
            if (!escaped(static_cast<const NSString*>(o)->string(), false))
                return false;
            put("</string>\n");
            return true;
        case Kind::Boolean:
            indent(depth);
            if (static_cast<const NSNumber*>(o)->boolValue())
                put("<true/>\n");
            else
                put("<false/>\n");
            return true;
        case Kind::Number:
            number(static_cast<const NSNumber*>(o), depth);
            return true;
        case Kind::Date:
            return date(static_cast<const NSDate*>(o), depth);
        case Kind::Data: {
            indent(depth);
            put("<data>\n");
            const QByteArray b64 = static_cast<const NSData*>(o)->byteArray().toBase64();
            for (qsizetype i = 0; i < b64.size(); i += 68) {
                indent(depth);
                out.append(b64.constData() + i, size_t(std::min<qsizetype>(68, b64.size() - i)));
                out += '\n';
            }
            indent(depth);
            put("</data>\n");
            return true;
        }
        case Kind::Array: {
            auto a = static_cast<const NSArray*>(o);
            indent(depth);
            if (a->count() == 0) {
                put("<array/>\n");
                return true;
            }
            put("<array>\n");
            m_path.push_back({nullptr, 0});
            for (qsizetype i = 0; i < a->count(); ++i) {
                m_path.back().index = i;
                if (!write(a->objectAtIndex(i), depth + 1))
                    return false;
            }
            m_path.pop_back();
            indent(depth);
            put("</array>\n");
            return true;
        }
        case Kind::Dictionary: {
            auto dict = static_cast<const NSDictionary*>(o);
            indent(depth);
            if (dict->count() == 0) {
                put("<dict/>\n");
                return true;
            }
            put("<dict>\n");
            // Keys in sorted order, so that equal dictionaries give equal files.
            // One list per depth, reused by every dictionary at that depth.
            if (m_sorted.size() <= size_t(depth))
                m_sorted.resize(size_t(depth) + 1);
            sortEntries(*dict, m_sorted[size_t(depth)]);
            m_path.push_back({nullptr, 0});
            for (size_t at = 0; at < m_sorted[size_t(depth)].size(); ++at) {
                const auto* e = m_sorted[size_t(depth)][at];
                m_path.back().key = &e->first;
                indent(depth + 1);
                if (!key(e->first))
                    return false;
                if (!write(e->second.get(), depth + 1))
                    return false;
            }
            m_path.pop_back();
            indent(depth);
            put("</dict>\n");
            return true;
        }
        case Kind::Other:
            break;
        }
        return fail(QStringLiteral("%1 is %2, which a property list can't hold.")
                        .arg(QStringLiteral("%1"), QStringLiteral("a %1").arg(o->className())),
                    true);
    }

private:
    enum class Kind { String, Boolean, Number, Date, Data, Array, Dictionary, Other };
    struct Step {
        const QString* key; // in a dictionary; else an array index
        qsizetype index;
    };

    using Entry = const std::pair<QString, Strong>*;

    // A dictionary's entries by key, compared as UTF-16 code units (as
    // QString's operator< compares them). Keys often share their first
    // characters ("entry0" to "entry9999"), so in a large dictionary each is
    // known by the four code units after what all of them share: most
    // comparisons then look at one number in a table that fits the caches,
    // not at two strings far apart in memory.
    void sortEntries(const NSDictionary& dict, std::vector<Entry>& entries) {
        const auto& all = dict.entries();
        entries.resize(all.size());
        auto before = [](Entry x, Entry y) { return x->first < y->first; };
        if (all.size() < 32) {
            // Dictionaries of the same keys in the same order (the records
            // of a large list, read from one file, hold the very same key
            // texts) take the order found for the first of them.
            Order& known = m_orders[orderSlot(all)];
            if (known.sameKeys(all)) {
                for (size_t i = 0; i < all.size(); ++i)
                    entries[i] = &all[known.order[i]];
                return;
            }
            for (size_t i = 0; i < all.size(); ++i)
                entries[i] = &all[i];
            std::sort(entries.begin(), entries.end(), before);
            known.keep(entries, all.data());
            return;
        }
        for (size_t i = 0; i < all.size(); ++i)
            entries[i] = &all[i];
        // A dictionary read from a file this writer wrote is in order already.
        if (std::is_sorted(entries.begin(), entries.end(), before))
            return;
        auto units = [](const QString& k) {
            return std::u16string_view(reinterpret_cast<const char16_t*>(k.constData()), size_t(k.size()));
        };
        const std::u16string_view first = units(entries.front()->first);
        size_t shared = first.size();
        for (Entry e : entries) {
            const std::u16string_view k = units(e->first);
            size_t i = 0;
            while (i < shared && i < k.size() && k[i] == first[i])
                ++i;
            shared = i;
        }
        // A key that ends sooner counts as zeros, which sort first as its
        // end does (a zero character can't be written in a key).
        m_keyed.clear();
        m_keyed.reserve(entries.size());
        for (Entry e : entries) {
            const std::u16string_view k = units(e->first);
            uint64_t prefix = 0;
            for (size_t i = shared; i < shared + 4; ++i)
                prefix = (prefix << 16) | (i < k.size() ? uint64_t(k[i]) : 0);
            m_keyed.push_back({prefix, e});
        }
        std::sort(m_keyed.begin(), m_keyed.end(), [](const Keyed& x, const Keyed& y) {
            if (x.prefix != y.prefix)
                return x.prefix < y.prefix;
            return x.entry->first < y.entry->first;
        });
        for (size_t i = 0; i < m_keyed.size(); ++i)
            entries[i] = m_keyed[i].entry;
    }

    // The order of a small dictionary's keys, known by where their texts lie
    // and their lengths: the tree doesn't change while it is written, so
    // the same place and length are the same text.
    struct Order {
        std::vector<std::pair<const QChar*, qsizetype>> keys; // in the dictionary's order
        std::vector<uint8_t> order;                            // sorted place -> dictionary's place
        // all: the dictionary's entries, in its order.
        bool sameKeys(const std::vector<std::pair<QString, Strong>>& all) const {
            if (keys.size() != all.size())
                return false;
            for (size_t i = 0; i < keys.size(); ++i)
                if (keys[i].first != all[i].first.constData() || keys[i].second != all[i].first.size())
                    return false;
            return true;
        }
        // entries: sorted; first: the dictionary's first entry.
        void keep(const std::vector<Entry>& entries, Entry first) {
            keys.resize(entries.size());
            order.resize(entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                const auto at = size_t(entries[i] - first);
                order[i] = uint8_t(at);
                keys[at] = {first[at].first.constData(), first[at].first.size()};
            }
        }
    };
    static constexpr size_t kOrders = 64;
    static size_t orderSlot(const std::vector<std::pair<QString, Strong>>& all) {
        size_t h = all.size();
        for (const auto& e : all)
            h = h * 31 + (reinterpret_cast<uintptr_t>(e.first.constData()) >> 4) + size_t(e.first.size());
        return h % kOrders;
    }

    // "<key>…</key>\n" of a key, kept for the keys that come again, known as
    // the orders are; what isn't kept is written and escaped as any text.
    bool key(const QString& k) {
        const auto at = reinterpret_cast<uintptr_t>(k.constData());
        KeyLine& known = m_keyLines[((at >> 4) + size_t(k.size())) % kKeyLines];
        if (known.at == k.constData() && known.size == k.size() && !known.text.empty()) {
            out.append(known.text.data(), known.text.size());
            return true;
        }
        const size_t from = out.size();
        put("<key>");
        if (!escaped(k, true))
            return false;
        put("</key>\n");
        known.at = k.constData();
        known.size = k.size();
        known.text.assign(out.data() + from, out.size() - from);
        return true;
    }
    struct KeyLine {
        const QChar* at = nullptr;
        qsizetype size = 0;
        std::string text;
    };
    static constexpr size_t kKeyLines = 256;

    // The sentence names where the fault lies: "%1" becomes "The value of
    // “a/b/2”" (or "The key “a/b”" when the key itself is at fault).
    bool fail(const QString& sentence, bool value) {
        QStringList parts;
        for (const Step& s : m_path) {
            QString part = s.key ? *s.key : QString::number(s.index);
            // The message must not carry what made the key unwritable.
            for (QChar& c : part)
                if (c.unicode() < 0x20 || c.unicode() >= 0xFFFE)
                    c = QChar(QChar::ReplacementCharacter);
            parts << part;
        }
        QString where;
        if (parts.isEmpty())
            where = QStringLiteral("The property list");
        else
            where = QStringLiteral("%1 %2").arg(value ? QStringLiteral("The value of") : QStringLiteral("The key"),
                                                 quoted(parts.join(QLatin1Char('/'))));
        m_error = sentence.arg(where);
        return false;
    }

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

    // A literal's bytes, its length known where it is written.
    template <size_t N>
    Q_ALWAYS_INLINE void put(const char (&text)[N]) {
        out.append(text, N - 1);
    }

    // A run of tabs is copied whole, of a length known here (one store),
    // and as many of them kept as the depth asks.
    Q_ALWAYS_INLINE void indent(int depth) {
        static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        constexpr int kRun = int(sizeof kTabs) - 1;
        for (; depth > kRun; depth -= kRun)
            out.append(kTabs, size_t(kRun));
        std::memcpy(out.room(size_t(kRun)), kTabs, size_t(kRun));
        out.wrote(size_t(depth));
    }

    // Every date a reader accepts, in whole seconds, with as many year
    // digits as it needs and a sign before year 0.
    bool date(const NSDate* d, int depth) {
        const double seconds = std::floor(d->timeIntervalSince1970());
        if (!dateInRange(seconds - NSDate::kReferenceDate))
            return fail(QStringLiteral("%1 is a date too far from the present to be written."), true);
        const auto s = int64_t(seconds);
        const int64_t days = (s >= 0 ? s : s - 86399) / 86400;
        const int64_t inDay = s - days * 86400;
        int64_t year = 0;
        int month = 0, day = 0;
        civilFromDays(days, year, month, day);
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02dT%02d:%02d:%02dZ", year < 0 ? "-" : "",
                                    static_cast<long long>(year < 0 ? -year : year), month, day, int(inDay / 3600),
                                    int(inDay / 60 % 60), int(inDay % 60));
        indent(depth);
        put("<date>");
        out.append(buf, size_t(n));
        put("</date>\n");
        return true;
    }

    // Text with a character no XML can carry (see uncarriableCharacter) is
    // refused rather than written, so that strict readers neither reject the
    // file nor read other text.
    bool escaped(const QString& s, bool isKey) {
        // Plain ASCII text, the usual case, goes straight in, eight
        // characters at a time where the processor can.
        const auto* u = reinterpret_cast<const char16_t*>(s.constData());
        const qsizetype n = s.size();
        char* dst = out.room(size_t(n));
        qsizetype i = 0;
#if defined(__SSE2__)
        const __m128i space = _mm_set1_epi16(0x20), del = _mm_set1_epi16(0x7F);
        const __m128i amp = _mm_set1_epi16('&'), lt = _mm_set1_epi16('<'), gt = _mm_set1_epi16('>');
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
            // Signed compares: from U+8000 up a unit counts as below the space.
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, space), _mm_cmpgt_epi16(v, del)),
                             _mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, gt))));
            if (_mm_movemask_epi8(special))
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
        }
#endif
        for (; i < n; ++i) {
            const char16_t c = u[i];
            if (c >= 0x80 || c < 0x20 || c == '&' || c == '<' || c == '>')
                break;
            dst[i] = char(c);
        }
        out.wrote(size_t(i));
        if (i == n)
            return true;
        // The rest is looked at once for what can't be carried; what stays
        // is escaped, and every surrogate in it is half of a pair.
        if (const qsizetype at = uncarriableCharacter(s, i); at >= 0)
            return forbidden(u[at], isKey);
        for (; i < n; ++i) {
            const char16_t c = u[i];
            if (c < 0x80) {
                if (c == '&')
                    put("&amp;");
                else if (c == '<')
                    put("&lt;");
                else if (c == '>')
                    put("&gt;");
                else if (c == '\r')
                    put("&#xD;"); // raw, a reader would make it a line feed
                else
                    out += char(c);
                continue;
            }
            uint32_t code = c;
            if (QChar::isHighSurrogate(c)) {
                code = QChar::surrogateToUcs4(c, u[i + 1]);
                ++i;
            }
            appendUtf8(code);
        }
        return true;
    }

    void appendUtf8(uint32_t c) {
        char* p = out.room(4);
        size_t n = 0;
        if (c < 0x80) {
            p[n++] = char(c);
        } else if (c < 0x800) {
            p[n++] = char(0xC0 | (c >> 6));
            p[n++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            p[n++] = char(0xE0 | (c >> 12));
            p[n++] = char(0x80 | ((c >> 6) & 0x3F));
            p[n++] = char(0x80 | (c & 0x3F));
        } else {
            p[n++] = char(0xF0 | (c >> 18));
            p[n++] = char(0x80 | ((c >> 12) & 0x3F));
            p[n++] = char(0x80 | ((c >> 6) & 0x3F));
            p[n++] = char(0x80 | (c & 0x3F));
        }
        out.wrote(n);
    }

    bool forbidden(char16_t c, bool isKey) {
        return fail(QStringLiteral("%1 holds the character U+%2, which XML property lists can't carry.")
                        .arg(QStringLiteral("%1"), QStringLiteral("%1").arg(unsigned(c), 4, 16, QLatin1Char('0')).toUpper()),
                    !isKey);
    }

    void number(const NSNumber* n, int depth) {
        indent(depth);
        char buf[64];
        if (n->isReal()) {
            put("<real>");
            const double d = n->doubleValue();
            if (std::isnan(d))
                put("nan");
            else if (std::isinf(d))
                put(d > 0 ? "+infinity" : "-infinity");
            else {
                auto r = n->type() == 'f' ? std::to_chars(buf, buf + sizeof buf, n->floatValue())
                                          : std::to_chars(buf, buf + sizeof buf, d);
                out.append(buf, size_t(r.ptr - buf));
            }
            put("</real>\n");
            return;
        }
        put("<integer>");
        auto r = n->isUnsigned() ? std::to_chars(buf, buf + sizeof buf, n->unsignedLongLongValue())
                                 : std::to_chars(buf, buf + sizeof buf, n->longLongValue());
        out.append(buf, size_t(r.ptr - buf));
        put("</integer>\n");
    }

    // The output is handed on in pieces that stay in the processor's
    // caches, rather than grown to the size of the whole file.
    static constexpr size_t kSpillAt = 256 * 1024;

    // The output string used as a buffer whose length is known here: the
    // writer appends a few bytes at a time, and the string's own append
    // checks and calls for each. The string has its true length again when
    // the writer is done.
    class Buffer {
    public:
        explicit Buffer(std::string& s) : m_s(s), m_used(s.size()) {
            m_s.resize(std::max(m_s.capacity(), m_used + 4096));
        }
        ~Buffer() { m_s.resize(m_used); }
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        Q_ALWAYS_INLINE char* room(size_t n) {
            if (Q_UNLIKELY(m_s.size() - m_used < n))
                grow(n);
            return m_s.data() + m_used;
        }
        void wrote(size_t n) { m_used += n; }
        Q_ALWAYS_INLINE void append(const char* p, size_t n) {
            std::memcpy(room(n), p, n);
            m_used += n;
        }
        void append(size_t n, char c) {
            std::memset(room(n), c, n);
            m_used += n;
        }
        Buffer& operator+=(char c) {
            *room(1) = c;
            ++m_used;
            return *this;
        }
        size_t size() const { return m_used; }
        const char* data() const { return m_s.data(); }
        // The one taking the bytes may swap the string for another one,
        // which is then filled from its start.
        bool spill(const Spill& to) {
            const bool written = to(m_s, m_used);
            m_used = 0;
            if (m_s.size() < kSpillAt + 4096)
                m_s.resize(std::max(m_s.capacity(), kSpillAt + 4096));
            return written;
        }

    private:
        Q_NEVER_INLINE void grow(size_t n) { m_s.resize(std::max(m_s.size() * 2, m_used + n + 4096)); }
        std::string& m_s;
        size_t m_used;
    };

    Buffer out;
    QString& m_error;
    const Spill& m_spill;
    std::vector<Step> m_path;
    std::vector<std::vector<Entry>> m_sorted; // a dictionary's sorted entries, by depth
    struct Keyed {
        uint64_t prefix;
        Entry entry;
    };
    std::vector<Keyed> m_keyed;
    Order m_orders[kOrders];
    KeyLine m_keyLines[kKeyLines];
};

} // namespace

id readXml(const QByteArray& bytes, const Containers& make, QString& error) {
    QByteArray utf8;
    if (fromUtf16(bytes, utf8, error)) {
        if (!error.isEmpty())
            return nullptr;
        return XmlReader(utf8.constData(), utf8.size(), make).read(error);
    }
    return XmlReader(bytes.constData(), bytes.size(), make).read(error);
}

bool writeXml(const Object* plist, std::string& out, QString& error, const Spill& spill) {
    return XmlWriter(out, error, spill).write(plist, 0);
}

} // namespace macos::plistparts

namespace macos {

qsizetype uncarriableCharacter(QStringView text, qsizetype from) {
    for (qsizetype i = std::max<qsizetype>(from, 0); i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20) {
            if (c != u'\t' && c != u'\n' && c != u'\r')
                return i;
        } else if (c == 0xFFFE || c == 0xFFFF || QChar::isLowSurrogate(c)) {
            return i;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return i;
            ++i;
        }
    }
    return -1;
}

} // namespace macos
