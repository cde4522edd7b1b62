#pragma once
// Reading of Bramblet build scripts, kept apart from the document so that it
// can be tried with any input: the split into lines and the Info.plist value
// of a "plistEntries.append" line.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "framework/Variant.h"

namespace bramblet {

// The script's lines, split at CR, LF or CR LF (invalid UTF-8 is replaced).
QStringList splitLines(const QByteArray& content);

// The key and value of an entry line: -int an integer, -float a real, -bool
// true for yes, true or 1 (any case), -string the text without its quoting
// (a value shorter than four characters only loses its double quotes), any
// other type word the text unchanged. nullopt when no key is left.
std::optional<std::pair<QString, fw::Variant>> readPlistEntry(const QString& trimmedLine);

// The value of a prefix line: the prefix removed, then every double quote.
QString prefixValue(const QString& trimmedLine, const QString& prefix);

} // namespace bramblet
