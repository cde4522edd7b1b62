#pragma once
// Core Image of the stand-in: images with an extent in Core Image's
// coordinates (origin at the bottom left, y growing upward), named filters
// that compute their output when it is asked for, the drawing context over a
// Core Graphics context, the accumulator, vectors and affine transforms. The
// kernels are libvips's (Lanczos-3 resampling, sharpening on luminance,
// Gaussian blur, Sobel edges) and exact per-pixel arithmetic for the colour
// filters. A library of its own: only the code that filters images links it.
#include <QImage>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "macos/AppKit.h"
#include "macos/CoreImage.h"
#include "macos/Foundation.h"

namespace macos {

// Core Image's infinite rectangle, the extent of generated colours.
CGRect CGRectInfinite();
bool CGRectIsInfinite(const CGRect& rect);

class CIVector : public Object {
    MACOS_CLASS(CIVector)
public:
    static CIVector* vectorWithValues(const std::vector<CGFloat>& values); // autoreleased
    static CIVector* vectorWithX(CGFloat x, CGFloat y, CGFloat z, CGFloat w);
    static CIVector* vectorWithX(CGFloat x, CGFloat y);
    static CIVector* vectorWithCGRect(CGRect rect);
    // "[x y z w]" as stringRepresentation writes it; nil for other text.
    static CIVector* vectorWithString(const QString& text);

    qsizetype count() const { return qsizetype(m_values.size()); }
    CGFloat valueAtIndex(qsizetype i) const { return i >= 0 && i < count() ? m_values[size_t(i)] : 0; }
    CGFloat X() const { return valueAtIndex(0); }
    CGFloat Y() const { return valueAtIndex(1); }
    CGFloat Z() const { return valueAtIndex(2); }
    CGFloat W() const { return valueAtIndex(3); }
    CGRect CGRectValue() const { return CGRectMake(X(), Y(), Z(), W()); }
    QString stringRepresentation() const;
    QString description() const override { return stringRepresentation(); }
    id copy() const override { return const_cast<CIVector*>(this)->retain(); }

private:
    CIVector() = default;
    std::vector<CGFloat> m_values;
};

// (x, y) -> (m11·x + m21·y + tX, m12·x + m22·y + tY), as Foundation's.
class NSAffineTransform : public Object {
    MACOS_CLASS(NSAffineTransform)
public:
    NSAffineTransform() = default;
    static NSAffineTransform* transform(); // autoreleased identity
    // Each prepends its step, as Foundation's do: later steps act first.
    void translateXBy(CGFloat x, CGFloat y);
    void rotateByDegrees(CGFloat angle);
    void scaleBy(CGFloat factor);
    CGFloat m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;
    QString description() const override;
};

// An image: either pixels over a rectangle of whole numbers, or a colour
// everywhere. Its extent is what of it exists: cropping narrows it, and an
// image whose edges are clamped reaches everywhere.
class CIImage : public Object {
    MACOS_CLASS(CIImage)
public:
    // All autoreleased; nil where Core Image gives nil.
    static CIImage* imageWithCGImage(CGImageRef image);
    // A file of an image format the platform reads, read as a regular file.
    static CIImage* imageWithContentsOfURL(const Object* url);
    static CIImage* imageWithColor(const CIColor* color);
    // Pixels (rows from the top) whose bottom left lies at (x, y).
    static CIImage* imageWithPixels(const QImage& pixels, int x, int y, CGRect extent, bool clampedEdges = false);

    CGRect extent() const { return m_extent; }
    void setExtent(CGRect extent) { m_extent = extent; }
    CIImage* imageByApplyingTransform(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) const;
    CIImage* imageByCroppingToRect(CGRect rect) const;
    NSArray* autoAdjustmentFilters() const; // always empty here
    NSDictionary* properties() const { return nullptr; }

    // The image's pixels over a rectangle of its coordinates, one pixel a
    // unit, rows from the top; transparent where the image has none. A null
    // image when the rectangle is empty or larger than the renderer allows.
    QImage render(CGRect rect) const;

    bool isColor() const { return m_isColor; }
    const QImage& pixels() const { return m_pixels; }
    int pixelX() const { return m_x; }
    int pixelY() const { return m_y; }
    bool clampedEdges() const { return m_clamped; }
    QRgb color() const { return m_color; } // premultiplied
    QString description() const override;

private:
    CIImage() = default;
    CIImage* imageByExactTransform(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty,
                                   CGRect extent) const;
    QImage m_pixels; // premultiplied ARGB, rows from the top
    int m_x = 0, m_y = 0;
    bool m_clamped = false;
    bool m_isColor = false;
    QRgb m_color = 0;
    CGRect m_extent;
};

// A filter by name: inputs by key with Core Image's defaults, and the
// output image, computed when it is asked for.
class CIFilter : public Object {
    MACOS_CLASS(CIFilter)
public:
    // Autoreleased; nil for a name the registry doesn't know.
    static CIFilter* filterWithName(const QString& name);
    static QStringList filterNames();
    // An XMP packet (autoreleased) naming each filter with its numeric and
    // vector inputs and the input image's extent. Filters that are not
    // CIFilter objects raise NSInvalidArgumentException.
    static NSData* serializedXMPFromFilters(const NSArray* filters, CGRect extent);

    QString name() const { return m_name; }
    void setDefaults();
    // Keys outside the filter's inputs raise NSUnknownKeyException.
    void setValue(id value, const QString& key);
    // "outputImage" computes the output (autoreleased; nil without an input
    // image); the other keys answer the input, borrowed.
    id valueForKey(const QString& key) const;
    CIImage* outputImage() const;
    QStringList inputKeys() const;
    QString description() const override;

    struct Definition;

private:
    CIFilter() = default;
    QString m_name;
    const Definition* m_definition = nullptr;
    std::vector<std::pair<QString, Strong>> m_inputs;
    friend struct FilterInputs;
};

// Draws Core Image images into the Core Graphics context it was made on.
class CIContext : public Object {
    MACOS_CLASS(CIContext)
public:
    // Autoreleased; nil for a nil context.
    static CIContext* contextWithCGContext(CGContextRef context, const NSDictionary* options);
    // The source rectangle of the image (its coordinates) scaled into the
    // destination rectangle of the context (the context's coordinates).
    void drawImage(const CIImage* image, CGRect inRect, CGRect fromRect) const;
    CGContextRef CGContext() const { return static_cast<CGContextRef>(m_context.get()); }
    bool softwareRenderer() const { return m_software; }

private:
    CIContext() = default;
    Strong m_context;
    bool m_software = false;
};

// Pixels of a fixed extent that images are rendered into.
class CIImageAccumulator : public Object {
    MACOS_CLASS(CIImageAccumulator)
public:
    // 8-bit RGBA, premultiplied: the only format the stand-in keeps.
    static constexpr int kCIFormatRGBA8 = 23;
    // Autoreleased; nil for another format or an extent without whole pixels.
    static CIImageAccumulator* imageAccumulatorWithExtent(CGRect extent, int format);
    void setImage(const CIImage* image); // nil clears
    void clear();
    CIImage* image() const; // autoreleased, over a copy of the pixels
    int format() const { return m_format; }
    CGRect extent() const { return m_extent; }

private:
    CIImageAccumulator() = default;
    QImage m_pixels;
    CGRect m_extent;
    int m_format = 0;
};

// A representation of a picture over a Core Image image, rendered over the
// image's extent when its pixels are first needed.
class NSCIImageRep : public NSImageRep {
    MACOS_CLASS(NSCIImageRep)
public:
    NSCIImageRep() = default;
    // Autoreleased; nil for a nil image.
    static NSCIImageRep* imageRepWithCIImage(const CIImage* image);
    CIImage* ciImage() const { return static_cast<CIImage*>(m_image.get()); }
    qsizetype pixelsWide() const override;
    qsizetype pixelsHigh() const override;
    CGImageRef CGImage() const override;

private:
    Strong m_image;
    mutable Strong m_rendered;
};

extern const QString kCIContextUseSoftwareRenderer; // "software_renderer"

} // namespace macos
