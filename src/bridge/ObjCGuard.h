#pragma once
// Every Cocoa message of the bridge runs inside this guard: an Objective-C
// exception comes out as the framework's Objective-C exception.
#include "framework/Exceptions.h"
#include "macos/Runtime.h"

template <class F>
decltype(auto) objcGuard(F&& f) {
    try {
        return f();
    } catch (const macos::NSException& e) {
        throw fw::ObjCException(e.name(), e.reason());
    }
}
