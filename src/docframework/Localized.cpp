#include "docframework/Localized.h"

#include <QLocale>
#include "framework/Localized.h"

#include <QCoreApplication>

namespace docframework {

QString localizedConstant(const char* key, const QString& english, const QString& language) {
    // Translations are installed into the application's translators for the
    // user's language only; a key with no translation comes back unchanged,
    // and then the English text stands. Another language has no catalogue
    // here, so it reads the English text rather than the user's.
    if (!language.isEmpty() && QLocale(language).language() != QLocale().language())
        return english;
    return fw::localizedText("Crateloom", key, english);
}

} // namespace docframework
