#pragma once
// Core Graphics of the stand-in: colours, and drawing contexts over a
// QPainter. The stand-in's contexts keep Qt's coordinates (origin at the top
// left), so a rectangle means the same pixels to Core Graphics and to Qt.
#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <vector>

#include "macos/Runtime.h"

class QPainter;

namespace macos {

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0, y = 0;
};
struct CGSize {
    CGFloat width = 0, height = 0;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return CGRect{{x, y}, {w, h}}; }

// A Core Graphics colour: generic RGB or generic grey components (alpha
// last), or a pattern of an image.
class CGColor : public Object {
    MACOS_CLASS(CGColor)
public:
    static CGColor* makeRGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a);  // +1
    static CGColor* makeGray(CGFloat w, CGFloat a);                       // +1
    static CGColor* makePattern(const QImage& image);                     // +1

    const std::vector<CGFloat>& components() const { return m_components; }
    bool isPattern() const { return !m_pattern.isNull(); }
    const QImage& pattern() const { return m_pattern; }
    // What a painter fills with.
    QBrush brush() const;

    QString description() const override;

private:
    CGColor() = default;
    std::vector<CGFloat> m_components;
    QImage m_pattern;
};
using CGColorRef = CGColor*;

// +1 colour the caller gives up with CGColorRelease.
CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
CGColorRef CGColorCreateGenericGray(CGFloat white, CGFloat alpha);
CGColorRef CGColorRetain(CGColorRef color); // nil is passed on
void CGColorRelease(CGColorRef color);      // nil does nothing
size_t CGColorGetNumberOfComponents(CGColorRef color);
const CGFloat* CGColorGetComponents(CGColorRef color);
CGFloat CGColorGetAlpha(CGColorRef color);

// A drawing context over a painter that someone else owns; valid while the
// painter draws. Its graphics state (fill and stroke colour, the painter's
// own state) is saved and restored as a stack.
class CGContext : public Object {
    MACOS_CLASS(CGContext)
public:
    static CGContext* make(QPainter* painter); // +1
    QPainter* painter() const { return m_painter; }

    void saveGState();
    void restoreGState(); // an unbalanced restore does nothing
    int gStateDepth() const { return int(m_saved.size()); }

    void setFillColor(CGColorRef color);
    void setStrokeColor(CGColorRef color);
    CGColorRef fillColor() const { return static_cast<CGColorRef>(m_fill.get()); }
    CGColorRef strokeColor() const { return static_cast<CGColorRef>(m_stroke.get()); }
    // Fills with the fill colour; copy replaces the pixels (alpha included)
    // instead of blending over them.
    void fillRect(const CGRect& rect, bool copy = false);

    // The current path: begun, extended and closed, then filled or stroked
    // (which empties it). A path element before any move starts at the point.
    void beginPath() { m_path = QPainterPath(); }
    void moveToPoint(CGFloat x, CGFloat y) { m_path.moveTo(x, y); }
    void addLineToPoint(CGFloat x, CGFloat y);
    void addQuadCurveToPoint(CGFloat cx, CGFloat cy, CGFloat x, CGFloat y);
    void closePath() { m_path.closeSubpath(); }
    const QPainterPath& path() const { return m_path; }
    void fillPath();
    void strokePath();

private:
    explicit CGContext(QPainter* painter) : m_painter(painter) {}
    QPainterPath m_path;
    struct Saved {
        Strong fill, stroke;
    };
    QPainter* m_painter = nullptr;
    Strong m_fill, m_stroke;
    std::vector<Saved> m_saved;
};
using CGContextRef = CGContext*;

// The context behind a painter, borrowed: the same context for as long as
// the painter draws on the same device.
CGContextRef CGContextForPainter(QPainter* painter);

void CGContextSaveGState(CGContextRef context);
void CGContextRestoreGState(CGContextRef context);
void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color);
void CGContextSetStrokeColorWithColor(CGContextRef context, CGColorRef color);
void CGContextFillRect(CGContextRef context, CGRect rect);
void CGContextBeginPath(CGContextRef context);
void CGContextMoveToPoint(CGContextRef context, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef context, CGFloat x, CGFloat y);
void CGContextAddQuadCurveToPoint(CGContextRef context, CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
void CGContextClosePath(CGContextRef context);
void CGContextFillPath(CGContextRef context);
void CGContextStrokePath(CGContextRef context);

// A Core Graphics image: pixels that never change once made. The stand-in
// keeps them as a QImage in 32-bit premultiplied ARGB, rows from the top.
class CGImage : public Object {
    MACOS_CLASS(CGImage)
public:
    // +1; the pixels are converted to premultiplied ARGB when they are not.
    static CGImage* make(const QImage& image);
    const QImage& image() const { return m_image; }
    size_t width() const { return size_t(m_image.width()); }
    size_t height() const { return size_t(m_image.height()); }
    QString description() const override;

private:
    CGImage() = default;
    QImage m_image;
};
using CGImageRef = CGImage*;

size_t CGImageGetWidth(CGImageRef image);  // 0 for nil
size_t CGImageGetHeight(CGImageRef image); // 0 for nil
CGImageRef CGImageRetain(CGImageRef image); // nil is passed on
void CGImageRelease(CGImageRef image);      // nil does nothing
// Draws the whole image scaled into the rectangle (context coordinates);
// nothing for a nil context or image, or a context that is not drawing.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);

} // namespace macos
