/*
 * Makes Core Image colours from an AppKit colour, from numbers or from text, and writes them as
 * text that colorWithString can read back. Parsed text passes through colorWithRed, which clamps
 * each component to 0 to 1, whereas initWithColor stores the converted components as they come.
 */
#include "macos/CoreImage.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>

#include "macos/AppKit.h"

namespace macos {

MACOS_DEFINE_CLASS(CIColor, Object, "initWithColor:", "colorWithString:", "stringRepresentation", "red", "green",
                   "blue", "alpha")

CIColor* CIColor::initWithColor(const NSColor* color) {
    NSColor* rgb = color ? color->colorUsingColorSpaceName(QStringLiteral("NSCalibratedRGBColorSpace")) : nullptr;
    if (!rgb) {
        release(); // a failed initialiser gives up the object it was sent to
        return nullptr;
    }
    rgb->getRed(&m_rgba[0], &m_rgba[1], &m_rgba[2], &m_rgba[3]);
    return this;
}

CIColor* CIColor::colorWithRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    auto* c = new CIColor();
    c->m_rgba[0] = std::clamp(r, 0.0, 1.0);
    c->m_rgba[1] = std::clamp(g, 0.0, 1.0);
    c->m_rgba[2] = std::clamp(b, 0.0, 1.0);
    c->m_rgba[3] = std::clamp(a, 0.0, 1.0);
    c->autorelease();
    return c;
}

CIColor* CIColor::colorWithString(const QString& text) {
    const QStringList fields = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() != 3 && fields.size() != 4)
        return nullptr;
    // Alpha starts at 1, so three fields such as "0.2 0.4 0.6" give an opaque colour.
    CGFloat v[4] = {0, 0, 0, 1};
    for (qsizetype i = 0; i < fields.size(); ++i) {
        bool ok = false;
        v[i] = fields[i].toDouble(&ok);
        if (!ok)
            return nullptr;
    }
    return colorWithRed(v[0], v[1], v[2], v[3]);
}

QString CIColor::stringRepresentation() const {
    QStringList parts;
    // The shortest digits that read back as the same double are written, so 0.1 stays "0.1".
    for (CGFloat v : m_rgba)
        parts << QString::number(v, 'g', QLocale::FloatingPointShortest);
    return parts.join(QLatin1Char(' '));
}

} // namespace macos
