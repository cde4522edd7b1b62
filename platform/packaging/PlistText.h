#pragma once
// The text of a property-list string node, read by pointer and length: a
// string from outside may hold NUL characters, which the copying accessor
// of the library does not survive.
#include <QString>
#include <plist/plist.h>

namespace packaging {

inline QString plistString(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? QString::fromUtf8(text, qsizetype(length)) : QString();
}

}  // namespace packaging
