#pragma once
// The one bridge between the property-list library (libplist) and Qt, for
// the platform libraries and tools that read or write with it: the owner of
// a node tree, and its texts. A user links the library itself; this header
// only declares inline functions. The text of a string node is read by
// pointer and length: a string from outside may hold NUL characters, which
// the copying accessor of the library does not survive.
#include <QByteArray>
#include <QString>
#include <memory>
#include <plist/plist.h>

namespace fw {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// Owns a node and everything below it; get() is the plist_t the library takes.
using PlistNode = std::unique_ptr<void, PlistFree>;

// A property list read from XML or binary bytes; empty when it is neither.
inline PlistNode plistFromMemory(const QByteArray& bytes) {
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    return PlistNode(root);
}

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

} // namespace fw
