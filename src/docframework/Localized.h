#pragma once
// The shared reading of a localisable text constant: the translation stored
// under "<module>.<constant>" for the language, else the English text.
#include <QString>

namespace docframework {

// language empty: the user's current language. Nothing is cached.
QString localizedConstant(const char* key, const QString& english, const QString& language = {});

} // namespace docframework
