/*
 * Draws Core Graphics style colours, paths and images through Qt's QPainter. The C-style functions
 * check for nil and forward to reference-counted colour, context and image objects. A context
 * keeps its own fill and stroke colours beside the painter's brush and pen, and gathers a path in
 * memory until that path is filled or stroked. CGContextForPainter finds contexts in a
 * process-wide table keyed by painter; the table owns them, so callers only borrow the pointer.
 */
#include "macos/CoreGraphics.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <unordered_map>

namespace macos {

MACOS_DEFINE_CLASS(CGColor, Object)
MACOS_DEFINE_CLASS(CGContext, Object)
MACOS_DEFINE_CLASS(CGImage, Object)

namespace {
// Values beyond the range move to its nearer end: 1.2 becomes 1 and -0.1 becomes 0.
CGFloat clamp01(CGFloat v) { return std::clamp(v, CGFloat(0), CGFloat(1)); }
} // namespace

// --- CGColor ------------------------------------------------------------------
CGColor* CGColor::makeRGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    auto* c = new CGColor();
    // The number of components is the only mark of the colour's kind: brush() takes four as RGB
    // with alpha and two as grey with alpha.
    c->m_components = {clamp01(r), clamp01(g), clamp01(b), clamp01(a)};
    return c;
}

CGColor* CGColor::makeGray(CGFloat w, CGFloat a) {
    auto* c = new CGColor();
    c->m_components = {clamp01(w), clamp01(a)};
    return c;
}

CGColor* CGColor::makePattern(const QImage& image) {
    auto* c = new CGColor();
    c->m_pattern = image;
    c->m_components = {1.0}; // a pattern colour has only its alpha
    return c;
}

QBrush CGColor::brush() const {
    // The pattern test comes first, since a pattern's single component would match neither size
    // below.
    if (isPattern())
        return QBrush(m_pattern);
    // The one white value serves as red, green and blue, so {0.5, 1} gives an opaque mid grey.
    if (m_components.size() == 2)
        return QBrush(QColor::fromRgbF(float(m_components[0]), float(m_components[0]), float(m_components[0]),
                                       float(m_components[1])));
    if (m_components.size() == 4)
        return QBrush(QColor::fromRgbF(float(m_components[0]), float(m_components[1]), float(m_components[2]),
                                       float(m_components[3])));
    // Reached when there is neither an image nor two or four components, as for a pattern made
    // from a null image.
    return QBrush(Qt::black);
}

QString CGColor::description() const {
    if (isPattern())
        return QStringLiteral("<CGColor pattern %1x%2>").arg(m_pattern.width()).arg(m_pattern.height());
    QString out = QStringLiteral("<CGColor");
    for (CGFloat v : m_components)
        out += QLatin1Char(' ') + QString::number(v, 'g', 6);
    return out + QLatin1Char('>');
}

CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return CGColor::makeRGB(red, green, blue, alpha);
}
CGColorRef CGColorCreateGenericGray(CGFloat white, CGFloat alpha) { return CGColor::makeGray(white, alpha); }
CGColorRef CGColorRetain(CGColorRef color) { return color ? static_cast<CGColorRef>(color->retain()) : nullptr; }
void CGColorRelease(CGColorRef color) {
    if (color)
        color->release();
}
size_t CGColorGetNumberOfComponents(CGColorRef color) { return color ? color->components().size() : 0; }
// The pointer leads into the colour's own vector, so it is valid only while the colour lives.
const CGFloat* CGColorGetComponents(CGColorRef color) { return color ? color->components().data() : nullptr; }
CGFloat CGColorGetAlpha(CGColorRef color) {
    // Alpha is the last component in all three forms (four, two or one values), so back() finds it
    // without asking for the kind. Nil gives 0.
    return color && !color->components().empty() ? color->components().back() : 0;
}

// --- CGContext ----------------------------------------------------------------
CGContext* CGContext::make(QPainter* painter) { return new CGContext(painter); }

void CGContext::saveGState() {
    // The colours need a stack of their own because fillRect and the path methods read m_fill and
    // m_stroke, not the painter's brush and pen. The current path is not part of the saved state.
    m_saved.push_back({m_fill, m_stroke});
    if (m_painter && m_painter->isActive())
        m_painter->save();
}

void CGContext::restoreGState() {
    // Stopping here also keeps the painter's restore from being called without a matching save
    // made through this context.
    if (m_saved.empty())
        return;
    m_fill = std::move(m_saved.back().fill);
    m_stroke = std::move(m_saved.back().stroke);
    m_saved.pop_back();
    if (m_painter && m_painter->isActive())
        m_painter->restore();
}

void CGContext::setFillColor(CGColorRef color) {
    m_fill = Strong(color);
    // Nil leaves the painter without a brush. After that fillRect falls back to black, while
    // fillPath draws nothing.
    if (m_painter && m_painter->isActive())
        m_painter->setBrush(color ? color->brush() : QBrush());
}

void CGContext::setStrokeColor(CGColorRef color) {
    m_stroke = Strong(color);
    // The pen is one unit wide in the painter's coordinates, so a scaling transform scales the
    // line too. Nil turns outlines off.
    if (m_painter && m_painter->isActive())
        m_painter->setPen(color ? QPen(color->brush(), 1) : QPen(Qt::NoPen));
}

void CGContext::fillRect(const CGRect& rect, bool copy) {
    if (!m_painter || !m_painter->isActive())
        return;
    // Core Graphics fills with opaque black until a fill colour is set.
    const QBrush brush = fillColor() ? fillColor()->brush() : QBrush(Qt::black);
    // The mode is put back afterwards because the painter belongs to someone else. With copy, a
    // half-transparent colour replaces the pixel and its alpha instead of mixing with what was
    // there.
    const auto mode = m_painter->compositionMode();
    if (copy)
        m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->fillRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), brush);
    m_painter->setCompositionMode(mode);
}

namespace {
struct PainterContexts {
    QMutex mutex;
    struct Entry {
        // Kept only to compare with the painter's present device; it is never dereferenced here.
        const QPaintDevice* device;
        Strong context;
    };
    std::unordered_map<const QPainter*, Entry> map;
};
PainterContexts& painterContexts() {
    static PainterContexts p;
    return p;
}
} // namespace

CGContextRef CGContextForPainter(QPainter* painter) {
    if (!painter)
        return nullptr;
    auto& pc = painterContexts();
    // The lock spans lookup and insertion, so two threads cannot each make a context for the same
    // painter. It does not cover later use of the returned context.
    QMutexLocker lock(&pc.mutex);
    auto it = pc.map.find(painter);
    // A painter at a recycled address, or one that went on to another device,
    // gets a fresh context: the old state belongs to the drawing that ended.
    if (it != pc.map.end() && it->second.device == painter->device())
        return static_cast<CGContextRef>(it->second.context.get());
    auto entry = PainterContexts::Entry{painter->device(), Strong::adopt(CGContext::make(painter))};
    // The raw pointer is taken before the entry is moved into the map; the object itself stays
    // where it is. Replacing an older entry drops the table's reference to the former context.
    auto* ctx = static_cast<CGContextRef>(entry.context.get());
    pc.map.insert_or_assign(painter, std::move(entry));
    return ctx;
}

void CGContextSaveGState(CGContextRef context) {
    if (context)
        context->saveGState();
}
void CGContextRestoreGState(CGContextRef context) {
    if (context)
        context->restoreGState();
}
void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color) {
    if (context)
        context->setFillColor(color);
}
void CGContextSetStrokeColorWithColor(CGContextRef context, CGColorRef color) {
    if (context)
        context->setStrokeColor(color);
}
void CGContextFillRect(CGContextRef context, CGRect rect) {
    if (context)
        context->fillRect(rect);
}

// --- CGImage ------------------------------------------------------------------
CGImage* CGImage::make(const QImage& image) {
    auto* i = new CGImage();
    // An image already in this format shares its pixels with the caller's until one side is
    // written to.
    i->m_image = image.format() == QImage::Format_ARGB32_Premultiplied
                     ? image
                     : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Core Graphics images have no pixel ratio: a pixel is a pixel.
    i->m_image.setDevicePixelRatio(1.0);
    return i;
}

QString CGImage::description() const {
    return QStringLiteral("<CGImage %1 x %2>").arg(m_image.width()).arg(m_image.height());
}

size_t CGImageGetWidth(CGImageRef image) { return image ? image->width() : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? image->height() : 0; }
CGImageRef CGImageRetain(CGImageRef image) { return image ? static_cast<CGImageRef>(image->retain()) : nullptr; }
void CGImageRelease(CGImageRef image) {
    if (image)
        image->release();
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
    if (!context || !image || image->image().isNull())
        return;
    QPainter* painter = context->painter();
    if (!painter || !painter->isActive())
        return;
    // The save and restore pair keeps the smoothing hint from affecting the owner's later drawing.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), image->image());
    painter->restore();
}

void CGContext::addLineToPoint(CGFloat x, CGFloat y) {
    // An empty QPainterPath would start at (0, 0). With the move, a first line to (5, 5) has no
    // length and the next line starts from there.
    if (m_path.elementCount() == 0)
        m_path.moveTo(x, y);
    m_path.lineTo(x, y);
}

void CGContext::addQuadCurveToPoint(CGFloat cx, CGFloat cy, CGFloat x, CGFloat y) {
    // With no current point the curve starts at its control point: control (0, 10) and end (10,
    // 10) give a curve that begins at (0, 10).
    if (m_path.elementCount() == 0)
        m_path.moveTo(cx, cy);
    m_path.quadTo(cx, cy, x, y);
}

void CGContext::fillPath() {
    // Without a fill colour nothing is painted, unlike fillRect with its black default, but the
    // path is emptied all the same.
    if (m_painter && fillColor())
        m_painter->fillPath(m_path, fillColor()->brush());
    m_path = QPainterPath();
}

void CGContext::strokePath() {
    // A missing stroke colour skips the drawing only; the path is still used up, so the next one
    // starts empty.
    if (m_painter && strokeColor())
        m_painter->strokePath(m_path, QPen(strokeColor()->brush(), 1));
    m_path = QPainterPath();
}

void CGContextBeginPath(CGContextRef context) {
    if (context)
        context->beginPath();
}
void CGContextMoveToPoint(CGContextRef context, CGFloat x, CGFloat y) {
    if (context)
        context->moveToPoint(x, y);
}
void CGContextAddLineToPoint(CGContextRef context, CGFloat x, CGFloat y) {
    if (context)
        context->addLineToPoint(x, y);
}
void CGContextAddQuadCurveToPoint(CGContextRef context, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y) {
    if (context)
        context->addQuadCurveToPoint(cpx, cpy, x, y);
}
void CGContextClosePath(CGContextRef context) {
    if (context)
        context->closePath();
}
void CGContextFillPath(CGContextRef context) {
    if (context)
        context->fillPath();
}
void CGContextStrokePath(CGContextRef context) {
    if (context)
        context->strokePath();
}

} // namespace macos
