#pragma once
// What the bridge needs of the native interface layer, which lies above it:
// the layer registers these at start-up (tillerset), and the bridge calls
// them only when they are there.
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "framework/FileHandle.h"
#include "macos/Runtime.h"

class QPainter;

// A picture's renderings of exact pixel sizes, keyed "WxH".
struct DWRenderings {
    std::map<QString, QImage> byKey;
    // The one asked for last: a list asks for the same size row after row.
    int lastWidth = 0, lastHeight = 0;
    const QImage* last = nullptr;
    void clear() {
        byKey.clear();
        last = nullptr;
    }
};

// One representation of a picture: pixels at hand, or a picture of a file
// that is decoded the first time its pixels are asked for, once for every
// copy and from any thread. Its size is known before that (the file's
// header declares it): an icon family is opened whole, but most of its
// elements are never drawn.
class DWRepresentation {
public:
    DWRepresentation() = default;
    // Implicit: a picture's representations are its pixels.
    DWRepresentation(QImage pixels) : m_pixels(std::move(pixels)) {}
    // Pixels of that size at that ratio, made by decode when they are first
    // asked for. decode gives a null image for bytes that turn out to be
    // damaged; pixels of another size count as damaged too.
    static DWRepresentation deferred(QSize size, qreal ratio, std::function<QImage()> decode);

    // The declared size, also of a picture found damaged.
    QSize size() const;
    int width() const { return size().width(); }
    int height() const { return size().height(); }
    qreal devicePixelRatio() const;
    // The ratio belongs to the pixels: a picture still to decode is decoded first.
    void setDevicePixelRatio(qreal ratio);
    // Without pixels: none given, or decoded and found damaged. A picture
    // still to decode is taken to have them.
    bool isNull() const;
    // The pixels are at hand: given, or decoded (also when found damaged).
    bool isDecoded() const;
    // The pixels, decoded now when they are still to come; a null image
    // when they are damaged.
    const QImage& image() const;
    operator QImage() const { return image(); }
    // Names the pixels without decoding them: the same for every copy, and
    // another one after the pixels change.
    qint64 cacheKey() const;

private:
    struct Deferred;
    QImage m_pixels;
    std::shared_ptr<Deferred> m_deferred;
};

// A picture with representations at several sizes, in the order its file
// gives them.
struct DWPicture {
    std::vector<DWRepresentation> representations;
    // Drawn in the tint of the control that shows it rather than in its own colours.
    bool isTemplate = false;
    // The size in points; empty: the first representation's size at its pixel ratio.
    QSizeF pointSize;
    // The name the picture was found under ("" for none).
    QString name;
    // 1: drawn through renderings of the exact device pixel size, kept in
    // the cache below (keys "WxH"); any other value draws the
    // representations directly. Set it through Dotwell::setDrawingMode,
    // which empties the cache.
    int drawingMode = 0;
    // Shared by copies: a copy of a list row's picture reuses its renderings.
    std::shared_ptr<DWRenderings> renderings;
    // The colour that paints with the picture as a pattern, made on first request.
    mutable macos::Strong patternColour;
    // A picture is valid while it has a representation with pixels (or
    // still to decode).
    bool isValid() const {
        for (const DWRepresentation& r : representations)
            if (!r.isNull())
                return true;
        return false;
    }
    // The pixel size of each representation, in the picture's order; those
    // found damaged are left out.
    std::vector<QSize> availableSizes() const {
        std::vector<QSize> sizes;
        for (const DWRepresentation& r : representations)
            if (!r.isNull())
                sizes.push_back(r.size());
        return sizes;
    }
    // Decodes every representation still to decode and leaves out those
    // found damaged: for a reader that needs every one of them.
    void decodeEvery();
};

struct NativeServices {
    // A Cocoa graphics context (autoreleased) drawing into the painter's device.
    std::function<macos::id(QPainter* graphics, bool flipped)> NSGContextWithGraphics;
    // Saves the graphics state, then makes the context current; true.
    std::function<bool(macos::id context)> NSGContextSetCurrent;
    // Pops the state saved last.
    std::function<void()> NSGContextRestoreGraphicsState;

    // The font of that name; size 0 is the system font size. nil when no
    // font has the name.
    std::function<macos::id(const QString& name, double size)> NSFontWithName;
    // A new attributed string (owned by the caller) of the text in the font,
    // raised by the offset when it is not 0; nil, with the layer's log line,
    // for a nil font.
    std::function<macos::id(const QString& text, macos::id font, double baselineOffset)> NSAttributedStringRef;
    // The text of an exported NSString constant of the Cocoa frameworks;
    // empty, with the layer's log line, when there is none.
    std::function<QString(const QString& symbolName)> NSStringConstant;

    // The picture read from an image file; nullopt when it can't be read as one.
    std::function<std::optional<DWPicture>(const fw::FileRef& item)> DotwellOpen;
    // The item's icon as the workspace gives it; nullopt for no item.
    std::function<std::optional<DWPicture>(const fw::FileRef& item)> DotwellIconForFile;
    static NativeServices& shared();
    // The services nothing has filled, by name.
    QStringList unfilled() const;
    bool available() const { return NSGContextWithGraphics && NSGContextSetCurrent && NSGContextRestoreGraphicsState; }
};
