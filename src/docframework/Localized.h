#pragma once
// The shared reading of a localisable text constant: the translation stored
// under "<module>.<constant>" for the language, else the English text.
#include <QString>

namespace docframework {

// language empty: the user's current language. A language whose texts the
// program has not installed reads the English text. Nothing is cached.
QString localizedConstant(const char* key, const QString& english, const QString& language = {});

} // namespace docframework

// Defines one localisable constant of a module, the function
// `QString <owner>name(const QString& language)`, read under "<module>.<name>":
//   DOCFRAMEWORK_CONSTANT(prefsWindow::, "prefsWindow", kReportingDisplay, QStringLiteral("Reporting"))
// (owner empty for a function of a namespace).
#define DOCFRAMEWORK_CONSTANT(owner, module, name, english)                                                 \
    QString owner name(const QString& language) {                                                          \
        return docframework::localizedConstant(module "." #name, english, language);                       \
    }

namespace docframework {

} // namespace docframework
