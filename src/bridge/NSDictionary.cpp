/*
 * Wraps a Cocoa dictionary and converts values between Cocoa and the framework as they are stored
 * and read. Reads go through readTarget and changes through writeTarget, and the variant accessors
 * build on valueForKey and setValueForKey. Dictionaries made empty, copied or built from a
 * framework dictionary are mutable, while one parsed from text is not.
 */
#include "bridge/NSDictionary.h"

#include "bridge/CrateloomNSXojoBridge.h"
#include "bridge/Halyard2015.h"
#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"

namespace {

const macos::NSDictionary* readTarget(macos::id handle, const char* selector) {
    return macos::messageTarget<macos::NSDictionary>(handle, selector);
}

// Changing messages go to the mutable class: an immutable dictionary
// answers them with "unrecognized selector", as Cocoa's does.
macos::NSMutableDictionary* writeTarget(macos::id handle, const char* selector) {
    return macos::messageTarget<macos::NSMutableDictionary>(handle, selector);
}

macos::id newMutable(qsizetype capacity) {
    // Cocoa keeps ownership of what this returns, so the default constructor passes true to take a
    // reference of its own.
    return objcGuard([&] { return macos::NSMutableDictionary::dictionaryWithCapacity(capacity); });
}

} // namespace

NSDictionary::NSDictionary() : NSObject(newMutable(0), true) {}

NSDictionary::NSDictionary(macos::id handle, bool retain) : NSObject(handle, retain) {}

NSDictionary::NSDictionary(const std::shared_ptr<NSDictionary>& other)
    : NSObject(other ? objcGuard([&] {
                   // The throw in the other branch runs while the base's argument is being
                   // evaluated, so for a nil other no object is ever constructed.
                   return static_cast<macos::id>(macos::NSMutableDictionary::dictionaryWithDictionary(
                       readTarget(other->Handle, "dictionaryWithDictionary:")));
               })
                     : throw fw::NilObjectException(),
               true) {}

void NSDictionary::setValueForKey(macos::id value, const QString& key) {
    objcGuard([&] {
        // When writeTarget gives no object the change is dropped without an error; the readers
        // likewise answer nil, an empty list or 0.
        if (auto d = writeTarget(Handle, "setValue:forKey:"))
            d->setValue(value, key);
    });
}

void NSDictionary::setValueForKey(macos::id value, macos::id key) {
    setValueForKey(value, macos::toQString(key));
}

macos::id NSDictionary::valueForKey(const QString& key) const {
    return objcGuard([&]() -> macos::id {
        auto d = readTarget(Handle, "valueForKey:");
        return d ? d->valueForKey(key) : nullptr;
    });
}

void NSDictionary::value(const QString& key, const fw::Variant& v) {
    // A binding is stored as the very object it refers to, so later changes through that binding
    // show in this dictionary.
    if (auto binding = v.object<NSObject>()) {
        setValueForKey(binding->Handle, key);
        return;
    }
    // Converted first, so that a refused kind leaves the dictionary unchanged.
    macos::id o = Halyard2015::NSObjectRef(v);
    setValueForKey(o, key);
}

fw::Variant NSDictionary::value(const QString& key) const {
    macos::id o = valueForKey(key);
    // An absent key raises here, whereas lookup returns its fallback for the same case.
    if (!o)
        throw fw::KeyNotFoundException();
    return CrateloomNSXojoBridge::toXojo(o);
}

fw::Variant NSDictionary::lookup(const QString& key, const fw::Variant& fallback) const {
    macos::id o = valueForKey(key);
    return o ? CrateloomNSXojoBridge::toXojo(o) : fallback;
}

bool NSDictionary::hasKey(const QString& key) const { return valueForKey(key) != nullptr; }

std::shared_ptr<fw::Dictionary> NSDictionary::DictionaryValue() const {
    // Nested dictionaries become framework dictionaries and every other value
    // its framework value: exactly the conversion of the whole dictionary.
    if (!Handle)
        return fw::Dictionary::make();
    fw::Variant v = Halyard2015::XojoValue(Handle, false);
    auto d = v.dictionary();
    // Callers get a dictionary in every case: an empty one stands in for a nil Handle or for a
    // result that is no dictionary.
    return d ? d : fw::Dictionary::make();
}

QStringList NSDictionary::allKeys() const {
    return objcGuard([&]() -> QStringList {
        auto d = readTarget(Handle, "allKeys");
        return d ? d->keys() : QStringList();
    });
}

void NSDictionary::remove(const QString& key) {
    objcGuard([&] {
        if (auto d = writeTarget(Handle, "removeObjectForKey:"))
            d->removeObjectForKey(key);
    });
}

bool NSDictionary::writeToFolderitem(const fw::FileRef& file, bool) {
    if (!file)
        return false;
    // A null file was turned away above, so NSURLRef is given a real file reference.
    macos::id url = Halyard2015::NSURLRef(file);
    return Halyard2015::NSObjectWriteToURL(Handle, url, true);
}

std::shared_ptr<NSDictionary> NSDictionary::mutableCopy() const {
    if (!Handle)
        return nullptr;
    // The copy is mutable even when this dictionary is not, which makes this the way to change one
    // read from a file or from text.
    macos::id copy = objcGuard([&] { return Handle->mutableCopy(); });
    if (!copy)
        return nullptr;
    // mutableCopy hands over a reference of its own.
    return std::make_shared<NSDictionary>(copy, false);
}

int64_t NSDictionary::count() const {
    return objcGuard([&]() -> int64_t {
        auto d = readTarget(Handle, "count");
        return d ? int64_t(d->count()) : 0;
    });
}

std::shared_ptr<NSDictionary> NSDictionary::fromDictionary(const std::shared_ptr<fw::Dictionary>& d) {
    // A nil d therefore gives an empty dictionary, not nullptr.
    auto result = make();
    if (!d)
        return result;
    for (qsizetype i = 0; i < d->count(); ++i)
        result->value(d->key(i).toText(), d->valueAt(i));
    return result;
}

std::shared_ptr<NSDictionary> NSDictionary::dictionaryWithContentsOfFolderItem(const fw::FileRef& file) {
    if (!file)
        return nullptr;
    macos::id url = Halyard2015::NSURLRef(file);
    macos::id d = Halyard2015::NSDictionaryWithContentsOfURL(url);
    return d ? make(d, true) : nullptr;
}

std::shared_ptr<NSDictionary> NSDictionary::dictionaryWithString(const QString& text) {
    macos::id p = objcGuard([&]() -> macos::id {
        macos::NSData* data = macos::NSString::stringWithString(text)->dataUsingEncoding(macos::NSString::kUTF8);
        // The containers are made immutable, so changing the result raises; take a mutableCopy
        // first.
        return macos::NSPropertyListSerialization::propertyListWithData(data, macos::NSPropertyListSerialization::Immutable);
    });
    // Only a dictionary root makes a dictionary binding.
    if (!p || !p->isKindOfClass(macos::NSDictionary::classObject()))
        return nullptr;
    return make(p, true);
}
