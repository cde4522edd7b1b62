#pragma once
// A completion handler as a caller of the workspace makes one: a block on the
// stack without helpers, which the callee copies.
#include <cstdint>

#include "macos/Runtime.h"

extern "C" void* _NSConcreteStackBlock[];

namespace testsupport {

struct StackBlock {
    void* isa;
    int32_t flags;
    int32_t reserved;
    void (*invoke)(void*, macos::id, macos::id);
    const void* descriptor;
};

struct StackBlockDescriptor {
    uintptr_t reserved;
    uintptr_t size;
};

inline StackBlock stackBlock(void (*invoke)(void*, macos::id, macos::id)) {
    static const StackBlockDescriptor descriptor{0, sizeof(StackBlock)};
    return StackBlock{_NSConcreteStackBlock, 0, 0, invoke, &descriptor};
}

} // namespace testsupport
