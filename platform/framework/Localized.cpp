/*
 * Looks up a translation with an English fallback, and fills placeholders in the text.
 */
#include "framework/Localized.h"

#include <QCoreApplication>

namespace fw {

QString localizedText(const char* context, const char* key, const QString& english) {
    const QString translated = QCoreApplication::translate(context, key);
    // Qt returns the key itself when it finds no translation, so that result counts as none.
    if (translated.isEmpty() || translated == QLatin1String(key))
        return english;
    return translated;
}

QString replaceFirst(QString text, const QString& placeholder, const QString& value) {
    const qsizetype at = text.indexOf(placeholder, 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
    return text;
}

} // namespace fw
