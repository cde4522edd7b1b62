#include "nativeui/ControlSnapshots.h"

#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstring>

#include "framework/Exceptions.h"

namespace {

// Reuses the image's memory when nothing else holds it and it fits.
void prepare(QImage& pixels, const QSize& size, QImage::Format format) {
    if (pixels.size() != size || pixels.format() != format || !pixels.isDetached())
        pixels = QImage(size, format);
}

// The window's backing-store image and the device rectangle in it that
// holds the control's pixels; null when those pixels may not be the
// control's alone or may not be there.
QImage* shownPixels(QWidget* control, QRect& device) {
    QWidget* top = control->window();
    if (top == control || !control->isVisible() || !control->updatesEnabled())
        return nullptr;
    QWindow* handle = top->windowHandle();
    // Widgets drawn by other means (a GL surface) are not in the raster image.
    if (!handle || !handle->isExposed() || handle->surfaceType() != QSurface::RasterSurface)
        return nullptr;
    QBackingStore* store = top->backingStore();
    if (!store)
        return nullptr;
    // No parent clips the control and no widget in front of it or of a
    // parent overlaps it (a snapshot mid-slide, for one).
    QRect area = control->rect();
    for (QWidget* w = control; w != top; w = w->parentWidget()) {
        QWidget* parent = w->parentWidget();
        if (!parent)
            return nullptr;
        area.translate(w->pos());
        if (!parent->rect().contains(area))
            return nullptr;
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
            QObject* o = siblings.at(i);
            if (!o->isWidgetType())
                continue;
            auto* other = static_cast<QWidget*>(o);
            if (other->isVisible() && !other->isWindow() && other->geometry().intersects(area))
                return nullptr;
        }
    }
    // Paints what is still waiting to be painted, everywhere in the window
    // (a pane changed since, a pressed toolbar button), before the pixels are
    // read: one pixel asked for at once brings every pending repaint with it.
    top->repaint(QRect(0, 0, 1, 1));
    QPaintDevice* surface = store->paintDevice();
    if (!surface || surface->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(surface);
    const qreal ratio = top->devicePixelRatio();
    if (ratio != std::round(ratio) || image->size() != top->size() * ratio || image->depth() % 8 != 0)
        return nullptr;
    device = QRect(area.topLeft() * ratio, area.size() * ratio);
    return image;
}

} // namespace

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
    QImage shot;
    snapshot(control, shot);
    if (shot.isNull())
        return nullptr;
    macos::CGImageRef image = macos::CGImage::make(shot);
    image->autorelease();
    return image;
}

bool snapshot(QWidget* control, QImage& pixels) {
    if (!control || control->width() <= 0 || control->height() <= 0) {
        pixels = QImage();
        return false;
    }
    QRect device;
    if (const QImage* shown = shownPixels(control, device)) {
        prepare(pixels, device.size(), shown->format());
        const int bytes = device.width() * shown->depth() / 8;
        const int left = device.x() * shown->depth() / 8;
        for (int y = 0; y < device.height(); ++y)
            std::memcpy(pixels.scanLine(y), shown->constScanLine(device.y() + y) + left, size_t(bytes));
        pixels.setDevicePixelRatio(control->window()->devicePixelRatio());
        return true;
    }
    const qreal ratio = control->devicePixelRatio();
    prepare(pixels, control->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    pixels.setDevicePixelRatio(ratio);
    // What lies behind the control on screen: the background of the nearest
    // parent that fills its own, else the window's.
    QWidget* top = control->window();
    QWidget* behind = top == control ? nullptr : top;
    for (QWidget* w = control->parentWidget(); w && w != top; w = w->parentWidget())
        if (w->autoFillBackground()) {
            behind = w;
            break;
        }
    if (!behind || (behind == top && (top->testAttribute(Qt::WA_TranslucentBackground) ||
                                      top->testAttribute(Qt::WA_NoSystemBackground)))) {
        pixels.fill(Qt::transparent);
    } else {
        QPainter painter(&pixels);
        painter.setBrushOrigin(-control->mapTo(behind, QPoint()));
        painter.fillRect(control->rect(), behind->palette().brush(behind->backgroundRole()));
    }
    control->render(&pixels, QPoint(), QRegion(),
                    QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return false;
}

} // namespace CoreGraphics
