#pragma once
// Text forms of framework values for logs and reports.
#include <QString>

#include "framework/Dictionary.h"

namespace xPlatHandlers {

// The dictionary, nested dictionaries included, as indented lines: the
// indent and "{", one line per entry (indent, tab, key, " = ", value), the
// indent and "}". Numbers are grouped by thousands, dates show their GMT
// offset, other values stand between double quotes. Callers pass an empty
// indent.
QString description(const fw::Dictionary& dictionary, const QString& indent = {});

} // namespace xPlatHandlers
