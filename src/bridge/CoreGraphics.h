#pragma once
// Core Graphics calls on the framework's graphics context (a QPainter), and
// the look-up of constants that system frameworks export.
#include <QString>
#include <type_traits>

#include "framework/Values.h"
#include "macos/CoreGraphics.h"

class QPainter;

namespace RAWCoreGraphics {

struct CGAffineTransform {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0; // (x, y) -> (a·x + c·y + tx, b·x + d·y + ty)
};
static_assert(sizeof(CGAffineTransform) == 24 && std::is_standard_layout_v<CGAffineTransform>);

// The Core Graphics context that draws the painter, borrowed: valid while
// the painter draws. fw::NilObjectException for a nil painter.
macos::CGContextRef CGContextRef(QPainter* graphics);
// A new colour the caller gives up with macos::CGColorRelease.
macos::CGColorRef CGColorCreate(fw::Color color);
// The six numbers rounded to 32-bit floats.
CGAffineTransform CGAffineTransformMake(double a, double b, double c, double d, double tx, double ty);
CGAffineTransform CGAffineTransformIdentity();
// Paired around drawing; a nil context is passed on as it comes.
void CGContextSaveGState(macos::CGContextRef context);
void CGContextRestoreGState(macos::CGContextRef context);

} // namespace RAWCoreGraphics

namespace halyard2017 {

// The address of the data symbol that "/System/Library/Frameworks/<framework>.framework"
// exports under the name; nullptr when there is none, after a log line when
// the framework can't be opened. The framework stays loaded, so the address
// stays valid for the life of the process.
void* constantPointer(const QString& symbolName, const QString& frameworkName);

} // namespace halyard2017
