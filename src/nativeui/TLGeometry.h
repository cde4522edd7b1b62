#pragma once
// The geometry of the native layer: the 32-bit structures passed to Cocoa
// messages, their makers and converters, native frames and bounds, and
// rectangles converted from a view to its window or the screen, flipped to
// a top-left origin when asked.
#include <QRect>
#include <QSize>

#include "bridge/Geometry.h"
#include "macos/Runtime.h"

class QWidget;

namespace tillerset {

using TLPoint32 = Halyard2015::NSPoint;
using TLSize32 = Halyard2015::NSSize;
using TLRect32 = Halyard2015::NSRect;

// Each double rounded to the nearest 32-bit float.
constexpr TLRect32 TLMakeRect(double x, double y, double width, double height) {
    return Halyard2015::NSMakeRect(x, y, width, height);
}
// The rectangle's left, top, width and height as they are: nothing is flipped.
constexpr TLRect32 TLMakeRect(const QRect& r) { return TLMakeRect(r.left(), r.top(), r.width(), r.height()); }
constexpr TLSize32 TLMakeSize(double width, double height) { return Halyard2015::NSMakeSize(width, height); }
constexpr TLPoint32 TLMakePoint(double x, double y) { return Halyard2015::NSMakePoint(x, y); }

// Fractions are dropped (toward zero), in both converters.
QRect toRect(const TLRect32& r);
QSize toSize(const TLSize32& s);
inline QRect XojoRect(const TLRect32& r) { return toRect(r); }
inline QSize XojoSize(const TLSize32& s) { return toSize(s); }

// The "frame" of a view, window or screen; (0, 0, 0, 0) for nil or another kind.
QRect frameRect(macos::id object);
// The "bounds" of a view; (0, 0, 0, 0) for nil.
QRect boundsRect(macos::id view);
// fw::NilObjectException for a nil control.
QRect boundsRect(QWidget* control);

// A rectangle in the view's own coordinates, in its window's (flip: top
// counted down from the top of the content area) or on the screen (flip:
// from the top of the screen that holds the window, its origin not added).
// A view in no window converts to (0, 0, 0, 0) on the screen, and flips
// against a height of 0 in the window.
QRect convertRectToWindow(macos::id view, const QRect& r, bool flip);
QRect convertRectToScreen(macos::id view, const QRect& r, bool flip);
// The control's bounds so converted; fw::NilObjectException for nil.
QRect frameOnWindow(QWidget* control, bool flip);
QRect frameOnScreen(QWidget* control, bool flip);

} // namespace tillerset
