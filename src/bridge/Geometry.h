#pragma once
// The geometry structures passed to and from Cocoa and Core Graphics calls.
// Every field is a 32-bit float, the platform's own layout; the makers and
// accessors only move numbers.
#include <type_traits>

namespace Halyard2015 {

struct NSPoint {
    float x = 0, y = 0;
};
struct NSSize {
    float width = 0, height = 0;
};
struct NSRect {
    NSPoint origin;
    NSSize size;
};

// Each double is rounded to the nearest 32-bit float.
constexpr NSPoint NSMakePoint(double x, double y) { return NSPoint{float(x), float(y)}; }
constexpr NSSize NSMakeSize(double width, double height) { return NSSize{float(width), float(height)}; }
constexpr NSRect NSMakeRect(double x, double y, double width, double height) {
    return NSRect{NSMakePoint(x, y), NSMakeSize(width, height)};
}

// The rectangle's fields, widened exactly to double precision.
constexpr double x(const NSRect& r) { return r.origin.x; }
constexpr double y(const NSRect& r) { return r.origin.y; }
constexpr double width(const NSRect& r) { return r.size.width; }
constexpr double height(const NSRect& r) { return r.size.height; }

// Degrees to radians with the system's 13-digit factor (180 degrees give
// 3.1415926535892), which stored angles and layouts rely on.
constexpr double radian(double degrees) { return degrees * 0.01745329251994; }

} // namespace Halyard2015

namespace Halyard2014 {

struct CGRect {
    float x = 0, y = 0, width = 0, height = 0;
};
struct CGSize {
    float width = 0, height = 0;
};

constexpr CGRect CGRectMake(float x, float y, float width, float height) { return CGRect{x, y, width, height}; }
constexpr CGSize CGSizeMake(float width, float height) { return CGSize{width, height}; }
constexpr Halyard2015::NSPoint NSPointMake(float x, float y) { return Halyard2015::NSPoint{x, y}; }
constexpr Halyard2015::NSSize NSSizeMake(float width, float height) { return Halyard2015::NSSize{width, height}; }

} // namespace Halyard2014

// Held as bytes, a structure is its fields in order: 8 bytes for a point or
// a size, 16 for a rectangle.
static_assert(sizeof(Halyard2015::NSPoint) == 8 && sizeof(Halyard2015::NSSize) == 8);
static_assert(sizeof(Halyard2015::NSRect) == 16 && sizeof(Halyard2014::CGRect) == 16);
static_assert(sizeof(Halyard2014::CGSize) == 8);
static_assert(std::is_trivially_copyable_v<Halyard2015::NSRect> && std::is_standard_layout_v<Halyard2015::NSRect>);
