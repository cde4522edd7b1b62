/*
 * Provides AppKit's colour spaces, image representations, images, colours, fonts and attributed
 * strings on top of Qt's image, painter, font and palette classes. An image keeps a list of
 * representations, ranks them by pixel size and draws its pixels from the one it picks; ICNS
 * elements stay undecoded until then. A colour holds components in a space, a pattern image, or a
 * name with a resolved colour behind it, and becomes a cached CGColor when set on the current
 * context. References are counted by hand: `make` returns an object the caller owns, while the
 * `colorWith...` and font constructors return autoreleased ones.
 */
#include "macos/AppKit.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPalette>
#include <QFontDatabase>
#include <QImageWriter>
#include <QPainter>
#include <QFontInfo>
#include <algorithm>

#include "framework/SystemLog.h"
#include "macos/CoreImage.h"
#include "framework/SafeFiles.h"
#include "macos/Graphics.h"
#include "macos/ImageData.h"

namespace macos {

const QString NSFontAttributeName = QStringLiteral("NSFont");
const QString NSBaselineOffsetAttributeName = QStringLiteral("NSBaselineOffset");

namespace {
// These strings must stay identical to the names given to the shared spaces below. The calibrated
// constructors store the constants while colorWithColorSpace copies the space's own name, and
// isEqual and colorUsingColorSpaceName compare the two as text.
const QString kCalibratedRGB = QStringLiteral("NSCalibratedRGBColorSpace");
const QString kCalibratedWhite = QStringLiteral("NSCalibratedWhiteColorSpace");
const QString kDeviceRGB = QStringLiteral("NSDeviceRGBColorSpace");
const QString kDeviceWhite = QStringLiteral("NSDeviceWhiteColorSpace");
const QString kDeviceCMYK = QStringLiteral("NSDeviceCMYKColorSpace");
const QString kPattern = QStringLiteral("NSPatternColorSpace");
const QString kNamed = QStringLiteral("NSNamedColorSpace");

// The colour constructors pass their components through this, so 1.2 is stored as 1. The
// conversions rely on the range: with k at most 1, a factor such as 1 - k cannot turn negative.
CGFloat clamp01(CGFloat v) { return std::clamp(v, CGFloat(0), CGFloat(1)); }
} // namespace

// --- NSColorSpace -------------------------------------------------------------
MACOS_DEFINE_CLASS(NSColorSpace, Object, "colorSpaceModel", "localizedName", "numberOfColorComponents",
                   "genericRGBColorSpace", "sRGBColorSpace", "genericGrayColorSpace", "deviceRGBColorSpace",
                   "genericCMYKColorSpace", "deviceGrayColorSpace", "adobeRGB1998ColorSpace",
                   "deviceCMYKColorSpace", "genericGamma22GrayColorSpace")

// Named spaces are shared for the process, as AppKit's are.
#define NAMED_SPACE(fn, model, name, localized)                                                   \
    NSColorSpace* NSColorSpace::fn() {                                                             \
        static NSColorSpace* s = new NSColorSpace(model, QStringLiteral(name), QStringLiteral(localized)); \
        return s;                                                                                  \
    }
NAMED_SPACE(genericRGBColorSpace, RGB, "NSCalibratedRGBColorSpace", "Generic RGB colorspace")
NAMED_SPACE(genericGrayColorSpace, Gray, "NSCalibratedWhiteColorSpace", "Generic Gray colorspace")
NAMED_SPACE(genericCMYKColorSpace, CMYK, "NSDeviceCMYKColorSpace", "Generic CMYK colorspace")
NAMED_SPACE(deviceRGBColorSpace, RGB, "NSDeviceRGBColorSpace", "Device RGB colorspace")
NAMED_SPACE(deviceGrayColorSpace, Gray, "NSDeviceWhiteColorSpace", "Device Gray colorspace")
NAMED_SPACE(deviceCMYKColorSpace, CMYK, "NSDeviceCMYKColorSpace", "Device CMYK colorspace")
NAMED_SPACE(sRGBColorSpace, RGB, "NSCustomColorSpace", "sRGB IEC61966-2.1")
NAMED_SPACE(adobeRGB1998ColorSpace, RGB, "NSCustomColorSpace", "Adobe RGB (1998)")
NAMED_SPACE(genericGamma22GrayColorSpace, Gray, "NSCustomColorSpace", "Generic Gray Gamma 2.2 Profile")
#undef NAMED_SPACE

NSColorSpace* NSColorSpace::make(Model model, const QString& localizedName) {
    // Unlike the shared spaces above, each call makes a new object that the caller owns. Its
    // custom name is not among the targets colorUsingColorSpaceName accepts.
    return new NSColorSpace(model, QStringLiteral("NSCustomColorSpace"), localizedName);
}

// Alpha is not counted. colorWithColorSpace therefore expects one value more than this: 4 for RGB,
// 2 for grey, 5 for CMYK.
int NSColorSpace::numberOfColorComponents() const {
    switch (m_model) {
    case Gray: return 1;
    case RGB: return 3;
    case CMYK: return 4;
    case LAB: return 3;
    default: return 0;
    }
}

// --- NSImageRep, NSBitmapImageRep ---------------------------------------------
MACOS_DEFINE_CLASS(NSImageRep, Object, "size", "setSize:", "pixelsWide", "pixelsHigh",
                   "drawInRect:fromRect:operation:fraction:respectFlipped:hints:")
MACOS_DEFINE_CLASS(NSBitmapImageRep, NSImageRep, "initWithCGImage:", "CGImage", "setProperty:withValue:",
                   "valueForProperty:", "representationUsingType:properties:")

bool NSImageRep::drawInRect(CGRect destination, CGRect source, int operation, CGFloat fraction, bool respectFlipped,
                            const Object* hints) const {
    (void)respectFlipped; // the stand-in's contexts all draw upright
    (void)hints;
    // With no active painter or no pixels the method returns false before it changes any painter
    // state. The size must be positive because the scale factors below divide by it. Asking for
    // the image may decode a pending ICNS element.
    NSGraphicsContext* current = NSGraphicsContext::currentContext();
    CGContextRef context = current ? current->CGContext() : nullptr;
    QPainter* painter = context ? context->painter() : nullptr;
    CGImageRef image = CGImage();
    if (!painter || !painter->isActive() || !image || image->image().isNull() || m_size.width <= 0 ||
        m_size.height <= 0)
        return false;
    // An empty source rectangle stands for the whole representation, which is AppKit's convention.
    if (source.size.width <= 0 || source.size.height <= 0)
        source = CGRectMake(0, 0, m_size.width, m_size.height);
    // Points to pixels; the source's origin is the representation's bottom left.
    const double sx = double(image->width()) / m_size.width, sy = double(image->height()) / m_size.height;
    // The vertical axis is turned over because a QImage counts rows from the top. For 32 by 32
    // points holding 64 by 64 pixels the scale is 2, and a source at (0, 0) of 32 by 16 points
    // gives y = (32 - 0 - 16) * 2 = 32, the lower half of the pixels.
    const QRectF pixels(source.origin.x * sx, (m_size.height - source.origin.y - source.size.height) * sy,
                        source.size.width * sx, source.size.height * sy);
    // The painter belongs to the context and outlives this call, so hint, composition mode and
    // opacity are saved here and put back below.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Operation 1 replaces the destination, its alpha included; each other value is blended over
    // it.
    painter->setCompositionMode(operation == 1 ? QPainter::CompositionMode_Source
                                               : QPainter::CompositionMode_SourceOver);
    // The fraction multiplies the opacity already in force: 0.5 drawn on a painter at 0.5 comes
    // out at 0.25.
    painter->setOpacity(painter->opacity() * std::clamp(fraction, CGFloat(0), CGFloat(1)));
    painter->drawImage(QRectF(destination.origin.x, destination.origin.y, destination.size.width,
                              destination.size.height),
                       image->image(), pixels);
    painter->restore();
    return true;
}

// A null image releases the receiver and returns null, so a caller has to continue with the result
// and not with the pointer it called on. On success the size is one point per pixel, since no
// resolution is taken from the image.
NSBitmapImageRep* NSBitmapImageRep::initWithCGImage(CGImageRef image) {
    if (!image) {
        release();
        return nullptr;
    }
    m_image = Strong(image);
    m_size = CGSize{CGFloat(image->width()), CGFloat(image->height())};
    return this;
}

// The size in points is the pixel size divided by the device pixel ratio: 64 pixels at ratio 2
// make 32 points. A ratio that is not positive counts as 1, which keeps the division valid. The
// caller owns the result.
NSBitmapImageRep* NSBitmapImageRep::make(const QImage& image) {
    auto* rep = new NSBitmapImageRep();
    rep->m_image = Strong::adopt(CGImage::make(image));
    const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    rep->m_size = CGSize{image.width() / ratio, image.height() / ratio};
    return rep;
}

NSBitmapImageRep* NSBitmapImageRep::make(ImageElement element) {
    auto* rep = new NSBitmapImageRep();
    // The size is read before the element is moved into m_pending; after the move the element's
    // contents can no longer be relied on.
    rep->m_size = element.points;
    rep->m_pending = std::move(element);
    return rep;
}

// A pending element is decoded at most once, even when several threads ask together: call_once
// holds the others back until m_image is set. A failed decode is logged, leaves the image null and
// is not tried again. The returned pointer is borrowed from the representation.
CGImageRef NSBitmapImageRep::CGImage() const {
    if (m_pending)
        std::call_once(m_decoded, [this] {
            QImage pixels = m_pending->decode();
            if (!pixels.isNull())
                m_image = Strong::adopt(CGImage::make(pixels));
            else
                fw::systemLog(QStringLiteral("NSBitmapImageRep could not decode the ICNS element \"%1\"")
                                  .arg(QString::fromLatin1(m_pending->type)));
        });
    return static_cast<CGImageRef>(m_image.get());
}

// A pending element states its pixel size without being decoded, which lets NSImage rank its
// representations cheaply. m_pending is kept after decoding, so the answer still comes from the
// element then.
qsizetype NSBitmapImageRep::pixelsWide() const {
    if (m_pending)
        return m_pending->pixelSize.width();
    return CGImage() ? qsizetype(CGImage()->width()) : 0;
}
qsizetype NSBitmapImageRep::pixelsHigh() const {
    if (m_pending)
        return m_pending->pixelSize.height();
    return CGImage() ? qsizetype(CGImage()->height()) : 0;
}

// The static null image gives the method something to refer to when there are no pixels, so
// callers test isNull() and need no pointer check.
const QImage& NSBitmapImageRep::pixels() const {
    static const QImage none;
    return CGImage() ? CGImage()->image() : none;
}

// A null value removes the property, and removing an unknown name does nothing. An existing entry
// is overwritten in place, which keeps each name in the list at most once.
void NSBitmapImageRep::setProperty(const QString& name, id value) {
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it) {
        if (it->first != name)
            continue;
        if (value)
            it->second = Strong(value);
        else
            m_properties.erase(it);
        // The loop has to end here, because erasing has invalidated the iterator.
        return;
    }
    if (value)
        m_properties.emplace_back(name, Strong(value));
}

// Null means that the property is not set; there is no ambiguity, as setProperty does not store
// null values.
id NSBitmapImageRep::valueForProperty(const QString& name) const {
    for (const auto& [key, value] : m_properties)
        if (key == name)
            return value.get();
    return nullptr;
}

// Returns autoreleased data, or null for a type outside the four below, for a representation
// without pixels and for a failed write. The properties are ignored, so a compression factor
// passed in them has no effect.
NSData* NSBitmapImageRep::representationUsingType(int type, const NSDictionary* properties) const {
    (void)properties;
    const char* format = nullptr;
    switch (type) {
    case TIFF: format = "tiff"; break;
    case BMP: format = "bmp"; break;
    case JPEG: format = "jpeg"; break;
    case PNG: format = "png"; break;
    default: return nullptr;
    }
    const QImage& image = pixels();
    if (image.isNull())
        return nullptr;
    // The writer uses the buffer and the buffer writes into bytes, so the three are declared in
    // that order and destroyed in reverse.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG and BMP are written from an RGB32 copy, which carries no alpha; TIFF and PNG receive
    // the image in its own format.
    QImageWriter writer(&buffer, format);
    // Icons are written often and read once: zlib's fastest level, which
    // costs a few per cent of size over its default.
    if (type == PNG)
        writer.setQuality(80);
    // PNG keeps straight alpha; the writer converts from premultiplied.
    if (!writer.write(type == JPEG || type == BMP ? image.convertToFormat(QImage::Format_RGB32) : image))
        return nullptr;
    auto* data = NSData::make(bytes);
    data->autorelease();
    return data;
}

// The pixel counts come from pixelsWide and pixelsHigh, so printing a pending ICNS element does
// not decode it.
QString NSBitmapImageRep::description() const {
    return QStringLiteral("<NSBitmapImageRep Size={%1, %2} Pixels=%3x%4>")
        .arg(m_size.width)
        .arg(m_size.height)
        .arg(pixelsWide())
        .arg(pixelsHigh());
}

// --- NSImage ------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSImage, Object, "size", "setSize:", "initWithSize:", "initWithData:",
                   "initWithContentsOfFile:", "addRepresentation:", "removeRepresentation:", "representations",
                   "CGImageForProposedRect:context:hints:")

NSImage* NSImage::make(const QImage& image) {
    // A null QImage still yields an object, one without representations. Otherwise the size is
    // taken from the new representation and so is in points, not pixels.
    auto* i = new NSImage();
    if (!image.isNull()) {
        NSBitmapImageRep* rep = NSBitmapImageRep::make(image);
        i->m_reps.push_back(Strong::adopt(rep));
        i->m_size = rep->size();
    }
    return i;
}

NSImage* NSImage::imageWithImage(const QImage& image) {
    auto* i = make(image);
    i->autorelease();
    return i;
}

// Only the size is set. Until a representation is added there are no pixels, and
// CGImageForProposedRect returns null.
NSImage* NSImage::initWithSize(CGSize size) {
    m_size = size;
    return this;
}

NSImage* NSImage::initWithData(const NSData* data) {
    // The elements of an icon family are decoded as they are drawn.
    std::optional<std::vector<ImageElement>> images = data ? readImageElements(data->byteArray()) : std::nullopt;
    // Null data and data that yields no elements end the same way: the receiver is released and
    // null returned. A list that is present must hold at least one element, since front() is read
    // below.
    if (!images) {
        release();
        return nullptr;
    }
    // The elements are moved from here, which is why the size below is read from the first
    // representation and not from the first element.
    for (ImageElement& element : *images)
        m_reps.push_back(Strong::adopt(NSBitmapImageRep::make(std::move(element))));
    // The picture's size is that of its first representation, as a file gives it.
    m_size = static_cast<NSImageRep*>(m_reps.front().get())->size();
    return this;
}

// The read is limited to kMaximumImageFileSize. The receiver is released once on failure: here
// when the file cannot be read, or in initWithData when its contents are no picture.
NSImage* NSImage::initWithContentsOfFile(const QString& path) {
    fw::CheckedRead read = fw::readRegularFile(path, kMaximumImageFileSize);
    if (read.error) {
        release();
        return nullptr;
    }
    // This data object lives on the stack and is gone when the method returns, so initWithData
    // must not keep a pointer to it.
    NSData data(std::move(read.data));
    return initWithData(&data);
}

// Null is refused here because sizedReps later calls methods on the entries without checking them.
// The image's own size does not change, and adding the same representation twice stores it twice.
void NSImage::addRepresentation(NSImageRep* representation) {
    if (!representation)
        NSException::raise(NSInvalidArgumentException,
                           QStringLiteral("-[NSImage addRepresentation:]: representation cannot be nil"));
    m_reps.push_back(Strong(representation));
}

// Entries are matched by identity, so one that was added twice is removed twice. An unknown
// representation is ignored, and the image's size stays as it was.
void NSImage::removeRepresentation(NSImageRep* representation) {
    std::erase_if(m_reps, [representation](const Strong& r) { return r.get() == representation; });
}

// The array is a snapshot: adding or removing representations afterwards does not alter it.
NSArray* NSImage::representations() const {
    std::vector<id> items;
    for (const Strong& r : m_reps)
        items.push_back(r.get());
    NSArray* array = NSArray::make(items);
    array->autorelease();
    return array;
}

namespace {

// The representations with their pixel sizes, known without decoding them
// where the representation can tell.
struct SizedRep {
    // Borrowed from the image's list, so a SizedRep must not outlive the entry it came from.
    const NSImageRep* rep;
    qint64 width, height;
    // The 64-bit sides keep the product from overflowing: 65536 by 65536 is 4294967296, too large
    // for 32 bits.
    qint64 area() const { return width * height; }
};
// The order of the list is kept, which the stable sorts below use to settle ties in favour of the
// representation added first.
std::vector<SizedRep> sizedReps(const std::vector<Strong>& reps) {
    std::vector<SizedRep> out;
    for (const Strong& r : reps) {
        const auto* rep = static_cast<const NSImageRep*>(r.get());
        qint64 w = rep->pixelsWide(), h = rep->pixelsHigh();
        // A representation that reports no pixel size is measured through its image, which may
        // decode it. If that gives no pixels either, it is left out.
        if (w <= 0 || h <= 0) {
            CGImageRef image = rep->CGImage();
            if (!image || image->image().isNull())
                continue;
            w = qint64(image->width()), h = qint64(image->height());
        }
        out.push_back(SizedRep{rep, w, h});
    }
    return out;
}

// The pixels of the first candidate that has any: a picture whose bytes
// turn out to be damaged when it is decoded gives way to the next.
const NSImageRep* firstWithPixels(const std::vector<SizedRep>& candidates) {
    // Candidates are decoded one by one up to the first good one, so the order the caller sorted
    // them into is the order of preference, and those behind the chosen one are not touched.
    for (const SizedRep& c : candidates) {
        CGImageRef image = c.rep->CGImage();
        if (image && !image->image().isNull())
            return c.rep;
    }
    return nullptr;
}

} // namespace

CGImageRef NSImage::CGImageForProposedRect(const CGRect* proposed, const Object* context, const Object* hints) const {
    (void)context;
    (void)hints;
    // The smallest representation that covers the proposed size in points at
    // one pixel a point, else the largest. Only the chosen one is decoded.
    const CGSize want = proposed ? proposed->size : m_size;
    std::vector<SizedRep> candidates = sizedReps(m_reps);
    // Both sides have to be large enough: 64 by 16 pixels do not cover 32 by 32 points, although
    // the areas are equal.
    auto covers = [&want](const SizedRep& c) { return double(c.width) >= want.width && double(c.height) >= want.height; };
    // Covering representations come first, smallest area leading, followed by the rest, largest
    // leading. With squares of 16, 32, 64 and 128 pixels, a wish for 20 points gives 32, 64, 128,
    // 16 and picks 32; a wish for 200 is covered by none, gives 128, 64, 32, 16 and picks 128.
    std::stable_sort(candidates.begin(), candidates.end(), [&covers](const SizedRep& a, const SizedRep& b) {
        if (covers(a) != covers(b))
            return covers(a);
        return covers(a) ? a.area() < b.area() : a.area() > b.area();
    });
    // The result is borrowed from the chosen representation. A caller that may remove that
    // representation or drop the image has to retain it first.
    const NSImageRep* chosen = firstWithPixels(candidates);
    return chosen ? chosen->CGImage() : nullptr;
}

// Prefers the representation with the largest area and returns a null QImage when none has pixels.
QImage NSImage::image() const {
    std::vector<SizedRep> candidates = sizedReps(m_reps);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SizedRep& a, const SizedRep& b) { return a.area() > b.area(); });
    const NSImageRep* chosen = firstWithPixels(candidates);
    if (!chosen)
        return {};
    // This is a copy with shared pixels, so setting the ratio leaves the representation's own
    // image alone. The ratio turns pixels back into points: 64 pixels across 32 points give 2. A
    // width of 0 is skipped to avoid dividing by it.
    QImage out = chosen->CGImage()->image();
    if (chosen->size().width > 0)
        out.setDevicePixelRatio(out.width() / chosen->size().width);
    return out;
}

QString NSImage::description() const {
    return QStringLiteral("<NSImage Size={%1, %2} Reps=%3>").arg(m_size.width).arg(m_size.height).arg(m_reps.size());
}

// --- NSColor ------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSColor, Object, "colorSpaceName", "colorSpace", "colorUsingColorSpaceName:",
                   "getRed:green:blue:alpha:", "redComponent", "greenComponent", "blueComponent",
                   "alphaComponent", "numberOfComponents", "getComponents:", "set", "setFill", "setStroke",
                   "CGColor", "patternImage", "catalogNameComponent", "colorNameComponent",
                   "colorWithCalibratedRed:green:blue:alpha:", "colorWithCalibratedWhite:alpha:",
                   "colorWithColorSpace:components:count:", "colorWithPatternImage:", "colorWithCGColor:",
                   "colorWithCIColor:", "alternateSelectedControlColor", "selectedMenuItemColor",
                   "keyboardFocusIndicatorColor", "selectedControlColor", "windowBackgroundColor",
                   "controlBackgroundColor", "clearColor", "controlAlternatingRowBackgroundColors")

NSColor::~NSColor() {
    // Space and pattern are raw pointers retained by the constructors below and are balanced here;
    // a colour has one or the other, or neither if it is named. m_resolved is a Strong and lets go
    // by itself. m_cgColor is the reference taken in CGColor().
    if (m_space)
        m_space->release();
    if (m_pattern)
        m_pattern->release();
    CGColorRelease(m_cgColor);
}

NSColor* NSColor::colorWithCalibratedRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    auto* c = new NSColor();
    c->m_spaceName = kCalibratedRGB;
    // Even a space shared for the whole process is retained, because the destructor releases
    // m_space without asking where it came from.
    c->m_space = static_cast<NSColorSpace*>(NSColorSpace::genericRGBColorSpace()->retain());
    c->m_components = {clamp01(r), clamp01(g), clamp01(b), clamp01(a)};
    c->autorelease();
    return c;
}

NSColor* NSColor::colorWithCalibratedWhite(CGFloat w, CGFloat a) {
    auto* c = new NSColor();
    c->m_spaceName = kCalibratedWhite;
    c->m_space = static_cast<NSColorSpace*>(NSColorSpace::genericGrayColorSpace()->retain());
    // Alpha is stored last here as in the RGB and CMYK layouts, which lets alphaComponent read the
    // final value whatever the space.
    c->m_components = {clamp01(w), clamp01(a)};
    c->autorelease();
    return c;
}

NSColor* NSColor::colorWithColorSpace(NSColorSpace* space, const CGFloat* components, qsizetype count) {
    // The count includes alpha: an RGB space takes 4 values and a CMYK space 5. A count that does
    // not fit returns null, so the fixed indices used by the conversions stay inside the vector.
    if (!space || !components || count < 1 || count != space->numberOfColorComponents() + 1)
        return nullptr;
    auto* c = new NSColor();
    c->m_spaceName = space->colorSpaceName();
    c->m_space = static_cast<NSColorSpace*>(space->retain());
    c->m_components.assign(components, components + count);
    for (CGFloat& v : c->m_components)
        v = clamp01(v);
    c->autorelease();
    return c;
}

NSColor* NSColor::colorWithPatternImage(NSImage* image) {
    if (!image)
        return nullptr;
    auto* c = new NSColor();
    c->m_spaceName = kPattern;
    c->m_pattern = image->retain();
    // The single value is the alpha, so alphaComponent answers 1 for a pattern. m_space stays
    // null, which is why other methods check before using it.
    c->m_components = {1.0};
    c->autorelease();
    return c;
}

NSColor* NSColor::colorWithCGColor(CGColorRef color) {
    if (!color)
        return nullptr;
    if (color->isPattern())
        return colorWithPatternImage(NSImage::imageWithImage(color->pattern()));
    // The space is judged by the number of values alone: two are grey with alpha, four are RGB
    // with alpha. Another count, such as the five of CMYK with alpha, returns null.
    const auto& v = color->components();
    if (v.size() == 2)
        return colorWithCalibratedWhite(v[0], v[1]);
    if (v.size() == 4)
        return colorWithCalibratedRed(v[0], v[1], v[2], v[3]);
    return nullptr;
}

NSColor* NSColor::colorWithCIColor(CIColor* color) {
    if (!color)
        return nullptr;
    // Core Image colours are sRGB colours.
    const CGFloat v[] = {color->red(), color->green(), color->blue(), color->alpha()};
    return colorWithColorSpace(NSColorSpace::sRGBColorSpace(), v, 4);
}

// A named colour has neither space nor components of its own. colorUsingColorSpaceName,
// alphaComponent and CGColor pass the question on to the resolved colour, which is held here
// because it arrives autoreleased.
NSColor* NSColor::named(const QString& name, NSColor* resolved) {
    auto* c = new NSColor();
    c->m_spaceName = kNamed;
    c->m_catalogName = QStringLiteral("System");
    c->m_colorName = name;
    c->m_resolved = Strong(resolved);
    c->autorelease();
    return c;
}

// The system colours of the stand-in's light appearance.
NSColor* NSColor::alternateSelectedControlColor() {
    return named(QStringLiteral("alternateSelectedControlColor"), colorWithCalibratedRed(0.02, 0.39, 0.88, 1));
}
NSColor* NSColor::selectedMenuItemColor() {
    return named(QStringLiteral("selectedMenuItemColor"), colorWithCalibratedRed(0.09, 0.42, 0.91, 1));
}
NSColor* NSColor::keyboardFocusIndicatorColor() {
    return named(QStringLiteral("keyboardFocusIndicatorColor"), colorWithCalibratedRed(0.23, 0.6, 0.99, 0.5));
}
NSColor* NSColor::selectedControlColor() {
    return named(QStringLiteral("selectedControlColor"), colorWithCalibratedRed(0.7, 0.84, 1.0, 1));
}
NSColor* NSColor::windowBackgroundColor() {
    return named(QStringLiteral("windowBackgroundColor"), colorWithCalibratedWhite(0.93, 1));
}
NSColor* NSColor::controlBackgroundColor() {
    return named(QStringLiteral("controlBackgroundColor"), colorWithCalibratedWhite(1, 1));
}
// Unlike the colours above this one is not named, so its components can be read without converting
// it first.
NSColor* NSColor::clearColor() { return colorWithCalibratedWhite(0, 0); }

NSArray* NSColor::controlAlternatingRowBackgroundColors() {
    // The desktop's own striping: its palette's base and alternate base.
    const QPalette palette = QGuiApplication::palette();
    auto calibrated = [](const QColor& c) { return colorWithCalibratedRed(c.redF(), c.greenF(), c.blueF(), c.alphaF()); };
    // The palette is read on each call, so a changed desktop theme shows in the next array;
    // colours handed out earlier keep their values.
    auto* a = NSArray::make({calibrated(palette.color(QPalette::Active, QPalette::Base)),
                             calibrated(palette.color(QPalette::Active, QPalette::AlternateBase))});
    a->autorelease();
    return a;
}

QString NSColor::colorSpaceName() const { return m_spaceName; }

NSColorSpace* NSColor::colorSpace() const {
    if (!hasComponents())
        refuse("colorSpace");
    return m_space;
}

// Converts by way of plain RGB numbers and returns a new autoreleased colour, even when the colour
// is already in the space asked for. No profile or gamma is applied: sRGB components reach
// calibrated RGB unchanged. Null is returned for a source model without a case below and for a
// target name that is not compared below.
NSColor* NSColor::colorUsingColorSpaceName(const QString& name) const {
    // A named colour has to be handled before the component check, since the values are in the
    // colour behind it.
    if (m_resolved)
        return static_cast<NSColor*>(m_resolved.get())->colorUsingColorSpaceName(name);
    if (!hasComponents())
        return nullptr;
    CGFloat r = 0, g = 0, b = 0, a = 1;
    const auto& v = m_components;
    switch (m_space->colorSpaceModel()) {
    case NSColorSpace::RGB:
        r = v[0], g = v[1], b = v[2], a = v[3];
        break;
    case NSColorSpace::Gray:
        r = g = b = v[0], a = v[1];
        break;
    case NSColorSpace::CMYK: {
        // Each ink takes away from its channel and black scales all three. For (0, 0.5, 1, 0.2)
        // this gives red 1 * 0.8 = 0.8, green 0.5 * 0.8 = 0.4 and blue 0.
        const CGFloat k = v[3];
        r = (1 - v[0]) * (1 - k), g = (1 - v[1]) * (1 - k), b = (1 - v[2]) * (1 - k);
        a = v[4];
        break;
    }
    default: return nullptr;
    }
    if (name == kCalibratedRGB)
        return colorWithCalibratedRed(r, g, b, a);
    // The weights add up to 1, so a grey keeps its value: 0.5 in all three channels gives 0.5,
    // while pure red gives 0.299.
    if (name == kCalibratedWhite)
        return colorWithCalibratedWhite(0.299 * r + 0.587 * g + 0.114 * b, a);
    if (name == kDeviceRGB) {
        const CGFloat c[] = {r, g, b, a};
        return colorWithColorSpace(NSColorSpace::deviceRGBColorSpace(), c, 4);
    }
    if (name == kDeviceWhite) {
        const CGFloat c[] = {0.299 * r + 0.587 * g + 0.114 * b, a};
        return colorWithColorSpace(NSColorSpace::deviceGrayColorSpace(), c, 2);
    }
    if (name == kDeviceCMYK) {
        // Black takes as much as the brightest channel allows. For (0.8, 0.4, 0), k is 0.2 and d
        // is 0.8, giving 0, 0.4 / 0.8 = 0.5 and 0.8 / 0.8 = 1, the inverse of the CMYK case above.
        // For pure black k is 1, and d is set to 1 so that the inks become 0 without a division by
        // zero.
        const CGFloat k = 1 - std::max({r, g, b});
        const CGFloat d = k < 1 ? 1 - k : 1;
        const CGFloat c[] = {(1 - r - k) / d, (1 - g - k) / d, (1 - b - k) / d, k, a};
        return colorWithColorSpace(NSColorSpace::deviceCMYKColorSpace(), c, 5);
    }
    return nullptr;
}

// Callers go on to use the space, components or pattern right after this call, so they depend on
// the raise not returning.
void NSColor::refuse(const char* selector) const {
    NSException::raise(NSInvalidArgumentException,
                       QStringLiteral("*** -%1 not valid for the NSColor %2; need to first convert colorspace.")
                           .arg(QLatin1String(selector), description()));
}

// Accepts RGB spaces of any name and refuses the rest; a grey has to be converted first.
// hasComponents is tested before the model because m_space is null for pattern and named colours.
// Output pointers may be null, which the single component getters below use.
void NSColor::getRed(CGFloat* r, CGFloat* g, CGFloat* b, CGFloat* a) const {
    if (!hasComponents() || m_space->colorSpaceModel() != NSColorSpace::RGB)
        refuse("getRed:green:blue:alpha:");
    if (r) *r = m_components[0];
    if (g) *g = m_components[1];
    if (b) *b = m_components[2];
    if (a) *a = m_components[3];
}

// The local needs no initial value: getRed either writes it or raises.
CGFloat NSColor::redComponent() const { CGFloat v; getRed(&v, nullptr, nullptr, nullptr); return v; }
CGFloat NSColor::greenComponent() const { CGFloat v; getRed(nullptr, &v, nullptr, nullptr); return v; }
CGFloat NSColor::blueComponent() const { CGFloat v; getRed(nullptr, nullptr, &v, nullptr); return v; }
// Works for pattern and named colours too, where the other component getters refuse.
CGFloat NSColor::alphaComponent() const {
    if (m_resolved)
        return static_cast<NSColor*>(m_resolved.get())->alphaComponent();
    return m_components.empty() ? 1.0 : m_components.back();
}

qsizetype NSColor::numberOfComponents() const {
    if (!hasComponents())
        refuse("numberOfComponents");
    return qsizetype(m_components.size());
}

// The caller's array needs room for numberOfComponents() values, alpha included, so 5 for CMYK.
// Nothing here can check its length.
void NSColor::getComponents(CGFloat* out) const {
    if (!hasComponents())
        refuse("getComponents:");
    if (out)
        std::copy(m_components.begin(), m_components.end(), out);
}

NSImage* NSColor::patternImage() const {
    if (!m_pattern)
        refuse("patternImage");
    return static_cast<NSImage*>(m_pattern);
}

CGColorRef NSColor::CGColor() const {
    // Made once, on first use, and kept as long as the colour lives.
    std::call_once(m_cgOnce, [this] {
        // A named colour shares the CGColor of the colour behind it and retains it, so that each
        // destructor releases a reference of its own. Grey is kept as grey; other spaces are
        // converted to calibrated RGB. If that conversion fails, null is what gets cached. Callers
        // receive a borrowed reference.
        if (m_resolved) {
            m_cgColor = CGColorRetain(static_cast<NSColor*>(m_resolved.get())->CGColor());
        } else if (m_pattern) {
            m_cgColor = CGColor::makePattern(static_cast<NSImage*>(m_pattern)->image());
        } else if (m_space && m_space->colorSpaceModel() == NSColorSpace::Gray) {
            m_cgColor = CGColorCreateGenericGray(m_components[0], m_components[1]);
        } else if (NSColor* rgb = colorUsingColorSpaceName(kCalibratedRGB)) {
            const auto& v = rgb->components();
            m_cgColor = CGColorCreateGenericRGB(v[0], v[1], v[2], v[3]);
        }
    });
    return m_cgColor;
}

void NSColor::set() const {
    setFill();
    setStroke();
}

// Without a current graphics context the call does nothing and the CGColor is not created.
// setStroke behaves the same.
void NSColor::setFill() const {
    if (auto* g = NSGraphicsContext::currentContext())
        CGContextSetFillColorWithColor(g->CGContext(), CGColor());
}

void NSColor::setStroke() const {
    if (auto* g = NSGraphicsContext::currentContext())
        CGContextSetStrokeColorWithColor(g->CGContext(), CGColor());
}

// Component colours print the space name and then the values, such as "NSCalibratedWhiteColorSpace
// 0.93 1".
QString NSColor::description() const {
    if (m_resolved)
        return QStringLiteral("%1 %2 %3").arg(kNamed, m_catalogName, m_colorName);
    if (m_pattern)
        return kPattern + QLatin1Char(' ') + m_pattern->description();
    QString out = m_spaceName;
    for (CGFloat v : m_components)
        out += QLatin1Char(' ') + QString::number(v, 'g', 6);
    return out;
}

// Named colours are compared by name, not by the values behind them, and differ from a component
// colour because that one has empty names. Components must match exactly and in the same space, so
// a grey and its RGB conversion are unequal. Patterns match only when they share the same image
// object.
bool NSColor::isEqual(const Object* o) const {
    auto c = dynamic_cast<const NSColor*>(o);
    if (!c)
        return false;
    if (m_resolved || c->m_resolved)
        return c->m_catalogName == m_catalogName && c->m_colorName == m_colorName;
    return c->m_spaceName == m_spaceName && c->m_components == m_components && c->m_pattern == m_pattern;
}

// --- NSFont -------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSFont, Object, "fontWithName:size:", "systemFontOfSize:", "systemFontSize", "fontName",
                   "familyName", "pointSize")

namespace {
// The family the font database has under the name, letter case ignored.
QString knownFamily(const QString& name) {
    // The whole list is searched for the full name before blanks are ignored, so a literal match
    // wins over a blankless one. The result has the database's spelling, or is empty if nothing
    // fits.
    const QStringList families = QFontDatabase::families();
    for (const QString& f : families)
        if (f.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    // Families whose names carry blanks are also known without them, as
    // PostScript names spell them ("DejaVuSans" for "DejaVu Sans").
    for (const QString& f : families)
        if (QString(f).remove(QLatin1Char(' ')).compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return {};
}
} // namespace

QString NSFont::systemFontName() { return QStringLiteral(".AppleSystemUIFont"); }

NSFont* NSFont::systemFontOfSize(CGFloat size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt accepts only positive point sizes, hence the replacement for 0 and below. The font object
    // carries the system font's AppKit name, not the family Qt picked.
    font.setPointSizeF(size > 0 ? size : systemFontSize());
    auto* f = new NSFont(systemFontName(), font);
    f->autorelease();
    return f;
}

NSFont* NSFont::fontWithName(const QString& name, CGFloat size) {
    // The system font's names are caught first, since they need not exist as families in the font
    // database.
    if (name == systemFontName() || name.compare(QLatin1String(".SFNSText"), Qt::CaseInsensitive) == 0)
        return systemFontOfSize(size);
    // The full name is tried before it is split, so a family with a dash in its own name is still
    // found. "DejaVuSans-Bold" has its last dash at 10, which gives the family "DejaVu Sans" and
    // the style "Bold". A leading dash is not split off, as it would leave no family.
    QString family = knownFamily(name);
    QString style;
    if (family.isEmpty()) {
        const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
        if (dash > 0) {
            family = knownFamily(name.left(dash));
            style = name.mid(dash + 1);
        }
    }
    if (family.isEmpty())
        return nullptr;
    // A style the family does not list returns null, so the caller learns of it instead of getting
    // whatever face Qt would substitute.
    if (!style.isEmpty() && !QFontDatabase::styles(family).contains(style, Qt::CaseInsensitive))
        return nullptr;
    QFont font(family);
    if (!style.isEmpty())
        font.setStyleName(style);
    // AppKit gives the user's font size (12 points) for 0.
    font.setPointSizeF(size > 0 ? size : 12.0);
    // The name is kept as it was requested, so isEqual treats "DejaVuSans" and "DejaVu Sans" as
    // different fonts even though both load the same family.
    auto* f = new NSFont(name, font);
    f->autorelease();
    return f;
}

QString NSFont::description() const {
    return QStringLiteral("\"%1 %2pt.\"").arg(m_name).arg(m_font.pointSizeF());
}

bool NSFont::isEqual(const Object* o) const {
    auto f = dynamic_cast<const NSFont*>(o);
    return f && f->m_name == m_name && f->m_font == m_font;
}

// --- NSAttributedString -------------------------------------------------------
MACOS_DEFINE_CLASS(NSAttributedString, Object, "initWithString:attributes:", "string", "length",
                   "attributesAtIndex:effectiveRange:", "attribute:atIndex:effectiveRange:")

NSAttributedString* NSAttributedString::make(const QString& text, const NSDictionary* attributes) {
    auto* s = new NSAttributedString();
    s->m_text = text;
    // One run covers the whole text; an empty text gets none, and its attributes are dropped. The
    // dictionary is copied so that later changes by the caller do not reach the string. Both
    // branches must produce an owned reference for adopt to take over, hence the retain on the
    // empty dictionary.
    if (!text.isEmpty())
        s->m_runs.push_back({text.size(), Strong::adopt(attributes ? static_cast<id>(attributes->copy())
                                                                   : NSDictionary::dictionary()->retain())});
    return s;
}

// Indices count UTF-16 units, as QString does. The index has to lie inside the text, so an empty
// string raises for any index. The dictionary returned is borrowed from its run.
NSDictionary* NSAttributedString::attributesAtIndex(qsizetype index) const {
    if (index < 0 || index >= m_text.size())
        NSException::raise(NSRangeException, QStringLiteral("NSAttributedString attributesAtIndex: %1 out of bounds; length %2")
                                                 .arg(index).arg(m_text.size()));
    // start is where the current run begins. With runs of 3 and 4 units, index 3 fails 3 < 3,
    // start moves to 3, and 3 < 7 selects the second run.
    qsizetype start = 0;
    for (const Run& run : m_runs) {
        if (index < start + run.length)
            return static_cast<NSDictionary*>(run.attributes.get());
        start += run.length;
    }
    // Reached only if the runs cover less than the text. An empty dictionary lets attributeAtIndex
    // do its lookup without a null check.
    return NSDictionary::dictionary();
}

id NSAttributedString::attributeAtIndex(const QString& name, qsizetype index) const {
    return attributesAtIndex(index)->objectForKey(name);
}

// Prints the text of each run followed by its attributes, using the same running start as
// attributesAtIndex.
QString NSAttributedString::description() const {
    QString out;
    qsizetype start = 0;
    for (const Run& run : m_runs) {
        out += m_text.mid(start, run.length) + run.attributes->description();
        start += run.length;
    }
    return out;
}

} // namespace macos
