#pragma once
#include "bridge/NSObject.h"

// The binding of a Cocoa NSURL.
class NSURL : public NSObject {
public:
    using NSObject::NSObject;
};

using NSURLRef = std::shared_ptr<NSURL>;
