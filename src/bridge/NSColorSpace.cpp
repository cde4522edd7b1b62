/*
 * Gives access to AppKit's named colour spaces and picks one from a name and component count. The
 * named makers go through one helper that looks the class up, sends the message and retains the
 * result. Instance reads pass through target, which rejects an empty binding before anything is
 * sent.
 */
#include "bridge/NSColorSpace.h"

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/AppKit.h"

namespace {
// Sends a class message to AppKit's NSColorSpace class, looked up by name.
NSColorSpaceRef named(macos::NSColorSpace* (*message)()) {
    // A missing class and a nil answer both come back as nullptr, so callers have a single case to
    // test.
    if (!macos::NSClassFromString(QStringLiteral("NSColorSpace")))
        return nullptr;
    macos::id space = objcGuard([&] { return static_cast<macos::id>(message()); });
    return space ? std::make_shared<NSColorSpace>(space, true) : nullptr;
}

// Raises for a nil Handle, naming the selector that was tried. The pointer returned is borrowed,
// so the binding must outlive its use.
const macos::NSColorSpace* target(const NSColorSpace& s, const char* selector) {
    if (!s.Handle)
        throw fw::NilObjectException(QStringLiteral("NSColorSpace.%1").arg(QLatin1String(selector)));
    return objcGuard([&] { return macos::messageTarget<macos::NSColorSpace>(s.Handle, selector); });
}
} // namespace

NSColorSpaceRef NSColorSpace::genericRGBColorSpace() { return named(&macos::NSColorSpace::genericRGBColorSpace); }
NSColorSpaceRef NSColorSpace::sRGBColorSpace() { return named(&macos::NSColorSpace::sRGBColorSpace); }
NSColorSpaceRef NSColorSpace::genericGrayColorSpace() { return named(&macos::NSColorSpace::genericGrayColorSpace); }
NSColorSpaceRef NSColorSpace::deviceRGBColorSpace() { return named(&macos::NSColorSpace::deviceRGBColorSpace); }
NSColorSpaceRef NSColorSpace::genericCMYKColorSpace() { return named(&macos::NSColorSpace::genericCMYKColorSpace); }
NSColorSpaceRef NSColorSpace::deviceGrayColorSpace() { return named(&macos::NSColorSpace::deviceGrayColorSpace); }
NSColorSpaceRef NSColorSpace::adobeRGB1998ColorSpace() { return named(&macos::NSColorSpace::adobeRGB1998ColorSpace); }
NSColorSpaceRef NSColorSpace::deviceCMYKColorSpace() { return named(&macos::NSColorSpace::deviceCMYKColorSpace); }
NSColorSpaceRef NSColorSpace::genericGamma22GrayColorSpace() {
    return named(&macos::NSColorSpace::genericGamma22GrayColorSpace);
}

NSColorSpaceRef NSColorSpace::createClosestMatch(const QString& name, int32_t count) {
    // QLatin1String compares without building a QString for each candidate name.
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    // A known name settles the choice whatever the count: "NSDeviceRGBColorSpace" with a count of
    // 2 still gives device RGB.
    if (is("NSDeviceCMYKColorSpace"))
        return deviceCMYKColorSpace();
    if (is("NSDeviceWhiteColorSpace"))
        return deviceGrayColorSpace();
    if (is("NSDeviceRGBColorSpace"))
        return deviceRGBColorSpace();
    if (is("NSCalibratedWhiteColorSpace"))
        return genericGrayColorSpace();
    if (is("NSCalibratedRGBColorSpace"))
        return genericRGBColorSpace();
    // Otherwise the count decides: white and alpha, or CMYK and alpha.
    if (count == 2)
        return genericGrayColorSpace();
    if (count == 5)
        return genericCMYKColorSpace();
    // Every other count lands here, including 4 (RGB and alpha) as well as 0 and negative numbers,
    // which NSColor::colorWithString can pass because it checks the count only afterwards.
    return genericRGBColorSpace();
}

NSColorSpace::NSColorSpaceModel NSColorSpace::colorSpaceModel() const {
    const auto* s = target(*this, "colorSpaceModel");
    const int model = objcGuard([&] { return int(s->colorSpaceModel()); });
    // AppKit numbers its unknown model -1 while this enumeration uses 7, so that value is mapped
    // by hand. The rest are cast as they are, so 0 to 6 must keep AppKit's numbering.
    return model == -1 ? NSColorSpaceModel::unknown : NSColorSpaceModel(model);
}

QString NSColorSpace::localizedName() const {
    const auto* s = target(*this, "localizedName");
    return objcGuard([&] { return s->localizedName(); });
}
