#pragma once
// The system's binding of the platform's NSArray: a reference to an array
// object and the calls the Parts make on it.
#include <QString>
#include <cstdint>

#include "bridge/NSObject.h"
#include "framework/FileHandle.h"

// The binding of a Cocoa array. Adding elements needs a mutable array:
// `Mutable` says whether the binding knows it holds one.
class NSArray : public NSObject {
public:
    // A nil handle makes a new empty mutable array (retain is then ignored).
    NSArray(macos::id handle, bool retain);
    static std::shared_ptr<NSArray> make(macos::id handle = nullptr, bool retain = true) {
        return std::make_shared<NSArray>(handle, retain);
    }

    bool Mutable() const { return mMutable; }
    int64_t count() const;

    // The element, not retained for the caller; fw::OutOfBoundsException
    // outside 0 to count - 1.
    virtual macos::id objectAtIndex(int64_t index) const;
    virtual void addObjectRef(intptr_t object);
    virtual void addObjectHandle(macos::id object);
    virtual void addString(const QString& text);
    virtual void addSingle(float number);
    // Kept without function: false.
    virtual bool OLD_writeToFolderitem(const fw::FileRef& file, bool flag);
    // Appends the binding's object; a nil binding or object is logged and skipped.
    virtual void addObject(const std::shared_ptr<NSObject>& binding);
    virtual QString stringAtIndex(int64_t index) const;
    // Letter case ignored.
    virtual bool hasStringValue(const QString& text) const;
    // A new mutable array without the elements equal to text (letter case
    // ignored); the receiver is unchanged.
    virtual std::shared_ptr<NSArray> removeStringValue(const QString& text) const;
    // Replaces the array held by a mutable copy (same element objects).
    virtual void makeMutable();

    // Kept without function: nil.
    static std::shared_ptr<NSArray> OLD_arrayWithContentsOfFolderitem(const fw::FileRef& file);

private:
    bool mMutable = false;
};

using NSArrayRef = std::shared_ptr<NSArray>;
