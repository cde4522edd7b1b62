/*
 * Moves bytes between framework memory blocks and Cocoa data objects, either by copying or by
 * letting the data object refer to the block's memory. The makers refuse a nil block before
 * touching it.
 */
#include "bridge/NSData.h"

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/Foundation.h"

namespace {

macos::NSData* cocoaData(macos::id handle) {
    return objcGuard([&] { return macos::messageTarget<macos::NSData>(handle, "length"); });
}

NSDataRef wrap(macos::NSData* data) { return data ? std::make_shared<NSData>(data, true) : nullptr; }

void requireBlock(const std::shared_ptr<fw::MemoryBlock>& block) {
    if (!block)
        throw fw::NilObjectException(QStringLiteral("NSData: the memory block is nil"));
}

} // namespace

int64_t NSData::length() const {
    macos::NSData* d = cocoaData(Handle);
    // No target object counts as zero bytes, so memoryBlock then returns an empty block, not
    // nullptr.
    return d ? int64_t(d->length()) : 0;
}

std::shared_ptr<fw::MemoryBlock> NSData::memoryBlock() const {
    const int64_t n = length();
    auto block = std::make_shared<fw::MemoryBlock>(qsizetype(n));
    // With nothing to copy, no message is sent. Otherwise the block was made exactly n bytes long
    // above, so getBytes fills it completely.
    if (n > 0)
        objcGuard([&] { cocoaData(Handle)->getBytes(block->data(), qsizetype(n)); });
    return block;
}

NSDataRef NSData::dataWithMemoryBlock(const std::shared_ptr<fw::MemoryBlock>& block) {
    requireBlock(block);
    return wrap(objcGuard([&] { return macos::NSData::dataWithBytes(block->data(), block->size()); }));
}

NSDataRef NSData::dataWithMemoryBlockNoCopy(const std::shared_ptr<fw::MemoryBlock>& block) {
    requireBlock(block);
    return wrap(objcGuard([&] { return macos::NSData::dataWithBytesNoCopy(block->data(), block->size()); }));
}
