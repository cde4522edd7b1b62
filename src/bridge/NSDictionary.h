#pragma once
// The system's binding of the platform's NSDictionary: a reference to a
// dictionary object and the typed reads and writes the system makes on it.
#include <QString>
#include <QStringList>
#include <cstdint>

#include "bridge/NSObject.h"
#include "framework/Dictionary.h"
#include "framework/FileHandle.h"

// The binding of a Cocoa dictionary, and the base of the typed settings
// views. Keys are exact: letter case counts, and a key that begins with "@"
// is an entry like any other. Nested dictionaries and arrays come back as
// bindings on the very objects inside, so changes through them are changes
// of this dictionary.
class NSDictionary : public NSObject {
public:
    // A new empty mutable dictionary.
    NSDictionary();
    NSDictionary(macos::id handle, bool retain);
    // A new mutable dictionary with other's entries (values shared);
    // fw::NilObjectException for nil.
    explicit NSDictionary(const std::shared_ptr<NSDictionary>& other);

    static std::shared_ptr<NSDictionary> make() { return std::make_shared<NSDictionary>(); }
    static std::shared_ptr<NSDictionary> make(macos::id handle, bool retain) {
        return std::make_shared<NSDictionary>(handle, retain);
    }

    // Changes need a mutable dictionary; on another the Objective-C
    // exception reaches the caller. A nil value removes the key.
    virtual void setValueForKey(macos::id value, const QString& key);
    virtual macos::id valueForKey(const QString& key) const; // nil when absent; not retained
    // Stores v: a binding as its object, anything else converted to its
    // Cocoa value. nil (or an empty binding) removes the key.
    virtual void value(const QString& key, const fw::Variant& v);
    // fw::KeyNotFoundException when the key has no entry.
    virtual fw::Variant value(const QString& key) const;
    virtual std::shared_ptr<fw::Dictionary> DictionaryValue() const;
    virtual QStringList allKeys() const; // unsorted
    virtual void remove(const QString& key);
    // An XML property list, written atomically; false on failure, the old
    // file then untouched.
    virtual bool writeToFolderitem(const fw::FileRef& file, bool flag = true);
    // Shallow: nested containers are the same objects. nil when none is made.
    virtual std::shared_ptr<NSDictionary> mutableCopy() const;
    // The stored value whatever its kind, or fallback when the key is absent.
    virtual fw::Variant lookup(const QString& key, const fw::Variant& fallback) const;
    virtual bool hasKey(const QString& key) const;
    virtual void setValueForKey(macos::id value, macos::id key);

    int64_t count() const;

    static std::shared_ptr<NSDictionary> fromDictionary(const std::shared_ptr<fw::Dictionary>& d);
    // nil when the file cannot be read as a dictionary; the dictionary read is immutable.
    static std::shared_ptr<NSDictionary> dictionaryWithContentsOfFolderItem(const fw::FileRef& file);
    // nil when the text is no property list whose root is a dictionary.
    static std::shared_ptr<NSDictionary> dictionaryWithString(const QString& text);
};

using NSDictionaryRef = std::shared_ptr<NSDictionary>;
