#pragma once
// Small bridges between the property-list library and Qt. The text of a
// string node is read by pointer and length: a string from outside may hold
// NUL characters, which the copying accessor of the library does not survive.
#include <QByteArray>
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

// The node written as an XML or binary property list; empty when the
// library cannot write it. The node stays the caller's.
inline QByteArray plistXml(plist_t node) {
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &text, &length);
    const QByteArray out = text ? QByteArray(text, qsizetype(length)) : QByteArray();
    plist_to_xml_free(text);
    return out;
}
inline QByteArray plistBinary(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    const QByteArray out = bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray();
    plist_to_bin_free(bytes);
    return out;
}

}  // namespace packaging
