/*
 * Bridges Qt drawing and text to Cocoa objects: a painter's Core Graphics context is wrapped in an
 * NSGraphicsContext, and fonts, attributed strings, views, RTF data and exported framework
 * constants are made or looked up on request. The graphics calls work on one shared stack of saved
 * states, where making a context current pushes and the restore call pops, so a caller restores
 * exactly when the set call returned true. Row painting follows that path from start to end.
 * Constant look-ups go through one symbol finder, and the readers above it differ in how they
 * interpret the address. A registration step at the end passes some of these functions to the
 * bridge as plain function pointers.
 */
#include "nativeui/tillerset.h"
#include "nativeui/Dotwell.h"
#include "nativeui/RichText.h"
#include "nativeui/StyledTextArea.h"

#include <QPainter>
#include <QTextEdit>
#include <cstdlib>

#include "bridge/Geometry.h"
#include "bridge/Halyard2015.h"
#include "macos/Window.h"

#include "bridge/CoreGraphics.h"
#include "bridge/NativeServices.h"
#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/CoreFoundation.h"
#include "macos/Graphics.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"

namespace tillerset {

namespace {
// Null when the runtime knows no such class; respondsToSelector then answers false, so callers
// fall through to their other branch.
const macos::Class* graphicsContextClass() { return macos::NSClassFromString(QStringLiteral("NSGraphicsContext")); }
} // namespace

// The cast turns away nil and any object that is not a Core Graphics context alike. Of the two
// factory calls the CGContext one is preferred, the graphics port one is the fallback, and with
// neither the result is nil.
macos::id NSGContextWithCGContext(macos::id cgContext, bool flipped) {
    auto* cg = dynamic_cast<macos::CGContext*>(cgContext);
    if (!cg)
        return nullptr;
    const macos::Class* cls = graphicsContextClass();
    return objcGuard([&]() -> macos::id {
        if (respondsToSelector(cls, QStringLiteral("graphicsContextWithCGContext:flipped:")))
            return macos::NSGraphicsContext::graphicsContextWithCGContext(cg, flipped);
        if (respondsToSelector(cls, QStringLiteral("graphicsContextWithGraphicsPort:flipped:")))
            return macos::NSGraphicsContext::graphicsContextWithGraphicsPort(cg, flipped);
        return nullptr;
    });
}

macos::id NSGContextWithGraphics(QPainter* graphics, bool flipped) {
    if (!graphics)
        throw fw::NilObjectException(QStringLiteral("tillerset.NSGContextWithGraphics graphics = nil"));
    return NSGContextWithCGContext(RAWCoreGraphics::CGContextRef(graphics), flipped);
}

macos::id NSGContextCurrent() {
    return objcGuard([] { return static_cast<macos::id>(macos::NSGraphicsContext::currentContext()); });
}

void NSGContextSaveState() {
    objcGuard([] { macos::NSGraphicsContext::saveGraphicsState(); });
}

macos::id NSGContextGetCGContext(macos::id context) {
    auto* g = dynamic_cast<macos::NSGraphicsContext*>(context);
    if (!g)
        return nullptr;
    // The same selector test as in NSGContextWithCGContext, so a context is read back through the
    // accessor that matches the way it was made.
    return objcGuard([&]() -> macos::id {
        if (respondsToSelector(graphicsContextClass(), QStringLiteral("graphicsContextWithCGContext:flipped:")))
            return g->CGContext();
        return static_cast<macos::id>(g->graphicsPort());
    });
}

void NSGContextSetPatternPhase(macos::id context, double x, double y) {
    auto* g = dynamic_cast<macos::NSGraphicsContext*>(context);
    if (!g)
        return;
    const Halyard2015::NSPoint p = Halyard2015::NSMakePoint(x, y);
    objcGuard([&] { g->setPatternPhase(macos::CGPoint{p.x, p.y}); });
}

bool NSGContextSetCurrent(QPainter* graphics) {
    if (!graphics)
        throw fw::NilObjectException(QStringLiteral("tillerset.NSGContextSetCurrent graphics = nil"));
    macos::CGContextRef cg = RAWCoreGraphics::CGContextRef(graphics);
    // Compared by pointer. When the painter's context is already the current one nothing is
    // pushed, and the false result tells the caller not to restore; a restore here would pop a
    // state that belongs to an outer caller.
    if (cg && NSGContextGetCGContext(NSGContextCurrent()) == cg)
        return false;
    macos::id context = NSGContextWithGraphics(graphics, false);
    if (!context) {
        fw::systemLog(QStringLiteral("tillerset.NSGContextSetCurrent context = nil!"));
        return false;
    }
    // Picks the overload for a Cocoa context, which saves the state and returns true.
    return NSGContextSetCurrent(context);
}

// Gets the colour through Cocoa rather than from the palette: a context over a small picture is
// made current, filled with the system colour, and the picture is then drawn into the cell. The
// picture is shared by all calls, so they must not overlap.
void paintRowBackground(QWidget* list, QPainter& graphics, const QRect& cell, int row) {
    if (!list)
        throw fw::NilObjectException(QStringLiteral("tillerset.paintRowBackground list = nil"));
    // One small picture serves every list: refilled, then stretched over the cell.
    static QImage* pixel = new QImage(10, 10, QImage::Format_ARGB32_Premultiplied);
    // Clears the colour left by the previous call before the new one is laid on top.
    pixel->fill(Qt::transparent);
    {
        // This painter lives only inside the block, so it has finished with the picture before
        // drawImage reads it.
        QPainter p(pixel);
        macos::NSArray* colours = macos::NSColor::controlAlternatingRowBackgroundColors();
        // The absolute value keeps the index at 0 or 1 for negative rows too: row -3 gives 3 % 2 =
        // 1, whereas -3 % 2 would be -1.
        auto* colour = dynamic_cast<macos::NSColor*>(objcGuard([&] { return colours->objectAtIndex(std::abs(row) % 2); }));
        const bool saved = NSGContextSetCurrent(&p);
        if (colour)
            colour->set();
        // Fills the current Cocoa context with the colour set last, so both the context and the
        // colour have to be in place by now.
        macos::NSRectFill(macos::NSMakeRect(0, 0, pixel->width(), pixel->height()));
        if (saved)
            NSGContextRestoreGraphicsState();
    }
    // The caller's hint is remembered and put back below. Without smoothing, stretching the evenly
    // coloured picture gives a flat fill.
    const bool smooth = graphics.testRenderHint(QPainter::SmoothPixmapTransform);
    graphics.setRenderHint(QPainter::SmoothPixmapTransform, false);
    graphics.drawImage(QRectF(cell), *pixel, QRectF(0, 0, pixel->width(), pixel->height()));
    graphics.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

bool NSGContextSetCurrent(macos::id context) {
    objcGuard([&] {
        auto* g = macos::messageTarget<macos::NSGraphicsContext>(context, "setCurrentContext:");
        // Saving comes before the switch, so that the matching restore brings back the previous
        // context; the other way round, the new context would be the one saved.
        macos::NSGraphicsContext::saveGraphicsState();
        macos::NSGraphicsContext::setCurrentContext(g);
    });
    return true;
}

void NSGContextRestoreGraphicsState() {
    objcGuard([] { macos::NSGraphicsContext::restoreGraphicsState(); });
}

macos::id NSFontWithName(const QString& name, double size) {
    return objcGuard([&]() -> macos::id {
        const double points = size == 0 ? macos::NSFont::systemFontSize() : size;
        return macos::NSFont::fontWithName(name, float(points));
    });
}

macos::id NSAttributedStringRef(const QString& text, macos::id font, double baselineOffset) {
    if (!font) {
        fw::systemLog(QStringLiteral("tillerset.NSAttributedStringRef inNSFont = nil"));
        return nullptr;
    }
    return objcGuard([&]() -> macos::id {
        // The dictionary is needed only while the string is made; the adopted reference releases
        // it on return, and the string is what the caller owns.
        const macos::Strong attributes = macos::Strong::adopt(macos::NSMutableDictionary::make());
        auto* dict = static_cast<macos::NSMutableDictionary*>(attributes.get());
        dict->setObject(font, macos::NSFontAttributeName);
        if (baselineOffset != 0)
            dict->setObject(macos::NSNumber::numberWithDouble(baselineOffset), macos::NSBaselineOffsetAttributeName);
        return macos::NSAttributedString::make(text, dict);
    });
}

// Builds the framework's path, for instance /System/Library/Frameworks/Cocoa.framework for
// "Cocoa", and asks its bundle for the symbol. A missing symbol gives nullptr without a log line
// from here; the readers of constants log that themselves.
void* constantPointer(const QString& symbolName, const QString& frameworkName) {
    const QString path = QStringLiteral("/System/Library/Frameworks/") + frameworkName + QStringLiteral(".framework");
    macos::id url = objcGuard([&] { return static_cast<macos::id>(macos::NSURL::fileURLWithPath(macos::platformPath(path))); });
    macos::CFBundleRef bundle = macos::CFBundleCreate(macos::kCFAllocatorDefault, dynamic_cast<macos::NSURL*>(url));
    if (!bundle) {
        fw::systemLog(QStringLiteral("tillerset.constantPointer unable to get the constant value as we couldn't load the bundle."));
        return nullptr;
    }
    const macos::Strong name = macos::Strong::adopt(macos::NSString::make(symbolName));
    void* address = macos::CFBundleGetDataPointerForName(bundle, static_cast<macos::NSString*>(name.get()));
    // Balances CFBundleCreate; the early return above has no bundle to release.
    macos::CFRelease(bundle);
    return address;
}

QString NSStringConstant(const QString& symbolName) {
    // The umbrella framework re-exports AppKit's and Foundation's symbols.
    void* address = constantPointer(symbolName, QStringLiteral("Cocoa"));
    if (!address) {
        fw::systemLog(QStringLiteral("tillerset.NSStringConstant unable to get the constant value for \"%1\".").arg(symbolName));
        return {};
    }
    // The symbol is a variable holding a string pointer, so the address is followed once to reach
    // the NSString.
    return macos::toQString(*static_cast<macos::NSString* const*>(address));
}

bool respondsToSelector(macos::id object, const QString& selectorName) {
    return Halyard2015::respondsToSelector(object, selectorName);
}

bool respondsToSelector(const macos::Class* cls, const QString& selectorName) {
    return cls && cls->instancesRespondToSelector(macos::NSSelectorFromString(selectorName));
}

double CGFloatConstant(const QString& symbolName) {
    void* address = constantPointer(symbolName, QStringLiteral("Cocoa"));
    if (!address) {
        fw::systemLog(QStringLiteral("tillerset.CGFloatConstant unable to get the constant value for \"%1\".").arg(symbolName));
        return 0;
    }
    // Here the address leads straight to the number, with no pointer in between as there is for
    // strings.
    return double(*static_cast<const macos::CGFloat*>(address));
}

macos::id initWithFrame(const QString& className, double x, double y, double width, double height) {
    const macos::Class* cls = macos::NSClassFromString(className);
    // Only NSView itself gets past this test; the name of a subclass gives nil as well.
    if (!cls || !cls->isSubclassOf(macos::NSView::classObject()) || cls != macos::NSView::classObject())
        return nullptr; // no class of that name, or one this platform can't make
    const Halyard2015::NSRect frame = Halyard2015::NSMakeRect(x, y, width, height);
    return objcGuard([&] {
        return static_cast<macos::id>(macos::NSView::makeWithFrame(
            macos::NSMakeRect(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height)));
    });
}

double NSFontSystemFontSize() { return macos::NSFont::systemFontSize(); }

QString NSFontSystemFontName(const QString& weightName, bool monospacedDigits) {
    (void)weightName;
    (void)monospacedDigits;
    // This platform's system font has no weighted forms: the regular one for every weight.
    return objcGuard([] {
        macos::NSFont* font = macos::NSFont::systemFontOfSize(macos::NSFont::systemFontSize());
        return font ? font->fontName() : QString();
    });
}

macos::id documentView(QTextEdit* area) {
    if (!area)
        throw fw::NilObjectException(QStringLiteral("tillerset.documentView area = nil"));
    return macos::NSView::viewFor(area->viewport());
}

void setInspectorBar(QTextEdit* area, bool on) {
    if (!area)
        throw fw::NilObjectException(QStringLiteral("tillerset.inspectorBar area = nil"));
    // The property is the record inspectorBar reads back, so it is set for every kind of area,
    // before a StyledTextArea is told to change its bar.
    area->setProperty("tillersetInspectorBar", on);
    if (auto* styled = dynamic_cast<StyledTextArea*>(area))
        styled->setInspectorBarShown(on);
}

bool inspectorBar(const QTextEdit* area) { return area && area->property("tillersetInspectorBar").toBool(); }

macos::id RTFData(QTextEdit* area) {
    if (!area)
        throw fw::NilObjectException(QStringLiteral("tillerset.RTFData area = nil"));
    auto* data = macos::NSData::make(rtfFromDocument(*area->document()));
    // Hands the new object's reference to the autorelease pool: a caller that keeps the data
    // beyond the pool must retain it.
    data->autorelease();
    return data;
}

qsizetype textLength(const QTextEdit* area) {
    if (!area)
        throw fw::NilObjectException(QStringLiteral("tillerset.textLength area = nil"));
    // Builds the whole plain text just to count it, so the cost grows with the document. A letter
    // followed by one character outside the Basic Multilingual Plane counts as 3.
    return area->toPlainText().size();
}

void registerNativeServices() {
    NativeServices& ns = NativeServices::shared();
    ns.NSGContextWithGraphics = &NSGContextWithGraphics;
    // The name is overloaded; the cast selects the version taking a Cocoa context, not the one
    // taking a painter.
    ns.NSGContextSetCurrent = static_cast<bool (*)(macos::id)>(&NSGContextSetCurrent);
    ns.NSGContextRestoreGraphicsState = &NSGContextRestoreGraphicsState;
    ns.NSFontWithName = &NSFontWithName;
    ns.NSAttributedStringRef = &NSAttributedStringRef;
    ns.NSStringConstant = &NSStringConstant;
    Dotwell::registerServices();
}

} // namespace tillerset
