#pragma once
// Conversions between framework values and Cocoa objects, and the small
// Objective-C helpers the rest of the bridge uses. Every Cocoa message runs
// inside the Objective-C exception guard. Objects made here are autoreleased.
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "framework/Dictionary.h"
#include "framework/FileHandle.h"
#include "framework/Variant.h"
#include "macos/Runtime.h"

namespace Halyard2015 {

// --- Cocoa values to framework values ---------------------------------------

// Classes looked up by name once per process (a missing one stays nil).
const macos::Class* NSNumberClass();
const macos::Class* NSStringClass();
const macos::Class* NSBooleanClass();
const macos::Class* NSURLClass();
const macos::Class* NSColorClass();
const macos::Class* NSDictionaryClass();
const macos::Class* NSArrayClass();
const macos::Class* NSDateClass();
const macos::Class* NSDataClass();

// The framework value of any Cocoa object; nil for nil. An object of a kind
// with no framework value raises fw::UnsupportedFormatException.
fw::Variant XojoValue(macos::id object, bool logDiagnostics = false);
fw::Color XojoColor(macos::id color);

QString description(macos::id object); // empty for nil
bool NSClassAvailable(const QString& className);
bool respondsToSelector(macos::id object, const QString& selectorName);
// value receives the entry (nil when absent); true when there is one.
bool NSDictionaryHasKeyReturnValue(macos::id dictionary, const QString& key, macos::id& value);
macos::id NSArrayObjectAtIndex(macos::id array, uint64_t index);
uint64_t NSArrayCount(macos::id array);
bool IntegerHasKey(int32_t value, int32_t key);
int32_t integerSetValueForKey(int32_t value, bool set, int32_t key);
QString stringValue(bool value);

// --- Framework values to Cocoa values ---------------------------------------

// nil for a nil variant; kinds with no Cocoa form raise fw::UnsupportedFormatException.
macos::id NSObjectRef(const fw::Variant& value);
// A new mutable array of the values; one array given alone gives its elements.
macos::id NSArrayRef(const std::vector<fw::Variant>& values);
inline macos::id NSArrayRef(std::initializer_list<fw::Variant> values) {
    return NSArrayRef(std::vector<fw::Variant>(values));
}
macos::id NSNumberRef(const fw::Variant& value);
// The whole text, embedded zero characters included.
macos::id NSStringRef(const QString& text);
macos::id NSDateRef(const fw::Date& date);
macos::id NSDictionaryRef(const std::shared_ptr<fw::Dictionary>& dictionary);
macos::id NSDataRef(const std::shared_ptr<fw::MemoryBlock>& block);
macos::id NSColorRef(fw::Color color);
macos::id NSColorCreate(double red, double green, double blue, double alpha);
void setColor(macos::id color);
macos::id NSURLRef(const fw::FileRef& file); // nil for nil
macos::id NSURLFromPath(const QString& path, bool isDirectory);
bool NSObjectWriteToURL(macos::id object, macos::id url, bool atomically);
macos::id NSDictionaryWithContentsOfURL(macos::id url);

} // namespace Halyard2015
