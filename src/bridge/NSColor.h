#pragma once
#include "bridge/NSObject.h"

// The binding of a Cocoa NSColor.
class NSColor : public NSObject {
public:
    using NSObject::NSObject;
};

using NSColorRef = std::shared_ptr<NSColor>;
