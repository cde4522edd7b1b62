#pragma once
// Core Image's colour class of the stand-in: RGBA components and their text.
#include <QString>
#include <vector>

#include "macos/CoreGraphics.h"

namespace macos {

class NSColor;

class CIColor : public Object {
    MACOS_CLASS(CIColor)
public:
    CIColor() = default; // what alloc gives; initialise it with initWithColor
    // The colour's RGB form; nullptr (and this object released) when the
    // colour has none, as a pattern colour.
    CIColor* initWithColor(const NSColor* color);
    // "r g b" or "r g b a", numbers separated by blanks; nullptr otherwise.
    static CIColor* colorWithString(const QString& text);
    static CIColor* colorWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1.0);

    CGFloat red() const { return m_rgba[0]; }
    CGFloat green() const { return m_rgba[1]; }
    CGFloat blue() const { return m_rgba[2]; }
    CGFloat alpha() const { return m_rgba[3]; }
    // Four numbers separated by single blanks: red, green, blue, alpha.
    QString stringRepresentation() const;

    QString description() const override { return stringRepresentation(); }
    id copy() const override { return const_cast<CIColor*>(this)->retain(); }

private:
    CGFloat m_rgba[4] = {0, 0, 0, 1};
};

} // namespace macos
