#pragma once
// AppKit's popover edge and closing behaviour numbers. The native interface
// layer names them and hands them to its popovers unchanged.
#include <cstdint>

namespace Halyard2015 {

// The side of the anchor the popover prefers, as AppKit's rectangle edges.
enum class NSPopoverEdge : int32_t {
    MinX = 0, // left of the anchor
    MinY = 1, // above the anchor (in top-left coordinates)
    MaxX = 2, // right of the anchor
    MaxY = 3, // below the anchor
};

// When a shown popover closes by itself.
enum class NSPopoverBehavior : int32_t {
    ApplicationDefined = 0, // only when the program closes it
    Transient = 1,          // a click outside, Escape, or the program losing focus
    SemiTransient = 2,      // a click elsewhere in the program, or Escape
};

} // namespace Halyard2015
