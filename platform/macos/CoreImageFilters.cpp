/*
 * Places premultiplied pixels or a single colour on a plane whose y axis points up, and turns a
 * rectangle of that plane into a QImage on request. Cropping and transforming return new
 * autoreleased images: a crop shares the pixels and only narrows the extent, while a transform may
 * have to resample. Extent, clamped edges and solid colours are resolved in render(), which
 * context drawing, the accumulator and the image representation all go through. Pixel rows count
 * from the top, so much of the arithmetic converts between rows and upward y.
 */
#include "macos/CoreImageFilters.h"

#include <QLocale>
#include <QPainter>
#include <QStringList>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/SafeFiles.h"
#include "macos/Graphics.h"
#include "macos/ImageData.h"
#include "macos/NSURL.h"

namespace macos {

MACOS_DEFINE_CLASS(CIVector, Object, "vectorWithX:Y:Z:W:", "vectorWithX:Y:", "vectorWithCGRect:",
                   "vectorWithString:", "X", "Y", "Z", "W", "count", "CGRectValue", "stringRepresentation")
MACOS_DEFINE_CLASS(NSAffineTransform, Object, "transform", "translateXBy:yBy:", "rotateByDegrees:", "scaleBy:")
MACOS_DEFINE_CLASS(CIImage, Object, "imageWithCGImage:", "imageWithContentsOfURL:", "imageWithColor:", "extent",
                   "setExtent:", "imageByApplyingTransform:", "imageByCroppingToRect:", "autoAdjustmentFilters",
                   "properties")
MACOS_DEFINE_CLASS(CIContext, Object, "contextWithCGContext:options:", "drawImage:inRect:fromRect:")
MACOS_DEFINE_CLASS(CIImageAccumulator, Object, "imageAccumulatorWithExtent:format:", "setImage:", "clear", "image",
                   "format", "extent")
MACOS_DEFINE_CLASS(NSCIImageRep, NSImageRep, "imageRepWithCIImage:", "CIImage")

const QString kCIContextUseSoftwareRenderer = QStringLiteral("software_renderer");

namespace {
// The largest rendering the stand-in makes: sides and bytes.
constexpr qint64 kMaximumRenderSide = 16384;

template <class T>
T* autoreleased(T* object) {
    // Hands the creation reference to the autorelease pool, so callers of the factory methods must
    // retain what they want to keep.
    object->autorelease();
    return object;
}

QString number(CGFloat v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

struct PixelRect {
    qint64 x = 0, y = 0, w = 0, h = 0; // in Core Image's coordinates, y upward
    bool empty() const { return w <= 0 || h <= 0; }
};

// The whole pixels a rectangle touches; empty for an empty, non-finite or
// too large rectangle.
PixelRect pixelsOf(const CGRect& r) {
    // Low edges round down and high edges round up, so a partly covered pixel counts: x 0.5 with
    // width 2 spans 0 to 3, three pixels.
    const double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
    const double x1 = std::ceil(r.origin.x + r.size.width), y1 = std::ceil(r.origin.y + r.size.height);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || x1 <= x0 || y1 <= y0)
        return {};
    // The limits are tested in doubles, before the casts to qint64, so huge values cannot
    // overflow. Each pixel takes four bytes. CGRectInfinite has finite edges and is turned away
    // here.
    if (x1 - x0 > kMaximumRenderSide || y1 - y0 > kMaximumRenderSide ||
        (x1 - x0) * (y1 - y0) * 4 > double(kMaximumDecodedBytes))
        return {};
    return PixelRect{qint64(x0), qint64(y0), qint64(x1 - x0), qint64(y1 - y0)};
}

CGRect intersection(const CGRect& a, const CGRect& b) {
    const double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rectangles that are apart or merely touch give the zero rectangle, never a negative size.
    if (x1 <= x0 || y1 <= y0)
        return CGRectMake(0, 0, 0, 0);
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
} // namespace

CGRect CGRectInfinite() {
    // Starting at minus half the largest double keeps the far edge, origin plus width, at plus
    // half. Both edges stay finite, so intersecting with this rectangle works by ordinary
    // arithmetic.
    const double half = std::numeric_limits<double>::max() / 2;
    return CGRectMake(-half, -half, std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

// Only the width is looked at. Two infinite rectangles intersect to one of full width, which still
// passes.
bool CGRectIsInfinite(const CGRect& rect) { return rect.size.width >= std::numeric_limits<double>::max() / 2; }

// --- CIVector ----------------------------------------------------------------------
CIVector* CIVector::vectorWithValues(const std::vector<CGFloat>& values) {
    auto* v = new CIVector();
    v->m_values = values;
    return autoreleased(v);
}
CIVector* CIVector::vectorWithX(CGFloat x, CGFloat y, CGFloat z, CGFloat w) { return vectorWithValues({x, y, z, w}); }
CIVector* CIVector::vectorWithX(CGFloat x, CGFloat y) { return vectorWithValues({x, y}); }
CIVector* CIVector::vectorWithCGRect(CGRect r) {
    return vectorWithValues({r.origin.x, r.origin.y, r.size.width, r.size.height});
}

CIVector* CIVector::vectorWithString(const QString& text) {
    const QString t = text.trimmed();
    // Both brackets are required, which also means at least two characters for the mid() below.
    // "[]" gives a vector without values.
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        return nullptr;
    const QStringList fields = t.mid(1, t.size() - 2).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<CGFloat> values;
    for (const QString& f : fields) {
        bool ok = false;
        values.push_back(f.toDouble(&ok));
        // One unreadable field rejects the whole text; the values gathered so far are dropped.
        if (!ok)
            return nullptr;
    }
    return vectorWithValues(values);
}

QString CIVector::stringRepresentation() const {
    QStringList parts;
    for (CGFloat v : m_values)
        parts << number(v);
    return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

// --- NSAffineTransform ---------------------------------------------------------------
NSAffineTransform* NSAffineTransform::transform() { return autoreleased(new NSAffineTransform()); }

void NSAffineTransform::translateXBy(CGFloat x, CGFloat y) {
    // The move goes through the existing matrix, so it acts on points before the earlier steps do:
    // after scaleBy(2), a move by (3, 0) adds 6 to tX.
    tX += m11 * x + m21 * y;
    tY += m12 * x + m22 * y;
}

void NSAffineTransform::rotateByDegrees(CGFloat angle) {
    const double r = angle * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    // The old values are copied first because each new entry is made from two of them, and the
    // assignments below overwrite them in turn.
    const double a = m11, b = m12, cc = m21, d = m22;
    // From the identity, 90 degrees gives about m11 0, m12 1, m21 -1 and m22 0, which takes (1, 0)
    // to (0, 1): counterclockwise with y upward.
    m11 = a * c + cc * s;
    m12 = b * c + d * s;
    m21 = -a * s + cc * c;
    m22 = -b * s + d * c;
}

void NSAffineTransform::scaleBy(CGFloat factor) {
    // tX and tY stay as they are, since the scaling applies to points before the translation
    // already there.
    m11 *= factor, m12 *= factor, m21 *= factor, m22 *= factor;
}

QString NSAffineTransform::description() const {
    return QStringLiteral("<NSAffineTransform [%1 %2 %3 %4 %5 %6]>")
        .arg(number(m11), number(m12), number(m21), number(m22), number(tX), number(tY));
}

// --- CIImage -----------------------------------------------------------------------
CIImage* CIImage::imageWithPixels(const QImage& pixels, int x, int y, CGRect extent, bool clampedEdges) {
    auto* image = new CIImage();
    image->m_pixels = pixels.format() == QImage::Format_ARGB32_Premultiplied
                          ? pixels
                          : pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image->m_pixels.setDevicePixelRatio(1.0);
    // The position is that of the lower left corner of the pixels, although their rows count from
    // the top.
    image->m_x = x;
    image->m_y = y;
    // Clamped edges repeat outward without end, so the extent passed in is ignored for them.
    image->m_extent = clampedEdges ? CGRectInfinite() : extent;
    image->m_clamped = clampedEdges;
    return autoreleased(image);
}

CIImage* CIImage::imageWithCGImage(CGImageRef image) {
    if (!image || image->image().isNull())
        return nullptr;
    return imageWithPixels(image->image(), 0, 0, CGRectMake(0, 0, image->width(), image->height()));
}

CIImage* CIImage::imageWithContentsOfURL(const Object* url) {
    // The cast yields null both for a null argument and for an object of another class; URLs that
    // name no local file are refused as well.
    const auto* u = dynamic_cast<const NSURL*>(url);
    if (!u || !u->isFileURL())
        return nullptr;
    fw::CheckedRead read = fw::readRegularFile(u->path(), kMaximumImageFileSize);
    if (read.error)
        return nullptr;
    // The largest picture of the file.
    const QImage best = decodeLargestImage(read.data);
    if (best.isNull())
        return nullptr;
    return imageWithPixels(best, 0, 0, CGRectMake(0, 0, best.width(), best.height()));
}

CIImage* CIImage::imageWithColor(const CIColor* color) {
    if (!color)
        return nullptr;
    auto* image = new CIImage();
    image->m_isColor = true;
    const double a = color->alpha();
    // The components are stored multiplied by alpha, as the pixel format expects: red 1 with alpha
    // 0.5 is kept as red 128 and alpha 128.
    image->m_color = qRgba(int(std::lround(color->red() * a * 255)), int(std::lround(color->green() * a * 255)),
                           int(std::lround(color->blue() * a * 255)), int(std::lround(a * 255)));
    image->m_extent = CGRectInfinite();
    return autoreleased(image);
}

CIImage* CIImage::imageByCroppingToRect(CGRect rect) const {
    auto* image = new CIImage();
    // The pixels outside the crop are kept and shared, and only the extent hides them. As the new
    // extent is an intersection, a later, larger crop does not bring them back. The transform code
    // passes the infinite rectangle here to get a plain copy.
    image->m_pixels = m_pixels;
    image->m_x = m_x, image->m_y = m_y;
    image->m_clamped = m_clamped;
    image->m_isColor = m_isColor;
    image->m_color = m_color;
    image->m_extent = intersection(m_extent, rect);
    return autoreleased(image);
}

CIImage* CIImage::imageByApplyingTransform(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) const {
    auto mapRect = [&](const CGRect& r) {
        const double xs[] = {r.origin.x, r.origin.x + r.size.width}, ys[] = {r.origin.y, r.origin.y + r.size.height};
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        // All four corners are mapped because a turn changes which of them is lowest or leftmost.
        // A 4 by 2 rectangle at the origin, turned by 90 degrees, covers x from -2 to 0 and y from
        // 0 to 4.
        for (double x : xs)
            for (double y : ys) {
                const double X = a * x + c * y + tx, Y = b * x + d * y + ty;
                x0 = std::min(x0, X), x1 = std::max(x1, X), y0 = std::min(y0, Y), y1 = std::max(y1, Y);
            }
        return CGRectMake(x0, y0, x1 - x0, y1 - y0);
    };
    if (m_isColor) {
        auto* image = imageByCroppingToRect(CGRectInfinite());
        // An infinite extent is passed on unchanged, since mapping edges of that size could
        // overflow.
        image->m_extent = CGRectIsInfinite(m_extent) ? m_extent : mapRect(m_extent);
        return image;
    }
    const CGRect extent = CGRectIsInfinite(m_extent) ? m_extent : mapRect(m_extent);
    // A move by whole pixels keeps the pixels.
    if (a == 1 && b == 0 && c == 0 && d == 1 && tx == std::floor(tx) && ty == std::floor(ty)) {
        auto* image = imageByCroppingToRect(CGRectInfinite());
        image->m_x = int(m_x + tx), image->m_y = int(m_y + ty);
        image->m_extent = extent;
        return image;
    }
    // Quarter turns and mirrors by whole pixels move pixels without resampling.
    auto unit = [](CGFloat v) { return std::abs(v) < 1e-6 ? 0.0 : std::abs(std::abs(v) - 1) < 1e-6 ? (v > 0 ? 1.0 : -1.0) : v; };
    const CGFloat ua = unit(a), ub = unit(b), uc = unit(c), ud = unit(d);
    const bool exact = (ua == 0 || std::abs(ua) == 1) && (ub == 0 || std::abs(ub) == 1) && (uc == 0 || std::abs(uc) == 1) &&
                       (ud == 0 || std::abs(ud) == 1) && std::abs(ua * ud - ub * uc) == 1 &&
                       std::abs(tx - std::round(tx)) < 1e-6 && std::abs(ty - std::round(ty)) < 1e-6;
    if (exact)
        return imageByExactTransform(ua, ub, uc, ud, std::round(tx), std::round(ty), extent);
    // The target is computed from where the pixels lie, not from the extent, because a cropped
    // image still holds its hidden pixels. The mapped extent travels separately and hides them
    // again in the result.
    const PixelRect target = pixelsOf(mapRect(CGRectMake(m_x, m_y, m_pixels.width(), m_pixels.height())));
    // A target that is empty or over the size limits gives an image without pixels and with an
    // empty extent.
    if (target.empty() || m_pixels.isNull())
        return imageWithPixels(QImage(), 0, 0, CGRectMake(0, 0, 0, 0));
    QImage out(int(target.w), int(target.h), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Pixels of the source to its coordinates, the transform, then to the
    // pixels of the result (rows from the top on both sides).
    const QTransform toSource(1, 0, 0, -1, m_x, m_y + m_pixels.height());
    const QTransform step(a, b, c, d, tx, ty);
    const QTransform toTarget(1, 0, 0, -1, -double(target.x), double(target.y + target.h));
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Qt applies the left factor first, so a point goes from source pixel to plane, through the
    // transform, then to result pixel. Another order would flip or shift the picture.
    p.setTransform(toSource * step * toTarget);
    p.drawImage(0, 0, m_pixels);
    p.end();
    // With clamped edges the result is clamped too, and its extent becomes infinite whatever is
    // passed.
    CIImage* image = imageWithPixels(out, int(target.x), int(target.y), extent, m_clamped);
    return image;
}

CIImage* CIImage::imageByExactTransform(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty,
                                        CGRect extent) const {
    // Pixel centres map to pixel centres: each result pixel takes its source.
    const int W = m_pixels.width(), H = m_pixels.height();
    // A zero a means that x comes from the source's y, as in a quarter turn, so width and height
    // change places.
    const bool swap = a == 0;
    const int outW = swap ? H : W, outH = swap ? W : H;
    // Where the source's corners land decides the result's origin.
    double x0 = INFINITY, y0 = INFINITY;
    for (double x : {double(m_x), double(m_x) + W})
        for (double y : {double(m_y), double(m_y) + H}) {
            x0 = std::min(x0, a * x + c * y + tx);
            y0 = std::min(y0, b * x + d * y + ty);
        }
    QImage out(outW, outH, QImage::Format_ARGB32_Premultiplied);
    const double det = a * d - b * c;
    for (int row = 0; row < outH; ++row) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (int col = 0; col < outW; ++col) {
            // The centre of the result pixel, back through the inverse.
            const double X = x0 + col + 0.5 - tx, Y = y0 + (outH - 1 - row) + 0.5 - ty;
            const double sx = (d * X - c * Y) / det, sy = (-b * X + a * Y) / det;
            const int u = int(std::floor(sx - m_x)), v = (H - 1) - int(std::floor(sy - m_y));
            // A result pixel whose source falls outside the image becomes transparent.
            line[col] = u >= 0 && u < W && v >= 0 && v < H ? m_pixels.pixel(u, v) : 0;
        }
    }
    // The extent was mapped with the unrounded matrix, so its edges may be off by tiny amounts.
    // Rounding puts them back on the pixel grid, and an infinite extent is left alone.
    auto round = [](const CGRect& r) {
        return CGRectIsInfinite(r) ? r
                                   : CGRectMake(std::round(r.origin.x), std::round(r.origin.y), std::round(r.size.width),
                                                std::round(r.size.height));
    };
    return imageWithPixels(out, int(x0), int(y0), round(extent), m_clamped);
}

NSArray* CIImage::autoAdjustmentFilters() const { return NSArray::array(); }

QImage CIImage::render(CGRect rect) const {
    const PixelRect r = pixelsOf(rect);
    // A null image tells callers that the rectangle cannot be rendered, as opposed to the
    // transparent one returned when nothing is visible.
    if (r.empty())
        return {};
    // The pixels themselves when the rectangle is exactly theirs and all of
    // them exist (shared: a QImage copies itself only when written).
    if (!m_isColor && !m_pixels.isNull() && r.x == m_x && r.y == m_y && r.w == m_pixels.width() &&
        r.h == m_pixels.height() && (m_clamped || (m_extent.origin.x <= r.x && m_extent.origin.y <= r.y &&
                                                    m_extent.origin.x + m_extent.size.width >= r.x + r.w &&
                                                    m_extent.origin.y + m_extent.size.height >= r.y + r.h)))
        return m_pixels;
    QImage out(int(r.w), int(r.h), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // What of the image exists, in the rows and columns of the result.
    const CGRect visible = intersection(m_extent, CGRectMake(r.x, r.y, r.w, r.h));
    // intersection() sets both sides to zero when nothing overlaps, so testing the width is
    // enough.
    if (visible.size.width <= 0)
        return out;
    const qint64 vx0 = qint64(std::floor(visible.origin.x)) - r.x;
    const qint64 vx1 = qint64(std::ceil(visible.origin.x + visible.size.width)) - r.x;
    // The upper edge in y becomes the first row. For a result of y 0 to 10 and an extent of y 2 to
    // 5, vTop is 5 and vBottom is 8, so rows 5 to 7 are filled.
    const qint64 vTop = (r.y + r.h) - qint64(std::ceil(visible.origin.y + visible.size.height));
    const qint64 vBottom = (r.y + r.h) - qint64(std::floor(visible.origin.y));
    const int W = m_pixels.width(), H = m_pixels.height();
    for (qint64 row = std::max<qint64>(vTop, 0); row < std::min<qint64>(vBottom, r.h); ++row) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(row)));
        if (m_isColor) {
            // The colour is already premultiplied and goes in as it is; pixels outside the visible
            // part stay transparent.
            for (qint64 col = std::max<qint64>(vx0, 0); col < std::min<qint64>(vx1, r.w); ++col)
                line[col] = m_color;
            continue;
        }
        if (m_pixels.isNull())
            break;
        // The row of the source: y of the result's row, then its row from the top.
        const qint64 y = r.y + r.h - 1 - row;
        qint64 sourceRow = (qint64(m_y) + H - 1) - y;
        // Clamped images repeat their outermost row beyond the edge; others leave the row
        // transparent.
        if (m_clamped)
            sourceRow = std::clamp<qint64>(sourceRow, 0, H - 1);
        else if (sourceRow < 0 || sourceRow >= H)
            continue;
        const auto* source = reinterpret_cast<const QRgb*>(m_pixels.constScanLine(int(sourceRow)));
        for (qint64 col = std::max<qint64>(vx0, 0); col < std::min<qint64>(vx1, r.w); ++col) {
            qint64 sourceCol = r.x + col - m_x;
            // Columns follow the same rule as rows, which makes a corner pixel fill the area
            // diagonally beyond it.
            if (m_clamped)
                sourceCol = std::clamp<qint64>(sourceCol, 0, W - 1);
            else if (sourceCol < 0 || sourceCol >= W)
                continue;
            line[col] = source[sourceCol];
        }
    }
    return out;
}

QString CIImage::description() const {
    return QStringLiteral("<CIImage extent [%1 %2 %3 %4]>")
        .arg(number(m_extent.origin.x), number(m_extent.origin.y), number(m_extent.size.width),
             number(m_extent.size.height));
}

// --- CIContext ---------------------------------------------------------------------
CIContext* CIContext::contextWithCGContext(CGContextRef context, const NSDictionary* options) {
    if (!context)
        return nullptr;
    auto* c = new CIContext();
    c->m_context = Strong(context);
    // A missing option, or one that is not a number, leaves the default of m_software in place.
    if (options)
        if (auto* n = dynamic_cast<const NSNumber*>(options->objectForKey(kCIContextUseSoftwareRenderer)))
            c->m_software = n->boolValue();
    return autoreleased(c);
}

void CIContext::drawImage(const CIImage* image, CGRect inRect, CGRect fromRect) const {
    if (!image)
        return;
    QPainter* painter = CGContext() ? CGContext()->painter() : nullptr;
    if (!painter || !painter->isActive())
        return;
    const PixelRect from = pixelsOf(fromRect);
    // A target without area draws nothing, and neither does a source that pixelsOf refuses, such
    // as an infinite one.
    if (from.empty() || inRect.size.width <= 0 || inRect.size.height <= 0)
        return;
    const QImage pixels = image->render(CGRectMake(from.x, from.y, from.w, from.h));
    if (pixels.isNull())
        return;
    // The part of the whole pixels that the source rectangle covers.
    const QRectF source(fromRect.origin.x - from.x, (from.y + from.h) - (fromRect.origin.y + fromRect.size.height),
                        fromRect.size.width, fromRect.size.height);
    // The painter is borrowed from the context, so the smoothing hint must not outlast this call.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(inRect.origin.x, inRect.origin.y, inRect.size.width, inRect.size.height), pixels,
                       source);
    painter->restore();
}

// --- CIImageAccumulator ---------------------------------------------------------------
CIImageAccumulator* CIImageAccumulator::imageAccumulatorWithExtent(CGRect extent, int format) {
    // One pixel format is supported; others give nullptr instead of a silent substitute.
    if (format != kCIFormatRGBA8)
        return nullptr;
    const PixelRect r = pixelsOf(extent);
    if (r.empty() || r.x != extent.origin.x || r.y != extent.origin.y || r.w != extent.size.width)
        return nullptr;
    auto* a = new CIImageAccumulator();
    a->m_extent = CGRectMake(r.x, r.y, r.w, r.h);
    a->m_format = format;
    a->m_pixels = QImage(int(r.w), int(r.h), QImage::Format_ARGB32_Premultiplied);
    a->m_pixels.fill(Qt::transparent);
    return autoreleased(a);
}

void CIImageAccumulator::setImage(const CIImage* image) {
    if (!image) {
        clear();
        return;
    }
    // The new picture replaces the whole content and is not blended over it. Where the image does
    // not reach, the accumulator becomes transparent.
    m_pixels = image->render(m_extent);
}

// The pixels may be shared with the image set last; fill() detaches them first, so that image is
// not wiped.
void CIImageAccumulator::clear() { m_pixels.fill(Qt::transparent); }

CIImage* CIImageAccumulator::image() const {
    // The deep copy separates the returned image from the accumulator, so later changes to one do
    // not show in the other.
    return CIImage::imageWithPixels(m_pixels.copy(), int(m_extent.origin.x), int(m_extent.origin.y), m_extent);
}

// --- NSCIImageRep ----------------------------------------------------------------------
NSCIImageRep* NSCIImageRep::imageRepWithCIImage(const CIImage* image) {
    if (!image)
        return nullptr;
    auto* rep = new NSCIImageRep();
    rep->m_image = Strong(const_cast<CIImage*>(image));
    const CGRect e = image->extent();
    // An infinite extent has no usable size, so the representation reports 0 by 0.
    rep->m_size = CGRectIsInfinite(e) ? CGSize{} : e.size;
    return autoreleased(rep);
}

qsizetype NSCIImageRep::pixelsWide() const {
    // Whole pixels are counted, so an extent from 0 to 2.5 is 3 wide. Infinite extents, and those
    // beyond the rendering limits, count as 0.
    return ciImage() && !CGRectIsInfinite(ciImage()->extent()) ? pixelsOf(ciImage()->extent()).w : 0;
}
qsizetype NSCIImageRep::pixelsHigh() const {
    return ciImage() && !CGRectIsInfinite(ciImage()->extent()) ? pixelsOf(ciImage()->extent()).h : 0;
}

CGImageRef NSCIImageRep::CGImage() const {
    // The image is rendered on first request and kept, so later calls return the same object. If
    // rendering gives nothing, the result is nil and the next call tries again.
    if (!m_rendered && ciImage() && !CGRectIsInfinite(ciImage()->extent())) {
        const QImage pixels = ciImage()->render(ciImage()->extent());
        if (!pixels.isNull())
            m_rendered = Strong::adopt(CGImage::make(pixels));
    }
    // The representation keeps its reference, so the caller borrows the image and retains it if it
    // must live longer.
    return static_cast<CGImageRef>(m_rendered.get());
}

} // namespace macos
