#pragma once
#include "bridge/NSObject.h"

// The binding of a Cocoa NSData.
class NSData : public NSObject {
public:
    using NSObject::NSObject;
};

using NSDataRef = std::shared_ptr<NSData>;
