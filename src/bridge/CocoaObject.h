#pragma once
// A second root of bindings (the security objects derive from it), with the
// same ownership rule as NSObject and a smaller surface.
#include <QString>
#include <cstdint>
#include <memory>

#include "framework/Object.h"
#include "macos/Runtime.h"

class CocoaObject : public fw::Object {
public:
    CocoaObject(macos::id pointer, bool retain);
    ~CocoaObject() override;

    macos::id ID() const { return mID; }
    QString description() const;
    int64_t retainCount() const;

private:
    macos::id mID = nullptr;
};

using CocoaObjectRef = std::shared_ptr<CocoaObject>;
