#pragma once
// Helpers of the document and its snapshot over settings dictionaries.
#include <QString>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "document/SettingsView.h"
#include "framework/FileHandle.h"
#include "macos/Runtime.h"

namespace settings {

// Nil-safe forms of SettingsView's typed reads, for dictionaries that may
// be missing (the settings before the window exists, an Info.plist not read).
inline NSDictionaryRef dictionaryAt(const NSDictionaryRef& d, const QString& key) {
    return d && d->Handle ? SettingsView::dictionaryIn(*d, key) : nullptr;
}
inline NSArrayRef arrayAt(const NSDictionaryRef& d, const QString& key) {
    return d && d->Handle ? SettingsView::arrayIn(*d, key) : nullptr;
}
inline bool boolAt(const NSDictionaryRef& d, const QString& key, bool fallback) {
    return d && d->Handle ? SettingsView::boolIn(*d, key, fallback) : fallback;
}
inline int64_t integerAt(const NSDictionaryRef& d, const QString& key, int64_t fallback) {
    return d && d->Handle ? SettingsView::integerIn(*d, key, fallback) : fallback;
}
inline QString textAt(const NSDictionaryRef& d, const QString& key, const QString& fallback) {
    return d && d->Handle ? SettingsView::textIn(*d, key, fallback) : fallback;
}
// True for an array whose elements are all texts.
bool holdsOnlyTexts(const NSArrayRef& array);

// A deep copy whose dictionaries and arrays are all mutable; the leaves
// (texts, numbers, data, dates) are immutable and shared. +1 for the caller.
macos::id deepMutableCopy(macos::id object);

// The item's modification time in seconds (with its fraction); 0 when it is missing.
double modificationTime(const fw::FileRef& item);

// Why the dictionary can't be written as a property list whatever the disk
// (a value XML can't carry: the writer's sentence names the key and the
// character); empty when its content can be written.
QString propertyListFault(const NSDictionary& plist);

} // namespace settings
