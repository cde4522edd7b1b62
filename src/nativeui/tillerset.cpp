#include "nativeui/tillerset.h"
#include "nativeui/Dotwell.h"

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
const macos::Class* graphicsContextClass() { return macos::NSClassFromString(QStringLiteral("NSGraphicsContext")); }

bool classResponds(const macos::Class* cls, const char* selector) {
    return cls && cls->instancesRespondToSelector(macos::sel_registerName(selector));
}
} // namespace

macos::id NSGContextWithGraphics(QPainter* graphics, bool /*flipped*/) {
    if (!graphics)
        throw fw::NilObjectException(QStringLiteral("tillerset.NSGContextWithGraphics graphics = nil"));
    macos::CGContextRef cg = RAWCoreGraphics::CGContextRef(graphics);
    const macos::Class* cls = graphicsContextClass();
    return objcGuard([&]() -> macos::id {
        if (classResponds(cls, "graphicsContextWithCGContext:flipped:"))
            return macos::NSGraphicsContext::graphicsContextWithCGContext(cg, false);
        if (classResponds(cls, "graphicsContextWithGraphicsPort:flipped:"))
            return macos::NSGraphicsContext::graphicsContextWithGraphicsPort(cg, false);
        return nullptr;
    });
}

bool NSGContextSetCurrent(macos::id context) {
    objcGuard([&] {
        auto* g = macos::messageTarget<macos::NSGraphicsContext>(context, "setCurrentContext:");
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
        const macos::Strong attributes = macos::Strong::adopt(macos::NSMutableDictionary::make());
        auto* dict = static_cast<macos::NSMutableDictionary*>(attributes.get());
        dict->setObject(font, macos::NSFontAttributeName);
        if (baselineOffset != 0)
            dict->setObject(macos::NSNumber::numberWithDouble(baselineOffset), macos::NSBaselineOffsetAttributeName);
        return macos::NSAttributedString::make(text, dict);
    });
}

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
    return macos::toQString(*static_cast<macos::NSString* const*>(address));
}

void registerNativeServices() {
    NativeServices& ns = NativeServices::shared();
    ns.NSGContextWithGraphics = &NSGContextWithGraphics;
    ns.NSGContextSetCurrent = &NSGContextSetCurrent;
    ns.NSGContextRestoreGraphicsState = &NSGContextRestoreGraphicsState;
    Dotwell::registerServices();
}

} // namespace tillerset
