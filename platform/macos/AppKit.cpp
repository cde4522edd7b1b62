#include "macos/AppKit.h"

#include <algorithm>

namespace macos {

// --- NSColorSpace -------------------------------------------------------------
MACOS_DEFINE_CLASS(NSColorSpace, Object, "colorSpaceModel", "localizedName", "numberOfColorComponents",
                   "genericRGBColorSpace", "sRGBColorSpace", "genericGrayColorSpace", "deviceRGBColorSpace",
                   "genericCMYKColorSpace", "deviceGrayColorSpace", "adobeRGB1998ColorSpace",
                   "deviceCMYKColorSpace", "genericGamma22GrayColorSpace")

// Named spaces are shared for the process, as AppKit's are.
NSColorSpace* NSColorSpace::shared(Model model, const QString& name, const QString& localized) {
    return new NSColorSpace(model, name, localized);
}

#define NAMED_SPACE(fn, model, name, localized)                                          \
    NSColorSpace* NSColorSpace::fn() {                                                    \
        static NSColorSpace* s = shared(model, QStringLiteral(name), QStringLiteral(localized)); \
        return s;                                                                         \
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

int NSColorSpace::numberOfColorComponents() const {
    switch (m_model) {
    case Gray: return 1;
    case RGB: return 3;
    case CMYK: return 4;
    case LAB: return 3;
    default: return 0;
    }
}

// --- NSColor ------------------------------------------------------------------
MACOS_DEFINE_CLASS(NSColor, Object, "colorSpaceName", "colorSpace", "colorUsingColorSpaceName:",
                   "getRed:green:blue:alpha:", "redComponent", "greenComponent", "blueComponent",
                   "alphaComponent", "numberOfComponents", "getComponents:", "set", "setFill",
                   "colorWithCalibratedRed:green:blue:alpha:", "colorWithCalibratedWhite:alpha:",
                   "colorWithColorSpace:components:count:")

NSColor::~NSColor() {
    if (m_space)
        m_space->release();
    if (m_pattern)
        m_pattern->release();
}

namespace {
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
} // namespace

NSColor* NSColor::colorWithCalibratedRed(double r, double g, double b, double a) {
    auto* c = new NSColor();
    c->m_spaceName = QStringLiteral("NSCalibratedRGBColorSpace");
    c->m_space = static_cast<NSColorSpace*>(NSColorSpace::genericRGBColorSpace()->retain());
    c->m_components = {clamp01(r), clamp01(g), clamp01(b), clamp01(a)};
    c->autorelease();
    return c;
}

NSColor* NSColor::colorWithCalibratedWhite(double w, double a) {
    auto* c = new NSColor();
    c->m_spaceName = QStringLiteral("NSCalibratedWhiteColorSpace");
    c->m_space = static_cast<NSColorSpace*>(NSColorSpace::genericGrayColorSpace()->retain());
    c->m_components = {clamp01(w), clamp01(a)};
    c->autorelease();
    return c;
}

NSColor* NSColor::colorWithColorSpace(NSColorSpace* space, const double* components, qsizetype count) {
    if (!space || !components || count != space->numberOfColorComponents() + 1)
        return nullptr;
    auto* c = new NSColor();
    c->m_spaceName = space->colorSpaceName();
    c->m_space = static_cast<NSColorSpace*>(space->retain());
    c->m_components.assign(components, components + count);
    for (double& v : c->m_components)
        v = clamp01(v);
    c->autorelease();
    return c;
}

NSColor* NSColor::colorUsingColorSpaceName(const QString& name) const {
    if (m_pattern || !m_space)
        return nullptr;
    double r = 0, g = 0, b = 0, a = 1;
    switch (m_space->colorSpaceModel()) {
    case NSColorSpace::RGB:
        r = m_components[0], g = m_components[1], b = m_components[2], a = m_components[3];
        break;
    case NSColorSpace::Gray:
        r = g = b = m_components[0], a = m_components[1];
        break;
    case NSColorSpace::CMYK: {
        const double k = m_components[3];
        r = (1 - m_components[0]) * (1 - k), g = (1 - m_components[1]) * (1 - k), b = (1 - m_components[2]) * (1 - k);
        a = m_components[4];
        break;
    }
    default: return nullptr;
    }
    if (name == QLatin1String("NSCalibratedRGBColorSpace"))
        return colorWithCalibratedRed(r, g, b, a);
    if (name == QLatin1String("NSCalibratedWhiteColorSpace"))
        return colorWithCalibratedWhite(0.299 * r + 0.587 * g + 0.114 * b, a);
    if (name == QLatin1String("NSDeviceRGBColorSpace")) {
        const double c[] = {r, g, b, a};
        return colorWithColorSpace(NSColorSpace::deviceRGBColorSpace(), c, 4);
    }
    return nullptr;
}

void NSColor::refuse(const char* selector) const {
    NSException::raise(NSInvalidArgumentException,
                       QStringLiteral("*** -%1 not valid for the NSColor %2; need to first convert colorspace.")
                           .arg(QLatin1String(selector), description()));
}

void NSColor::getRed(double* r, double* g, double* b, double* a) const {
    if (!m_space || m_pattern || m_space->colorSpaceModel() != NSColorSpace::RGB)
        refuse("getRed:green:blue:alpha:");
    if (r) *r = m_components[0];
    if (g) *g = m_components[1];
    if (b) *b = m_components[2];
    if (a) *a = m_components[3];
}

double NSColor::redComponent() const { double v; getRed(&v, nullptr, nullptr, nullptr); return v; }
double NSColor::greenComponent() const { double v; getRed(nullptr, &v, nullptr, nullptr); return v; }
double NSColor::blueComponent() const { double v; getRed(nullptr, nullptr, &v, nullptr); return v; }
double NSColor::alphaComponent() const { return m_components.empty() ? 1.0 : m_components.back(); }

qsizetype NSColor::numberOfComponents() const {
    if (m_pattern || !m_space)
        refuse("numberOfComponents");
    return qsizetype(m_components.size());
}

void NSColor::getComponents(double* out) const {
    if (m_pattern || !m_space)
        refuse("getComponents:");
    std::copy(m_components.begin(), m_components.end(), out);
}

void NSColor::set() const { setFill(); }
void NSColor::setFill() const {}

QString NSColor::description() const {
    QString out = m_spaceName;
    for (double v : m_components)
        out += QLatin1Char(' ') + QString::number(v, 'g', 6);
    return out;
}

bool NSColor::isEqual(const Object* o) const {
    auto c = dynamic_cast<const NSColor*>(o);
    return c && c->m_spaceName == m_spaceName && c->m_components == m_components && c->m_pattern == m_pattern;
}

} // namespace macos
