#pragma once
// The system's binding of the platform's NSColorSpace and its colour models.
#include <QString>
#include <cstdint>
#include <memory>

#include "bridge/NSObject.h"

// The binding of an AppKit colour space.
class NSColorSpace : public NSObject {
public:
    using NSObject::NSObject;

    enum class NSColorSpaceModel : int32_t {
        gray = 0,
        RGB = 1,
        CMYK = 2,
        LAB = 3,
        deviceN = 4,
        indexed = 5,
        pattern = 6,
        unknown = 7,
    };

    // The platform's named spaces; nullptr when it gives none.
    static std::shared_ptr<NSColorSpace> genericRGBColorSpace();
    static std::shared_ptr<NSColorSpace> sRGBColorSpace();
    static std::shared_ptr<NSColorSpace> genericGrayColorSpace();
    static std::shared_ptr<NSColorSpace> deviceRGBColorSpace();
    static std::shared_ptr<NSColorSpace> genericCMYKColorSpace();
    static std::shared_ptr<NSColorSpace> deviceGrayColorSpace();
    static std::shared_ptr<NSColorSpace> adobeRGB1998ColorSpace();
    static std::shared_ptr<NSColorSpace> deviceCMYKColorSpace();
    static std::shared_ptr<NSColorSpace> genericGamma22GrayColorSpace();

    // The space for a colour-space name (letter case ignored) and a component
    // count (alpha included); the name wins over the count.
    static std::shared_ptr<NSColorSpace> createClosestMatch(const QString& name, int32_t count);

    // fw::NilObjectException on an empty binding.
    NSColorSpaceModel colorSpaceModel() const;
    QString localizedName() const;
};

using NSColorSpaceRef = std::shared_ptr<NSColorSpace>;
