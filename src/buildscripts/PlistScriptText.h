#pragma once
// Property-list values as text of a build-step script: one line that adds
// the arguments of a `defaults write` to the script's entry list, and the
// old-style property-list notation that `defaults` reads after -dict and
// -array.
//
// Every line stands inside a string literal of the script language (a
// double quote written twice) and, when the script runs, inside a shell
// command line (a text value between double quotes, a dictionary or array
// element between apostrophes). Text values are escaped for both levels so
// that `defaults` receives them as they were.
#include <QString>
#include <QStringList>

#include "framework/Variant.h"

namespace buildscripts {

// How a rendered value is used.
enum class Rendering {
    Plain,  // for reading (log lines): texts unchanged
    Script, // inside an apostrophe-quoted shell word inside a script literal
};

// The value in old-style property-list notation; dictionaries keep their
// own key order.
QString convertNSObjectToString(const fw::Variant& value, Rendering rendering = Rendering::Plain);

// Appends at most one "plistEntries.append" line for the key and value.
// escape: whether a text value is escaped for the shell and the script
// literal; false leaves it as it is, so that a caller can splice script
// expressions into it. Values without a script form add nothing.
void createPlistString(QStringList& lines, const QString& key, const fw::Variant& value, bool escape);

// A text as it must stand inside a script string literal.
inline QString scriptLiteral(QString text) { return text.replace(QLatin1Char('"'), QLatin1String("\"\"")); }

} // namespace buildscripts
