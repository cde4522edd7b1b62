/*
 * Keeps the reference counts of Cocoa objects for two kinds of binding, NSObject and CocoaObject:
 * the constructor retains or adopts, the destructor releases once. Texts and selector queries on
 * an empty binding give an empty or false answer instead of raising. Class lookup by name also
 * lives here, and alloc builds on it.
 */
#include "bridge/NSObject.h"

#include "bridge/CocoaObject.h"
#include "bridge/ObjCGuard.h"
#include "framework/SystemLog.h"

NSObject::NSObject(macos::id handle, bool retain) {
    if (!handle)
        return;
    Handle = handle;
    // If retain raises, the constructor fails and the destructor does not run, so a reference that
    // was not taken is not released either.
    if (retain)
        objcGuard([&] { Handle->retain(); });
}

NSObject::~NSObject() {
    if (Handle)
        Handle->release();
}

// Retains the new object before releasing the old one, so passing the handle already held can't
// destroy it in between. The binding takes its own reference; a caller that owned one still has to
// release it.
void NSObject::replaceHandle(macos::id handle) {
    if (handle)
        handle->retain();
    if (Handle)
        Handle->release();
    Handle = handle;
}

QString NSObject::className() const {
    return Handle ? objcGuard([&] { return Handle->className(); }) : QString();
}

QString NSObject::description() const {
    return Handle ? objcGuard([&] { return Handle->description(); }) : QString();
}

bool NSObject::respondsToSelector(const QString& selectorName) const {
    if (!Handle)
        return false;
    return objcGuard([&] { return Handle->respondsToSelector(macos::NSSelectorFromString(selectorName)); });
}

const macos::Class* NSObject::classFromString(const QString& name) { return macos::NSClassFromString(name); }

bool NSObject::classAvailable(const QString& name) { return classFromString(name) != nullptr; }

// To hand the caller's reference to a binding, make that binding with retain false; true would add
// a second one.
macos::id NSObject::alloc(const QString& className) {
    const macos::Class* c = classFromString(className);
    return c ? objcGuard([&] { return c->alloc(); }) : nullptr;
}

macos::id NSObject::init(macos::id object) {
    // The stand-in's objects are initialised when they are allocated.
    return object;
}

CocoaObject::CocoaObject(macos::id pointer, bool retain) {
    if (!pointer) {
        fw::systemLog(QStringLiteral("CocoaObject.Constructor NIL OBJECT PASSED IN."));
        return;
    }
    mID = pointer;
    if (retain)
        objcGuard([&] { mID->retain(); });
}

CocoaObject::~CocoaObject() {
    if (mID) {
        mID->release();
        mID = nullptr;
    }
}

QString CocoaObject::description() const {
    return mID ? objcGuard([&] { return mID->description(); }) : QString();
}

int64_t CocoaObject::retainCount() const { return mID ? int64_t(mID->retainCount()) : 0; }
