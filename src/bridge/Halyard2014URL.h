#pragma once
// File URLs of the older kit module.
#include "framework/FileHandle.h"
#include "macos/Runtime.h"

namespace Halyard2014 {

// The file's URL (autoreleased); Cocoa looks on disk whether it names a
// folder. A nil file raises fw::NilObjectException.
macos::id NSURLRef(const fw::FileRef& file);

} // namespace Halyard2014
