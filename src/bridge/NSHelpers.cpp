/*
 * Joins an array's strings into one text and splits such a text back into an array, where trimming
 * and dropping blank parts means a round trip can lose empty elements and outer spaces.
 */
#include "bridge/NSHelpers.h"

#include <QStringList>

namespace NSHelpers {

QString arrayAsString(const std::shared_ptr<NSArray>& array, const QString& separator) {
    if (!array)
        return {};
    QStringList parts;
    const int64_t n = array->count();
    parts.reserve(qsizetype(n));
    for (int64_t i = 0; i < n; ++i)
        parts.append(array->stringAtIndex(i));
    return parts.join(separator);
}

std::shared_ptr<NSArray> NSArrayFromString(const QString& text, const QString& separator) {
    // A text of separators alone, such as ",", passes this test and gives an empty array, not nil.
    if (text.trimmed().isEmpty())
        return nullptr;
    auto result = NSArray::make(nullptr, true);
    const QStringList parts = separator.isEmpty() ? QStringList{text} : text.split(separator);
    for (const QString& part : parts) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            result->addString(t);
    }
    return result;
}

} // namespace NSHelpers
