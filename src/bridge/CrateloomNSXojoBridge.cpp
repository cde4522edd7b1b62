/*
 * Turns a Cocoa object into a framework value by testing its class against five bindings in turn
 * and wrapping it in the first that fits. What matches none of them goes to
 * Halyard2015::XojoValue, and nil becomes an empty Variant.
 */
#include "bridge/CrateloomNSXojoBridge.h"

#include "bridge/Halyard2015.h"
#include "bridge/NSArray.h"
#include "bridge/NSColor.h"
#include "bridge/NSData.h"
#include "bridge/NSDictionary.h"
#include "bridge/NSURL.h"
#include "bridge/ObjCGuard.h"

namespace CrateloomNSXojoBridge {

fw::Variant toXojo(macos::id object) {
    if (!object)
        return {};
    // A class that came back null counts as no match, so the object falls through to the next
    // test.
    auto is = [&](const macos::Class* c) { return c && objcGuard([&] { return object->isKindOfClass(c); }); };
    if (is(Halyard2015::NSDictionaryClass()))
        return fw::Variant(std::make_shared<NSDictionary>(object, true));
    if (is(Halyard2015::NSURLClass()))
        return fw::Variant(std::make_shared<NSURL>(object, true));
    if (is(Halyard2015::NSArrayClass()))
        return fw::Variant(std::make_shared<NSArray>(object, true));
    if (is(Halyard2015::NSDataClass()))
        return fw::Variant(std::make_shared<NSData>(object, true));
    if (is(Halyard2015::NSColorClass()))
        return fw::Variant(std::make_shared<NSColor>(object, true));
    return Halyard2015::XojoValue(object, false);
}

} // namespace CrateloomNSXojoBridge
