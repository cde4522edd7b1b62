/*
 * Binds AppKit's NSColor: static makers ask AppKit for a colour object and wrap it, while instance
 * operations check the Handle and then message that object inside objcGuard. Makers look the class
 * up by name first, so without AppKit they end up with no colour object. NSCalibratedRGBColorSpace
 * is the common ground: RBColor reads its bytes there, and the Core Image and component makers can
 * convert their result to it. The text that stringValue writes is taken apart by colorWithString,
 * which hands each form to the maker that suits it.
 */
#include "bridge/NSColor.h"

#include <QStringList>
#include <charconv>
#include <cmath>
#include <limits>

#include "bridge/NSArray.h"
#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "macos/AppKit.h"
#include "macos/CoreImage.h"

namespace {

const QString kCalibratedRGB = QStringLiteral("NSCalibratedRGBColorSpace");

bool appKitHasColorClass() { return macos::NSClassFromString(QStringLiteral("NSColor")) != nullptr; }

// Passing true makes the binding take a reference of its own, since the makers here receive
// objects they do not own. A nil color still gives a binding, with a nil Handle; wrapOrNil gives
// nullptr instead.
NSColorRef wrap(macos::id color) { return std::make_shared<NSColor>(color, true); }
NSColorRef wrapOrNil(macos::id color) { return color ? wrap(color) : nullptr; }

// A system colour from the class message of AppKit's NSColor class.
macos::id systemColor(macos::NSColor* (*message)()) {
    // Checked before message() runs, because the function it points to sends to the NSColor class
    // itself.
    if (!appKitHasColorClass())
        return nullptr;
    return objcGuard([&] { return static_cast<macos::id>(message()); });
}

// A component read as a single-precision real and scaled to 0..255. The
// tolerance keeps a value that single precision stored a hair off a whole
// step on that step, so colour values survive a round trip through AppKit.
int toByte(double scaled) { return int(scaled + 1e-4); }

// [[noreturn]] lets colorWithString end on a call to this without a return statement after it.
[[noreturn]] void formatError(const QString& text, const char* words) {
    throw fw::UnsupportedFormatException(QLatin1Char('"') + text + QStringLiteral("\" ") + QLatin1String(words));
}

// A decimal number, or 0 for a field that holds none.
double decimal(const QString& field) {
    bool ok = false;
    const double v = field.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// The shortest text that reads back as the same single-precision number.
QString floatText(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// Converts through colorUsingColorSpaceName when asked to. A null color passes straight through,
// and the result is also nullptr when AppKit cannot express the colour in calibrated RGB.
NSColorRef calibrated(const NSColorRef& color, bool calibrate) {
    if (!calibrate || !color)
        return color;
    return color->colorUsingColorSpaceName(kCalibratedRGB);
}

} // namespace

// --- System colours -------------------------------------------------------------
NSColorRef NSColor::alternateSelectedControlColor() {
    return wrapOrNil(systemColor(&macos::NSColor::alternateSelectedControlColor));
}
NSColorRef NSColor::selectedMenuItemColor() { return wrapOrNil(systemColor(&macos::NSColor::selectedMenuItemColor)); }
NSColorRef NSColor::keyboardFocusIndicatorColor() {
    return wrapOrNil(systemColor(&macos::NSColor::keyboardFocusIndicatorColor));
}
NSColorRef NSColor::selectedControlColor() { return wrapOrNil(systemColor(&macos::NSColor::selectedControlColor)); }
NSColorRef NSColor::clearColor() { return wrap(systemColor(&macos::NSColor::clearColor)); }
NSColorRef NSColor::windowBackgroundColor() { return wrap(systemColor(&macos::NSColor::windowBackgroundColor)); }
NSColorRef NSColor::controlBackgroundColor() { return wrap(systemColor(&macos::NSColor::controlBackgroundColor)); }

std::optional<std::vector<NSColorRef>> NSColor::alternatingRowBackgroundColors() {
    if (!appKitHasColorClass())
        return std::nullopt;
    macos::id colors = objcGuard([] { return static_cast<macos::id>(macos::NSColor::controlAlternatingRowBackgroundColors()); });
    if (!colors)
        return std::nullopt;
    // This binding holds the array for the length of the loop, and wrap gives each entry a
    // reference of its own, so the returned colours outlive the array.
    const ::NSArray array(colors, true);
    std::vector<NSColorRef> out;
    const int64_t n = array.count();
    for (int64_t i = 0; i < n; ++i)
        out.push_back(wrap(array.objectAtIndex(i)));
    return out;
}

// --- Makers ---------------------------------------------------------------------
NSColorRef NSColor::colorWithCalibratedRedGreenBlueAlpha(float red, float green, float blue, float alpha) {
    if (!appKitHasColorClass())
        return nullptr;
    return wrapOrNil(objcGuard([&] { return static_cast<macos::id>(macos::NSColor::colorWithCalibratedRed(red, green, blue, alpha)); }));
}

NSColorRef NSColor::colorWithCalibratedWhite(float white, float alpha) {
    if (!appKitHasColorClass())
        return nullptr;
    return wrapOrNil(objcGuard([&] { return static_cast<macos::id>(macos::NSColor::colorWithCalibratedWhite(white, alpha)); }));
}

NSColorRef NSColor::colorWithRBColor(fw::Color c) {
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, each divided by 255 to reach
    // the 0 to 1 range.
    const double red = double((c.value >> 16) & 255) / 255.0;
    const double green = double((c.value >> 8) & 255) / 255.0;
    const double blue = double(c.value & 255) / 255.0;
    // The top byte holds transparency, the reverse of AppKit's alpha: 0 gives alpha 1 (opaque),
    // 255 gives 0, and 51 gives 204 / 255 = 0.8. RBColor turns it back the same way.
    const double alpha = double(255 - ((c.value >> 24) & 255)) / 255.0;
    return colorWithCalibratedRedGreenBlueAlpha(float(red), float(green), float(blue), float(alpha));
}

NSColorRef NSColor::colorWithPatternImage(macos::id image) {
    return wrap(objcGuard([&]() -> macos::id {
        if (!appKitHasColorClass())
            return nullptr;
        auto* i = image ? macos::messageTarget<macos::NSImage>(image, "colorWithPatternImage:") : nullptr;
        return macos::NSColor::colorWithPatternImage(i);
    }));
}

NSColorRef NSColor::colorWithCGColorRef(macos::CGColorRef color) {
    return wrap(objcGuard([&]() -> macos::id {
        return appKitHasColorClass() ? macos::NSColor::colorWithCGColor(color) : nullptr;
    }));
}

NSColorRef NSColor::colorWithCIColorRef(macos::id ciColor, bool calibrate) {
    macos::id color = objcGuard([&]() -> macos::id {
        // A nil ciColor ends as nullptr through wrapOrNil, not as a binding with a nil Handle as
        // in the two makers above. colorWithString relies on this when Core Image cannot read its
        // text.
        if (!appKitHasColorClass() || !ciColor)
            return nullptr;
        return macos::NSColor::colorWithCIColor(macos::messageTarget<macos::CIColor>(ciColor, "colorWithCIColor:"));
    });
    return calibrated(wrapOrNil(color), calibrate);
}

NSColorRef NSColor::colorWithComponents(const NSColorSpaceRef& space, const macos::CGFloat* components,
                                        int32_t count, bool calibrate) {
    if (!space)
        throw fw::NilObjectException(QStringLiteral("NSColor.colorWithComponents colour space = nil"));
    if (!components)
        throw fw::NilObjectException(QStringLiteral("NSColor.colorWithComponents components = nil"));
    macos::id color = objcGuard([&]() -> macos::id {
        if (!appKitHasColorClass())
            return nullptr;
        auto* s = space->Handle ? macos::messageTarget<macos::NSColorSpace>(space->Handle, "colorWithColorSpace:components:count:")
                                : nullptr;
        // AppKit reads count values from components, so the caller must supply at least that many.
        return macos::NSColor::colorWithColorSpace(s, components, count);
    });
    // Tested before wrap, which would otherwise hide the failure in a binding with a nil Handle.
    if (!color)
        throw fw::UnsupportedFormatException(QStringLiteral("Unspported Color Data, unable to create the color object."));
    return calibrated(wrap(color), calibrate);
}

NSColorRef NSColor::colorWithComponentValues(const NSColorSpaceRef& space, const std::vector<float>& values,
                                             bool calibrate) {
    if (!space)
        throw fw::NilObjectException(QStringLiteral("NSColor.colorWithComponentValues colour space = nil"));
    std::vector<macos::CGFloat> buffer(values.begin(), values.end());
    // An empty vector's data() may be null, which colorWithComponents would report as a nil
    // argument. Pointing at this value instead lets a count of 0 reach AppKit, which then decides.
    static const macos::CGFloat none = 0;
    return colorWithComponents(space, buffer.empty() ? &none : buffer.data(), int32_t(buffer.size()), calibrate);
}

NSColorRef NSColor::colorWithString(const QString& text) {
    if (text.startsWith(QLatin1String("&h"), Qt::CaseInsensitive)) {
        fw::Color value;
        if (!fw::Color::fromText(text, value))
            formatError(text, "not a recognized format color string format.");
        return colorWithRBColor(value);
    }
    // The brace form has to be tried before the four-field form at the end:
    // "{NSCalibratedWhiteColorSpace 2 0.5 1}" also splits into four pieces at its spaces.
    const bool prefixed = text.startsWith(QLatin1String("NSColor{"), Qt::CaseInsensitive);
    if ((prefixed || text.startsWith(QLatin1Char('{'))) && text.endsWith(QLatin1Char('}'))) {
        // The prefix "NSColor{" is 8 characters long and a bare "{" is 1. The extra 1 taken off
        // the length below drops the closing brace.
        const qsizetype start = prefixed ? 8 : 1;
        QString inner = text.mid(start, text.size() - start - 1);
        // Two spaces between fields count as one separator. Otherwise split would give an empty
        // field between them, and decimal() would read it as a component of 0.
        inner.replace(QLatin1String("  "), QLatin1String(" "));
        const QStringList fields = inner.split(QLatin1Char(' '));
        // Guards fields[1] below: a name, a count and at least one component must be there.
        if (fields.size() < 3)
            formatError(text, "doesn't contain enough data.");
        // Truncated toward zero and kept within range, so a huge count is
        // simply more than the fields hold.
        const double countValue = std::trunc(decimal(fields[1]));
        const int64_t count = countValue > 1e9 ? int64_t(1e9) : countValue < -1e9 ? int64_t(-1e9) : int64_t(countValue);
        // Chosen before the count is checked, so when the platform gives no space the result is
        // nullptr even if the count is bad.
        const NSColorSpaceRef space = NSColorSpace::createClosestMatch(fields[0], int32_t(count));
        if (!space)
            return nullptr;
        // The name and the count take the first two fields. "NSColor{NSCalibratedRGBColorSpace 4 1
        // 0 0 1}" has 6 fields, just enough for a count of 4; a count of 5 would need 7 and
        // raises. Fields beyond the count are ignored.
        if (count < 1 || fields.size() < count + 2)
            formatError(text, "doesn't contain enough components.");
        std::vector<float> values;
        values.reserve(size_t(count));
        for (int64_t i = 2; i < count + 2; ++i)
            values.push_back(float(decimal(fields[qsizetype(i)])));
        // The result is converted to calibrated RGB, so a colour read from grey or CMYK text does
        // not stay in the space the text names.
        return colorWithComponentValues(space, values, true);
    }
    // Four fields are taken as Core Image's own text, such as "1 0 0 1". If Core Image makes
    // nothing of them, the result is nullptr and no exception is raised here.
    if (text.split(QLatin1Char(' ')).size() == 4) {
        macos::id ci = objcGuard([&]() -> macos::id {
            return macos::NSClassFromString(QStringLiteral("CIColor")) ? macos::CIColor::colorWithString(text) : nullptr;
        });
        return colorWithCIColorRef(ci, true);
    }
    formatError(text, "not a recognized format color string format.");
}

// --- Instance operations ------------------------------------------------------------
const macos::NSColor* NSColor::target(const char* selector) const {
    // The one nil check behind the instance operations. The exception names the selector, so the
    // message tells which operation was tried. The pointer returned is borrowed from Handle and
    // holds no reference.
    if (!Handle)
        throw fw::NilObjectException(QStringLiteral("NSColor.%1").arg(QLatin1String(selector)));
    return objcGuard([&] { return macos::messageTarget<macos::NSColor>(Handle, selector); });
}

fw::Color NSColor::RBColor() const {
    const auto* c = target("getRed:green:blue:alpha:");
    // AppKit raises when red, green and blue are asked of a colour outside an RGB space, so other
    // colours are converted first and read by a second call on the result. A colour that cannot be
    // converted, such as a pattern, gives the value 0, which is opaque black.
    if (colorSpaceName() != kCalibratedRGB) {
        const NSColorRef rgb = colorUsingColorSpaceName(kCalibratedRGB);
        return rgb ? rgb->RBColor() : fw::Color{0};
    }
    macos::CGFloat r = 0, g = 0, b = 0, a = 0;
    objcGuard([&] { c->getRed(&r, &g, &b, &a); });
    // AppKit hands the components out as single-precision reals.
    auto channel = [](macos::CGFloat v) { return toByte(double(float(v)) * 255.0); };
    // The tolerance in toByte matters most for alpha. A transparency of 51 was stored as 0.8,
    // which single precision holds as about 0.800000012; 255 - 204.000003 is 50.999997, which
    // would truncate to 50 but gives 51 with the tolerance.
    return fw::Color::rgba(channel(r), channel(g), channel(b), toByte(255.0 - double(float(a)) * 255.0));
}

NSColorRef NSColor::colorUsingColorSpaceName(const QString& name) const {
    const auto* c = target("colorUsingColorSpaceName:");
    return wrapOrNil(objcGuard([&] { return static_cast<macos::id>(c->colorUsingColorSpaceName(name)); }));
}

QString NSColor::stringValue(NSColorStringRepresentation representation) const {
    switch (representation) {
    case NSColorStringRepresentation::colorValue:
        return RBColor().text();
    case NSColorStringRepresentation::coreImage: {
        macos::id ci = CIColorRef();
        QString out;
        objcGuard([&] {
            if (auto* c = macos::messageTarget<macos::CIColor>(ci, "stringRepresentation"))
                out = c->stringRepresentation();
        });
        // CIColorRef handed over an owned reference, so it is released here, after the text has
        // been copied into out.
        if (ci)
            ci->release();
        return out;
    }
    case NSColorStringRepresentation::components: {
        const QString space = colorSpaceName();
        const std::vector<float> values = getComponents();
        // Opaque calibrated red gives "NSColor{NSCalibratedRGBColorSpace 4 1 0 0 1}"; the count
        // includes alpha.
        QString out = QStringLiteral("NSColor{") + space + QLatin1Char(' ') + QString::number(values.size());
        for (float v : values)
            out += QLatin1Char(' ') + floatText(v);
        return out + QLatin1Char('}');
    }
    }
    // Reached only by a number cast to the enumeration that matches none of its values.
    return {};
}

int32_t NSColor::numberOfComponents() const {
    const auto* c = target("numberOfComponents");
    return objcGuard([&] { return int32_t(c->numberOfComponents()); });
}

std::vector<float> NSColor::getComponents() const {
    const auto* c = target("getComponents:");
    return objcGuard([&] {
        const qsizetype n = c->numberOfComponents();
        // AppKit writes as many values as numberOfComponents reports, without being told the
        // buffer's size, so the buffer must be sized first. A negative count is clamped because it
        // would become huge as size_t.
        std::vector<macos::CGFloat> buffer(size_t(std::max<qsizetype>(n, 0)));
        c->getComponents(buffer.data());
        return std::vector<float>(buffer.begin(), buffer.end());
    });
}

macos::CGColorRef NSColor::CGColorRef() const {
    const auto* c = target("CGColor");
    return objcGuard([&] { return c->CGColor(); });
}

macos::id NSColor::CIColorRef() const {
    const auto* c = target("initWithColor:");
    return objcGuard([&]() -> macos::id {
        macos::id allocated = NSObject::alloc(QStringLiteral("CIColor"));
        auto* ci = macos::messageTarget<macos::CIColor>(allocated, "initWithColor:");
        // The object comes from alloc and init, so its reference passes to the caller unwrapped.
        return ci ? ci->initWithColor(c) : nullptr;
    });
}

void NSColor::set() const {
    const auto* c = target("set");
    objcGuard([&] { c->set(); });
}

void NSColor::setFill() const {
    const auto* c = target("setFill");
    objcGuard([&] { c->setFill(); });
}

// Unlike RBColor, this and the green and blue readers do not convert: the colour must already be
// in an RGB space, or AppKit raises.
float NSColor::red() const {
    const auto* c = target("redComponent");
    return objcGuard([&] { return float(c->redComponent()); });
}
float NSColor::green() const {
    const auto* c = target("greenComponent");
    return objcGuard([&] { return float(c->greenComponent()); });
}
float NSColor::blue() const {
    const auto* c = target("blueComponent");
    return objcGuard([&] { return float(c->blueComponent()); });
}
float NSColor::alpha() const {
    const auto* c = target("alphaComponent");
    return objcGuard([&] { return float(c->alphaComponent()); });
}

QString NSColor::colorSpaceName() const {
    const auto* c = target("colorSpaceName");
    return objcGuard([&] { return c->colorSpaceName(); });
}

float NSColor::luminance() const {
    // The weights add up to 1, so white gives 1. Red 1, green 0.5 and blue 0 give 0.299 + 0.2935 =
    // 0.5925. It reads the components directly and so needs an RGB colour too.
    return float(0.299 * double(red()) + 0.587 * double(green()) + 0.114 * double(blue()));
}
