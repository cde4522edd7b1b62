#pragma once
// Control snapshots for transitions, and rounded outlines added to a Core
// Graphics path (the banners' backgrounds).
#include "bridge/Geometry.h"
#include "macos/CoreGraphics.h"

class QImage;
class QWidget;

namespace CoreGraphics {

// Adds one sub-path to the context's current path: a move to (x, y + r),
// then four lines joined by quadratic curves whose control points are the
// corners. It neither begins, closes nor paints the path; the radius is used
// as it is, unclamped.
void CGContextAddRoundRect(macos::CGContextRef context, const Halyard2014::CGRect& rect, float radius);
// What the control shows now, as a Core Graphics image (autoreleased: the
// caller retains it to keep it); nil for a control with no size.
// fw::NilObjectException for nil.
macos::CGImageRef CGImage(QWidget* control);
// What the control shows now, into `pixels` (its memory reused when it is
// not shared and has the size and format): copied from the window's backing
// store when the window is on screen and nothing covers or clips the control
// there, else rendered over the window's background. Repaints still pending
// in the window are painted first, so both ways give the same picture.
// Answers whether the pixels were copied. A control with no size gives a
// null image.
bool snapshot(QWidget* control, QImage& pixels);

} // namespace CoreGraphics
