#pragma once
// Lists shown as one text and read back from it.
#include <QString>

#include "bridge/NSArray.h"

namespace NSHelpers {

// The elements' texts joined with the separator; empty for an empty or nil array.
QString arrayAsString(const std::shared_ptr<NSArray>& array, const QString& separator);
// The non-blank parts of the text, trimmed, in a new mutable array; nil when
// the text is empty or white space only.
std::shared_ptr<NSArray> NSArrayFromString(const QString& text, const QString& separator);

} // namespace NSHelpers
