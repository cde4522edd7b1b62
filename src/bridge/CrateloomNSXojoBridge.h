#pragma once
// Cocoa objects read from containers: nested containers, URLs, data and
// colours as live bindings on the same object, everything else as a
// framework value.
#include "framework/Variant.h"
#include "macos/Runtime.h"

namespace CrateloomNSXojoBridge {

fw::Variant toXojo(macos::id object);

} // namespace CrateloomNSXojoBridge
