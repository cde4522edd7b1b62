#include "macos/Locale.h"

#include <QHash>
#include <QLocale>
#include <optional>
#include <string>

#include <unicode/uloc.h>

namespace macos {

const QString NSLocaleIdentifier = QStringLiteral("locale:id");
const QString kCFLocaleIdentifierKey = QStringLiteral("kCFLocaleIdentifierKey");

MACOS_DEFINE_CLASS(NSLocale, Object, "localeWithLocaleIdentifier:", "currentLocale", "localeIdentifier",
                   "displayNameForKey:value:")

namespace {

// Identifiers as ICU spells them: "pt-BR" is "pt_BR". Anything that can't be
// an identifier (too long, not ASCII) is refused before ICU sees it.
std::optional<QByteArray> icuIdentifier(const QString& identifier) {
    QString id = identifier.trimmed();
    if (id.isEmpty() || id.size() >= ULOC_FULLNAME_CAPACITY)
        return std::nullopt;
    for (QChar c : id)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return std::nullopt;
    id.replace(QLatin1Char('-'), QLatin1Char('_'));
    return id.toLatin1();
}

template <typename Call>
QString icuText(Call call) {
    std::u16string buffer(64, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = call(buffer.data(), int32_t(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0 && length < 4096) {
        buffer.assign(size_t(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        length = call(buffer.data(), int32_t(buffer.size()), &status);
    }
    if (U_FAILURE(status) || length <= 0)
        return {};
    return QString::fromUtf16(buffer.data(), qMin<qsizetype>(length, qsizetype(buffer.size())));
}

// ICU names a language it has no data for by its code ("base", "notes"):
// such a value is one the platform cannot name.
bool namesKnownLanguage(const QByteArray& id) {
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(id.constData(), language, ULOC_LANG_CAPACITY, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || !language[0])
        return false;
    const QString english = icuText([&](UChar* out, int32_t capacity, UErrorCode* st) {
        return uloc_getDisplayLanguage(id.constData(), "en", out, capacity, st);
    });
    return !english.isEmpty() && english.compare(QLatin1String(language), Qt::CaseInsensitive) != 0;
}

// Older bundles name their language folders in English ("English.lproj",
// "Japanese.lproj"): such a name stands for its language's code, so that it
// is named in the user's language too and shares the row of "en.lproj".
std::optional<QByteArray> codeOfEnglishName(const QString& name) {
    static const QHash<QString, QByteArray> codes = [] {
        QHash<QString, QByteArray> out;
        for (const char* const* code = uloc_getISOLanguages(); code && *code; ++code) {
            const QString english = icuText([&](UChar* text, int32_t capacity, UErrorCode* status) {
                return uloc_getDisplayLanguage(*code, "en", text, capacity, status);
            });
            if (english.isEmpty() || english.compare(QLatin1String(*code), Qt::CaseInsensitive) == 0)
                continue;
            // The first code of a name wins.
            const QString key = english.toCaseFolded();
            if (!out.contains(key))
                out.insert(key, QByteArray(*code));
        }
        return out;
    }();
    const auto it = codes.constFind(name.trimmed().toCaseFolded());
    if (it == codes.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

NSLocale::NSLocale(QString identifier) : m_identifier(std::move(identifier)) {}

NSLocale* NSLocale::localeWithLocaleIdentifier(const QString& identifier) {
    auto* l = new NSLocale(identifier);
    l->autorelease();
    return l;
}

NSLocale* NSLocale::currentLocale() {
    const QLocale system = QLocale::system();
    // The POSIX locale of a bare environment is Foundation's en_US_POSIX.
    const QString id = system.language() == QLocale::C ? QStringLiteral("en_US_POSIX") : system.name();
    return localeWithLocaleIdentifier(id);
}

QString NSLocale::displayNameForKey(const QString& key, const QString& value) const {
    if (key != NSLocaleIdentifier && key != kCFLocaleIdentifierKey)
        return {};
    auto named = icuIdentifier(value);
    if (named && !namesKnownLanguage(*named))
        named = codeOfEnglishName(value);
    if (!named)
        return {};
    // Named in this locale's language; a locale ICU has no names for names
    // in its root language, English.
    const QByteArray in = icuIdentifier(m_identifier).value_or(QByteArrayLiteral("en"));
    return icuText([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return uloc_getDisplayName(named->constData(), in.constData(), out, capacity, status);
    });
}

bool NSLocale::isEqual(const Object* o) const {
    auto l = dynamic_cast<const NSLocale*>(o);
    return l && l->m_identifier == m_identifier;
}

} // namespace macos
