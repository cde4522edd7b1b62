#pragma once
// The binding of a Cocoa NSData: copies bytes between a memory block and a
// Cocoa data object.
#include <cstdint>
#include <memory>

#include "bridge/NSObject.h"
#include "framework/Values.h"

class NSData : public NSObject {
public:
    using NSObject::NSObject;

    // A new block holding a copy of the object's bytes.
    virtual std::shared_ptr<fw::MemoryBlock> memoryBlock() const;
    int64_t length() const;

    // A Cocoa copy of all the block's bytes; the block may go right afterwards.
    static std::shared_ptr<NSData> dataWithMemoryBlock(const std::shared_ptr<fw::MemoryBlock>& block);
    // Refers to the block's bytes as they are at each moment, without copying
    // or freeing them: the block must outlive the data.
    static std::shared_ptr<NSData> dataWithMemoryBlockNoCopy(const std::shared_ptr<fw::MemoryBlock>& block);
};

using NSDataRef = std::shared_ptr<NSData>;
