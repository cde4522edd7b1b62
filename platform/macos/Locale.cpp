#include "macos/Locale.h"

#include <optional>

namespace macos {

const QString NSLocaleIdentifier = QStringLiteral("locale:id");
const QString kCFLocaleIdentifierKey = QStringLiteral("kCFLocaleIdentifierKey");

MACOS_DEFINE_CLASS(NSLocale, Object, "localeWithLocaleIdentifier:", "currentLocale", "localeIdentifier",
                   "displayNameForKey:value:")

std::optional<QLocale> qlocaleForIdentifier(const QString& identifier) {
    QString id = identifier.trimmed();
    id.replace(QLatin1Char('-'), QLatin1Char('_'));
    const qsizetype at = id.indexOf(QLatin1Char('@'));
    if (at >= 0)
        id.truncate(at);
    const QString language = id.section(QLatin1Char('_'), 0, 0);
    if (language.isEmpty())
        return std::nullopt;
    const QLocale::Language lang = QLocale::codeToLanguage(language);
    if (lang == QLocale::AnyLanguage || lang == QLocale::C)
        return std::nullopt;
    return QLocale(id);
}

NSLocale::NSLocale(QString identifier)
    : m_identifier(std::move(identifier)), m_locale(qlocaleForIdentifier(m_identifier).value_or(QLocale::c())) {}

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

namespace {
// QLocale names languages in English and in their own language only: a
// value is named in its own language when it shares the receiver's
// (English excepted, whose own names are the English ones), else in English.
QString scriptName(QLocale::Script script) {
    QString name = QLocale::scriptToString(script);
    if (name.endsWith(QLatin1String(" Han")))
        name.chop(4); // "Simplified", "Traditional"
    return name;
}

QString withExtras(QString name, const QStringList& extras) {
    if (!extras.isEmpty())
        name += QStringLiteral(" (") + extras.join(QStringLiteral(", ")) + QLatin1Char(')');
    return name;
}

QString englishName(const QLocale& l, bool withScript, bool withTerritory) {
    QStringList extras;
    if (withScript)
        extras << scriptName(l.script());
    if (withTerritory)
        extras << QLocale::territoryToString(l.territory());
    return withExtras(QLocale::languageToString(l.language()), extras);
}

QString nativeName(const QLocale& l, bool withScript, bool withTerritory) {
    // The bare language's own name ("français"), not a regional variant's.
    const QString language = QLocale(l.language()).nativeLanguageName();
    if (language.isEmpty())
        return englishName(l, withScript, withTerritory);
    QStringList extras;
    if (withScript)
        extras << scriptName(l.script());
    if (withTerritory)
        extras << (l.nativeTerritoryName().isEmpty() ? QLocale::territoryToString(l.territory()) : l.nativeTerritoryName());
    return withExtras(language, extras);
}
} // namespace

QString NSLocale::displayNameForKey(const QString& key, const QString& value) const {
    if (key != NSLocaleIdentifier && key != kCFLocaleIdentifierKey)
        return {};
    const auto named = qlocaleForIdentifier(value);
    if (!named)
        return {};
    // Only the parts the identifier spells are named: "en" is "English",
    // "en_GB" "English (United Kingdom)".
    QString id = value.trimmed();
    id.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QStringList parts = id.section(QLatin1Char('@'), 0, 0).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    bool withScript = false, withTerritory = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts[i].size() == 4)
            withScript = named->script() != QLocale::AnyScript;
        else
            withTerritory = named->territory() != QLocale::AnyTerritory;
    }
    if (m_locale.language() == named->language() && named->language() != QLocale::English)
        return nativeName(*named, withScript, withTerritory);
    return englishName(*named, withScript, withTerritory);
}

bool NSLocale::isEqual(const Object* o) const {
    auto l = dynamic_cast<const NSLocale*>(o);
    return l && l->m_identifier == m_identifier;
}

} // namespace macos
