/*
 * Wraps a Cocoa array for callers that work with framework values and text. Everything added as
 * text, number or binding becomes a Cocoa object and goes through addObjectHandle, while the text
 * searches read through count and stringAtIndex. The handle itself is replaced in two places only,
 * the constructor and makeMutable, and both then mark the binding as mutable.
 */
#include "bridge/NSArray.h"

#include "bridge/Halyard2015.h"
#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"

namespace {

macos::NSMutableArray* mutableTarget(macos::id handle) {
    return macos::messageTarget<macos::NSMutableArray>(handle, "addObject:");
}

// An element as text. Strings are the rule; anything else gives its
// framework value's text, or its description where it has none.
QString elementText(macos::id o) {
    // Strings are read directly, which spares them the conversion and its possible exception.
    if (auto s = dynamic_cast<macos::NSString*>(o))
        return s->string();
    try {
        return Halyard2015::XojoValue(o, false).toText();
    } catch (const std::exception&) {
        return o ? o->description() : QString();
    }
}

} // namespace

// An array passed in leaves mMutable false even if it is a mutable one, as the flag records only
// what this binding made itself.
NSArray::NSArray(macos::id handle, bool retain) : NSObject(handle, retain) {
    if (!handle) {
        replaceHandle(objcGuard([] { return macos::NSMutableArray::array(); }));
        mMutable = true;
    }
}

// 0 for a nil handle, so the loops in hasStringValue and removeStringValue simply don't run.
int64_t NSArray::count() const {
    if (!Handle)
        return 0;
    return objcGuard([&] { return int64_t(macos::messageTarget<macos::NSArray>(Handle, "count")->count()); });
}

macos::id NSArray::objectAtIndex(int64_t index) const {
    try {
        return objcGuard([&] { return macos::messageTarget<macos::NSArray>(Handle, "objectAtIndex:")->objectAtIndex(index); });
    } catch (const std::exception&) {
        // Any standard exception from the guarded call ends up here, so callers have one type to
        // catch.
        throw fw::OutOfBoundsException();
    }
}

// The integer is taken as an object's address without a check, so it must point to a live Cocoa
// object.
void NSArray::addObjectRef(intptr_t object) { addObjectHandle(reinterpret_cast<macos::id>(object)); }

void NSArray::addObjectHandle(macos::id object) {
    objcGuard([&] {
        if (auto a = mutableTarget(Handle))
            a->addObject(object);
    });
}

void NSArray::addString(const QString& text) { addObjectHandle(Halyard2015::NSStringRef(text)); }

void NSArray::addSingle(float number) {
    addObjectHandle(objcGuard([&] { return macos::NSNumber::numberWithFloat(number); }));
}

bool NSArray::OLD_writeToFolderitem(const fw::FileRef&, bool) { return false; }

std::shared_ptr<NSArray> NSArray::OLD_arrayWithContentsOfFolderitem(const fw::FileRef&) { return nullptr; }

void NSArray::addObject(const std::shared_ptr<NSObject>& binding) {
    if (!binding || !binding->Handle) {
        fw::systemLog(QStringLiteral("NSArray.addObject object is NIL"));
        return;
    }
    addObjectHandle(binding->Handle);
}

QString NSArray::stringAtIndex(int64_t index) const { return elementText(objectAtIndex(index)); }

// Elements are compared by their text, so a number can match too. The search stops at the first
// match.
bool NSArray::hasStringValue(const QString& text) const {
    const int64_t n = count();
    for (int64_t i = 0; i < n; ++i)
        if (stringAtIndex(i).compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

std::shared_ptr<NSArray> NSArray::removeStringValue(const QString& text) const {
    auto result = NSArray::make(nullptr, true);
    const int64_t n = count();
    for (int64_t i = 0; i < n; ++i) {
        const QString s = stringAtIndex(i);
        // Kept elements are added as text, so the new array holds strings whatever the elements
        // were.
        if (s.compare(text, Qt::CaseInsensitive) != 0)
            result->addString(s);
    }
    return result;
}

void NSArray::makeMutable() {
    objcGuard([&] {
        macos::NSMutableArray* m = macos::NSMutableArray::array();
        // The elements are copied before replaceHandle, while the old array is still held.
        if (auto old = macos::messageTarget<macos::NSArray>(Handle, "count"))
            m->addObjectsFromArray(old);
        replaceHandle(m);
    });
    // Set last, so that an exception from the guard leaves the flag as it was.
    mMutable = true;
}
