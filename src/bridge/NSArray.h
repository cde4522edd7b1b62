#pragma once
#include "bridge/NSObject.h"

// The binding of a Cocoa array.
class NSArray : public NSObject {
public:
    // A nil handle makes a new empty mutable array.
    NSArray(macos::id handle, bool retain);
};

using NSArrayRef = std::shared_ptr<NSArray>;
