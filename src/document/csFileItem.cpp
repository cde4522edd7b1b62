/*
 * Reads an entry's path; the empty Variant default makes a missing key fail the same check as a
 * wrong type.
 */
#include "document/csFileItem.h"

#include "framework/Exceptions.h"

QString csFileItem::relativePath() const {
    const fw::Variant v = lookup(QStringLiteral("relativePath"), fw::Variant());
    if (!v.isText())
        throw fw::KeyNotFoundException(QStringLiteral("relativePath"));
    return v.get<QString>();
}
