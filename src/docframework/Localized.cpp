#include "docframework/Localized.h"
#include "framework/Localized.h"

#include <QCoreApplication>

namespace docframework {

QString localizedConstant(const char* key, const QString& english, const QString& language) {
    // Translations are installed per language into the application's
    // translators; a key with no translation comes back unchanged, and then
    // the English text stands. A language other than the current one has no
    // separate catalogue here, so it reads the same way.
    Q_UNUSED(language);
    return fw::localizedText("Crateloom", key, english);
}

} // namespace docframework
