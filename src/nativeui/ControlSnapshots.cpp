#include "nativeui/ControlSnapshots.h"

#include <QPixmap>
#include <QWidget>

#include "framework/Exceptions.h"

namespace CoreGraphics {

void CGContextAddRoundRect(macos::CGContextRef context, const Halyard2014::CGRect& rect, float radius) {
    const double x = rect.x, y = rect.y, r = radius;
    const double right = x + rect.width, bottom = y + rect.height;
    macos::CGContextMoveToPoint(context, x, y + r);
    macos::CGContextAddQuadCurveToPoint(context, x, y, x + r, y);
    macos::CGContextAddLineToPoint(context, right - r, y);
    macos::CGContextAddQuadCurveToPoint(context, right, y, right, y + r);
    macos::CGContextAddLineToPoint(context, right, bottom - r);
    macos::CGContextAddQuadCurveToPoint(context, right, bottom, right - r, bottom);
    macos::CGContextAddLineToPoint(context, x + r, bottom);
    macos::CGContextAddQuadCurveToPoint(context, x, bottom, x, bottom - r);
    macos::CGContextAddLineToPoint(context, x, y + r);
}

macos::CGImageRef CGImage(QWidget* control) {
    if (!control)
        throw fw::NilObjectException(QStringLiteral("CoreGraphics.CGImage control = nil"));
    if (control->width() <= 0 || control->height() <= 0)
        return nullptr;
    const QImage shot = control->grab().toImage();
    if (shot.isNull())
        return nullptr;
    macos::CGImageRef image = macos::CGImage::make(shot);
    image->autorelease();
    return image;
}

} // namespace CoreGraphics
