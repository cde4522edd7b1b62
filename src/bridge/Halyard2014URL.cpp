/*
 * Builds a file URL from a handle's native path inside the Objective-C guard, after refusing nil
 * handles.
 */
#include "bridge/Halyard2014URL.h"

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/NSURL.h"

namespace Halyard2014 {

macos::id NSURLRef(const fw::FileRef& file) {
    if (!file)
        throw fw::NilObjectException();
    return objcGuard([&] { return macos::NSURL::fileURLWithPath(file->nativePath()); });
}

} // namespace Halyard2014
