// Every class of the stand-in is registered here, so that classes are known
// by name before any of them has been used.
#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/NSURL.h"

namespace macos {

void registerBuiltinClasses() {
    const Class* classes[] = {
        Object::classObject(),   NSString::classObject(),     NSNumber::classObject(),
        NSBoolean::classObject(), NSNull::classObject(),      NSData::classObject(),
        NSDate::classObject(),   NSArray::classObject(),      NSMutableArray::classObject(),
        NSDictionary::classObject(), NSMutableDictionary::classObject(), NSError::classObject(),
        NSURL::classObject(), NSColorSpace::classObject(), NSColor::classObject(),
    };
    (void)classes;
}

} // namespace macos
