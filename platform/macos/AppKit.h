#pragma once
// AppKit's colour classes of the stand-in.
#include <QString>
#include <vector>

#include "macos/Foundation.h"

namespace macos {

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

    Model colorSpaceModel() const { return m_model; }
    int numberOfColorComponents() const;
    QString localizedName() const { return m_localizedName; }
    // The colour-space name a colour in this space reports ("NSCalibratedRGBColorSpace", ...).
    QString colorSpaceName() const { return m_colorSpaceName; }

    QString description() const override { return m_localizedName; }

private:
    NSColorSpace(Model model, QString colorSpaceName, QString localizedName)
        : m_model(model), m_colorSpaceName(std::move(colorSpaceName)), m_localizedName(std::move(localizedName)) {}
    static NSColorSpace* shared(Model model, const QString& name, const QString& localized);
    Model m_model;
    QString m_colorSpaceName;
    QString m_localizedName;
};

class NSColor : public Object {
    MACOS_CLASS(NSColor)
public:
    static NSColor* colorWithCalibratedRed(double r, double g, double b, double a);
    static NSColor* colorWithCalibratedWhite(double w, double a);
    // nullptr when the count doesn't fit the space.
    static NSColor* colorWithColorSpace(NSColorSpace* space, const double* components, qsizetype count);

    QString colorSpaceName() const { return m_spaceName; }
    NSColorSpace* colorSpace() const { return m_space; }
    // nullptr when the colour has no form in that space (a pattern colour).
    NSColor* colorUsingColorSpaceName(const QString& name) const;
    // NSInvalidArgumentException unless the colour is an RGB colour.
    void getRed(double* r, double* g, double* b, double* a) const;
    double redComponent() const;
    double greenComponent() const;
    double blueComponent() const;
    double alphaComponent() const;
    qsizetype numberOfComponents() const;
    void getComponents(double* out) const;
    const std::vector<double>& components() const { return m_components; }

    // Makes the colour the fill and stroke colour of the current graphics context.
    void set() const;
    void setFill() const;

    QString description() const override;
    bool isEqual(const Object* o) const override;
    id copy() const override { return const_cast<NSColor*>(this)->retain(); }
    ~NSColor() override;

protected:
    NSColor() = default;
    [[noreturn]] void refuse(const char* selector) const;
    QString m_spaceName;
    NSColorSpace* m_space = nullptr; // retained
    std::vector<double> m_components;
    id m_pattern = nullptr;          // retained image of a pattern colour
};

} // namespace macos
