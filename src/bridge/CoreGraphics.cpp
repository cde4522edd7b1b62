/*
 * Wraps a few Core Graphics calls so that callers can use the framework's painter, colour and
 * number types, and finds constants exported by system frameworks. The drawing functions convert
 * their arguments and pass them on, keeping no state. constantPointer goes from a framework name
 * to a path, a URL, a loaded bundle and at last a symbol address.
 */
#include "bridge/CoreGraphics.h"

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/CoreFoundation.h"
#include "macos/NSURL.h"
#include "macos/PlatformRoot.h"

namespace RAWCoreGraphics {

macos::CGContextRef CGContextRef(QPainter* graphics) {
    if (!graphics)
        throw fw::NilObjectException(QStringLiteral("RAWCoreGraphics.CGContextRef graphics = nil"));
    return macos::CGContextForPainter(graphics);
}

macos::CGColorRef CGColorCreate(fw::Color c) {
    // The masks take one byte each: 0x00FF8000 gives red 1.0, green 128/255 (about 0.502) and blue
    // 0.
    const double red = double((c.value >> 16) & 255) / 255.0;
    const double green = double((c.value >> 8) & 255) / 255.0;
    const double blue = double(c.value & 255) / 255.0;
    // The top byte counts transparency, the reverse of alpha: 0 becomes 1.0 (opaque) and 255
    // becomes 0.0 (invisible).
    const double alpha = 1.0 - double((c.value >> 24) & 255) / 255.0;
    return macos::CGColorCreateGenericRGB(float(red), float(green), float(blue), float(alpha));
}

CGAffineTransform CGAffineTransformMake(double a, double b, double c, double d, double tx, double ty) {
    return CGAffineTransform{float(a), float(b), float(c), float(d), float(tx), float(ty)};
}

CGAffineTransform CGAffineTransformIdentity() { return CGAffineTransformMake(1, 0, 0, 1, 0, 0); }

// The macos:: prefix matters here and below, since the wrapper has the same name as the call it
// makes.
void CGContextSaveGState(macos::CGContextRef context) { macos::CGContextSaveGState(context); }
void CGContextRestoreGState(macos::CGContextRef context) { macos::CGContextRestoreGState(context); }

} // namespace RAWCoreGraphics

namespace halyard2017 {

void* constantPointer(const QString& symbolName, const QString& frameworkName) {
    const QString path = QStringLiteral("/System/Library/Frameworks/") + frameworkName + QStringLiteral(".framework");
    macos::id url = objcGuard([&] { return static_cast<macos::id>(macos::NSURL::fileURLWithPath(macos::platformPath(path))); });
    // The bundle is kept: the framework stays loaded and its constants valid.
    macos::CFBundleRef bundle = macos::CFBundleCreate(macos::kCFAllocatorDefault, dynamic_cast<macos::NSURL*>(url));
    if (!bundle) {
        fw::systemLog(QStringLiteral(
            "halyard2017.constantPointer unable to get the constant value as we couldn't load the bundle."));
        return nullptr;
    }
    // Owned by this scope only; the name is needed no longer than the look-up.
    const macos::Strong name = macos::Strong::adopt(macos::NSString::make(symbolName));
    // This is the address of the exported variable, not its value: for a string constant the
    // caller reads through the pointer once to get the string object.
    return macos::CFBundleGetDataPointerForName(bundle, static_cast<macos::NSString*>(name.get()));
}

} // namespace halyard2017
