#pragma once
// The root of the Cocoa object bindings: owns exactly one reference to the
// Cocoa object it holds, from construction to destruction.
#include <QString>
#include <memory>

#include "framework/Variant.h"
#include "macos/Runtime.h"

class NSObject : public fw::Object {
public:
    // retain true: the binding takes a reference of its own; false: it adopts
    // the caller's reference. A nil handle leaves the binding empty.
    NSObject(macos::id handle, bool retain);
    ~NSObject() override;

    static std::shared_ptr<NSObject> make(macos::id handle, bool retain) {
        return std::make_shared<NSObject>(handle, retain);
    }

    // The object held; nil when the binding was made without one.
    macos::id Handle = nullptr;

    QString className() const;
    QString description() const;

    virtual fw::Variant xojoValue() const;
    virtual bool respondsToSelector(const QString& selectorName) const;

    static const macos::Class* classFromString(const QString& name);
    static bool classAvailable(const QString& name);
    // A new uninitialised instance the caller owns; nil for an unknown class.
    static macos::id alloc(const QString& className);
    // What init answers: the initialised object, still owned by the caller.
    static macos::id init(macos::id object);

protected:
    // Subclasses that make their object themselves (NSArray) replace it here.
    void replaceHandle(macos::id handle);
};

using NSObjectRef = std::shared_ptr<NSObject>;
