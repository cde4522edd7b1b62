#pragma once
// The framework's lookup of a localisable text constant: the translation the
// application installed for the context and key (the user's language), else
// the English text. Placeholders ("<appName>") are replaced afterwards.
#include <QString>

namespace fw {

QString localizedText(const char* context, const char* key, const QString& english);
// Replaces the first occurrence of the placeholder, letter case ignored.
QString replaceFirst(QString text, const QString& placeholder, const QString& value);

} // namespace fw
