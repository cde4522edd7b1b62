#pragma once
// AppKit's colour, image, font and text classes of the stand-in.
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <mutex>
#include <vector>

#include "macos/CoreGraphics.h"
#include "macos/Foundation.h"
#include "macos/ImageData.h"

namespace macos {

class CIColor;

class NSColorSpace : public Object {
    MACOS_CLASS(NSColorSpace)
public:
    // The platform's model numbers; -1 is unknown.
    enum Model { Unknown = -1, Gray = 0, RGB = 1, CMYK = 2, LAB = 3, DeviceN = 4, Indexed = 5, Pattern = 6 };

    static NSColorSpace* genericRGBColorSpace();
    static NSColorSpace* genericGrayColorSpace();
    static NSColorSpace* genericCMYKColorSpace();
    static NSColorSpace* deviceRGBColorSpace();
    static NSColorSpace* deviceGrayColorSpace();
    static NSColorSpace* deviceCMYKColorSpace();
    static NSColorSpace* sRGBColorSpace();
    static NSColorSpace* adobeRGB1998ColorSpace();
    static NSColorSpace* genericGamma22GrayColorSpace();
    // A space of its own (+1), as one read from a colour profile would be.
    static NSColorSpace* make(Model model, const QString& localizedName);

    Model colorSpaceModel() const { return m_model; }
    int numberOfColorComponents() const;
    QString localizedName() const { return m_localizedName; }
    // The colour-space name a colour in this space reports ("NSCalibratedRGBColorSpace", ...).
    QString colorSpaceName() const { return m_colorSpaceName; }

    QString description() const override { return m_localizedName; }

private:
    NSColorSpace(Model model, QString colorSpaceName, QString localizedName)
        : m_model(model), m_colorSpaceName(std::move(colorSpaceName)), m_localizedName(std::move(localizedName)) {}
    Model m_model;
    QString m_colorSpaceName;
    QString m_localizedName;
};

// One representation of a picture: a size in points over pixels of its own.
class NSImageRep : public Object {
    MACOS_CLASS(NSImageRep)
public:
    NSImageRep() = default;
    CGSize size() const { return m_size; }
    void setSize(CGSize size) { m_size = size; }
    virtual qsizetype pixelsWide() const { return 0; }
    virtual qsizetype pixelsHigh() const { return 0; }
    // The pixels as a Core Graphics image, borrowed from the representation;
    // nil when it has none.
    virtual CGImageRef CGImage() const { return nullptr; }
    // Draws the source rectangle (in points, origin at the bottom left of the
    // representation) into the destination rectangle of the current graphics
    // context. Operation 1 copies, 2 draws over (the others draw over too);
    // fraction is the opacity. False when there is no context or no pixels.
    bool drawInRect(CGRect destination, CGRect source, int operation, CGFloat fraction, bool respectFlipped,
                    const Object* hints) const;

protected:
    CGSize m_size;
};

// A representation over fixed pixels, with named properties.
class NSBitmapImageRep : public NSImageRep {
    MACOS_CLASS(NSBitmapImageRep)
public:
    // The file types of representationUsingType:properties:.
    enum FileType { TIFF = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4, JPEG2000 = 5 };

    NSBitmapImageRep() = default; // what alloc gives; initialise it with initWithCGImage
    // The image's pixels at one point per pixel; a nil image gives nil (and
    // this object released), as a failed initialiser does.
    NSBitmapImageRep* initWithCGImage(CGImageRef image);
    // +1, over a copy of the pixels; its size is the image's at its pixel ratio.
    static NSBitmapImageRep* make(const QImage& image);
    // +1, over a picture of a file that is decoded when its pixels are
    // first asked for; its size is the element's points. Until then the
    // pixel size is the one the file declares.
    static NSBitmapImageRep* make(ImageElement element);

    qsizetype pixelsWide() const override;
    qsizetype pixelsHigh() const override;
    // Over a picture of a file, decoded when its pixels are first asked for
    // (or already since); false over pixels given.
    bool decodesOnFirstUse() const { return m_pending.has_value(); }
    // Decodes a file's picture the first time (once, whichever thread asks).
    CGImageRef CGImage() const override;
    const QImage& pixels() const; // at one pixel a pixel; null without any

    // Properties by name; a nil value removes one.
    void setProperty(const QString& name, id value);
    id valueForProperty(const QString& name) const;

    // The encoded file (autoreleased); nil when the type is not one the
    // stand-in writes (PNG, TIFF, BMP, JPEG) or there are no pixels.
    NSData* representationUsingType(int type, const NSDictionary* properties) const;

    QString description() const override;

private:
    mutable Strong m_image;
    // The picture still to decode, and the one decoding of it.
    std::optional<ImageElement> m_pending;
    mutable std::once_flag m_decoded;
    std::vector<std::pair<QString, Strong>> m_properties;
};

// A picture: a size in points and a list of representations.
class NSImage : public Object {
    MACOS_CLASS(NSImage)
public:
    NSImage() = default; // what alloc gives
    // +1, with one bitmap representation of the image at its pixel ratio.
    static NSImage* make(const QImage& image);
    static NSImage* imageWithImage(const QImage& image); // autoreleased
    NSImage* initWithSize(CGSize size);
    // Every image the bytes hold (each element of an ICNS file); nil (and
    // this object released) when they hold none.
    NSImage* initWithData(const NSData* data);
    // The file read as a regular file of at most kMaximumImageFileSize bytes.
    NSImage* initWithContentsOfFile(const QString& path);

    CGSize size() const { return m_size; }
    void setSize(CGSize size) { m_size = size; }
    // NSInvalidArgumentException for nil.
    void addRepresentation(NSImageRep* representation);
    void removeRepresentation(NSImageRep* representation);
    NSArray* representations() const; // autoreleased
    const std::vector<Strong>& representationList() const { return m_reps; }
    // The pixels of the representation that best fits the proposed rectangle
    // (points; nil: the picture's size), borrowed; nil without representations.
    CGImageRef CGImageForProposedRect(const CGRect* proposed, const Object* context, const Object* hints) const;
    // The pixels of the largest representation, at the pixel ratio of its
    // pixels to its points; a null image without any.
    QImage image() const;
    // Template pictures are drawn in the colour of their surroundings (menus).
    bool isTemplate() const { return m_template; }
    void setTemplate(bool flag) { m_template = flag; }
    QString description() const override;

private:
    std::vector<Strong> m_reps;
    CGSize m_size;
    bool m_template = false;
};

class NSColor : public Object {
    MACOS_CLASS(NSColor)
public:
    static NSColor* colorWithCalibratedRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    static NSColor* colorWithCalibratedWhite(CGFloat w, CGFloat a);
    // nullptr when the space is nil or the count doesn't fit the space.
    static NSColor* colorWithColorSpace(NSColorSpace* space, const CGFloat* components, qsizetype count);
    // nullptr for a nil image.
    static NSColor* colorWithPatternImage(NSImage* image);
    static NSColor* colorWithCGColor(CGColorRef color); // nullptr for nil
    static NSColor* colorWithCIColor(CIColor* color);   // nullptr for nil

    // System colours: named colours of the "System" catalog, which take a
    // calibrated RGB form when converted.
    static NSColor* alternateSelectedControlColor();
    static NSColor* selectedMenuItemColor();
    static NSColor* keyboardFocusIndicatorColor();
    static NSColor* selectedControlColor();
    static NSColor* windowBackgroundColor();
    static NSColor* controlBackgroundColor();
    static NSColor* clearColor();
    static NSArray* controlAlternatingRowBackgroundColors();

    QString colorSpaceName() const;
    NSColorSpace* colorSpace() const;
    // nullptr when the colour has no form in that space (a pattern colour).
    NSColor* colorUsingColorSpaceName(const QString& name) const;
    // NSInvalidArgumentException unless the colour is an RGB colour.
    void getRed(CGFloat* r, CGFloat* g, CGFloat* b, CGFloat* a) const;
    CGFloat redComponent() const;
    CGFloat greenComponent() const;
    CGFloat blueComponent() const;
    CGFloat alphaComponent() const;
    // NSInvalidArgumentException for pattern and named colours.
    qsizetype numberOfComponents() const;
    void getComponents(CGFloat* out) const;
    const std::vector<CGFloat>& components() const { return m_components; }
    NSImage* patternImage() const; // NSInvalidArgumentException unless a pattern colour
    QString catalogNameComponent() const { return m_catalogName; }
    QString colorNameComponent() const { return m_colorName; }

    // The colour's Core Graphics form, owned by the colour.
    CGColorRef CGColor() const;

    // Makes the colour the fill (and, for set, the stroke) colour of the
    // current graphics context; nothing when there is none.
    void set() const;
    void setFill() const;
    void setStroke() const;

    QString description() const override;
    bool isEqual(const Object* o) const override;
    id copy() const override { return const_cast<NSColor*>(this)->retain(); }
    ~NSColor() override;

protected:
    NSColor() = default;
    [[noreturn]] void refuse(const char* selector) const;
    static NSColor* named(const QString& name, NSColor* resolved);
    bool hasComponents() const { return m_space && !m_pattern && !m_resolved; }
    QString m_spaceName;
    NSColorSpace* m_space = nullptr; // retained
    std::vector<CGFloat> m_components;
    id m_pattern = nullptr;          // retained image of a pattern colour
    // A named colour: its catalog, name, and the colour it stands for.
    QString m_catalogName;
    QString m_colorName;
    Strong m_resolved;
    mutable std::once_flag m_cgOnce;
    mutable CGColorRef m_cgColor = nullptr;
};

class NSFont : public Object {
    MACOS_CLASS(NSFont)
public:
    // nullptr when no font family has the name. A name may also be a family
    // joined by "-" to a style ("DejaVuSans-Bold") or the system font's name.
    static NSFont* fontWithName(const QString& name, CGFloat size);
    static NSFont* systemFontOfSize(CGFloat size);
    static CGFloat systemFontSize() { return 13.0; }
    static QString systemFontName();

    QString fontName() const { return m_name; }
    QString familyName() const { return m_font.family(); }
    CGFloat pointSize() const { return m_font.pointSizeF(); }
    const QFont& font() const { return m_font; }
    QString description() const override;
    bool isEqual(const Object* o) const override;

private:
    NSFont(QString name, QFont font) : m_name(std::move(name)), m_font(std::move(font)) {}
    QString m_name;
    QFont m_font;
};

extern const QString NSFontAttributeName;           // "NSFont"
extern const QString NSBaselineOffsetAttributeName; // "NSBaselineOffset"

// Text with attributes over ranges of it.
class NSAttributedString : public Object {
    MACOS_CLASS(NSAttributedString)
public:
    NSAttributedString() = default;
    // +1, as alloc and initWithString:attributes: give it; nil attributes are none.
    static NSAttributedString* make(const QString& text, const NSDictionary* attributes);

    const QString& string() const { return m_text; }
    qsizetype length() const { return m_text.size(); }
    // The attributes at a character; NSRangeException outside the text.
    NSDictionary* attributesAtIndex(qsizetype index) const;
    id attributeAtIndex(const QString& name, qsizetype index) const;

    QString description() const override;
    id copy() const override { return const_cast<NSAttributedString*>(this)->retain(); }

protected:
    struct Run {
        qsizetype length;
        Strong attributes; // an NSDictionary
    };
    QString m_text;
    std::vector<Run> m_runs;
};

} // namespace macos
