#pragma once
// The system's binding of the platform's NSColor.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/NSColorSpace.h"
#include "bridge/NSObject.h"
#include "framework/Values.h"
#include "macos/CoreGraphics.h"

namespace macos {
class NSColor;
}

// The binding of an AppKit colour: system colours, colours made from colour
// values, components, patterns, Core Graphics and Core Image colours, and a
// text form that reads back through colorWithString.
class NSColor : public NSObject {
public:
    using NSObject::NSObject;

    enum class NSColorStringRepresentation : int32_t {
        colorValue = 0, // "&h" and the colour value in hexadecimal
        coreImage = 1,  // Core Image's "r g b a"
        components = 2, // "NSColor{<space name> <count> <components...>}"
    };

    // System colours: nullptr when AppKit gives none.
    static std::shared_ptr<NSColor> alternateSelectedControlColor();
    static std::shared_ptr<NSColor> selectedMenuItemColor();
    static std::shared_ptr<NSColor> keyboardFocusIndicatorColor();
    static std::shared_ptr<NSColor> selectedControlColor();
    // These give a colour with a nil Handle when AppKit gives none.
    static std::shared_ptr<NSColor> clearColor();
    static std::shared_ptr<NSColor> windowBackgroundColor();
    static std::shared_ptr<NSColor> controlBackgroundColor();
    static std::optional<std::vector<std::shared_ptr<NSColor>>> alternatingRowBackgroundColors();

    // Components 0 to 1, alpha 1 opaque; nullptr when AppKit makes no colour.
    static std::shared_ptr<NSColor> colorWithCalibratedRedGreenBlueAlpha(float red, float green, float blue, float alpha);
    static std::shared_ptr<NSColor> colorWithCalibratedWhite(float white, float alpha);
    static std::shared_ptr<NSColor> colorWithRBColor(fw::Color color);
    // Always a binding; its Handle is nil when AppKit gives no colour. The
    // caller keeps its reference to what it passes.
    static std::shared_ptr<NSColor> colorWithPatternImage(macos::id image);
    static std::shared_ptr<NSColor> colorWithCGColorRef(macos::CGColorRef color);
    static std::shared_ptr<NSColor> colorWithCIColorRef(macos::id ciColor, bool calibrate);
    // fw::NilObjectException for a nil space; fw::UnsupportedFormatException
    // when AppKit makes no colour of the values.
    static std::shared_ptr<NSColor> colorWithComponentValues(const std::shared_ptr<NSColorSpace>& space,
                                                             const std::vector<float>& values, bool calibrate);
    static std::shared_ptr<NSColor> colorWithComponents(const std::shared_ptr<NSColorSpace>& space,
                                                        const macos::CGFloat* components, int32_t count,
                                                        bool calibrate);
    // Reads any text that stringValue writes; fw::UnsupportedFormatException
    // for malformed text.
    static std::shared_ptr<NSColor> colorWithString(const QString& text);

    // Every instance operation raises fw::NilObjectException on a colour
    // whose Handle is nil.
    virtual fw::Color RBColor() const;
    virtual std::shared_ptr<NSColor> colorUsingColorSpaceName(const QString& name) const;
    virtual QString stringValue(NSColorStringRepresentation representation) const;
    virtual int32_t numberOfComponents() const;
    virtual std::vector<float> getComponents() const;
    // Belongs to the colour: valid while this binding lives.
    virtual macos::CGColorRef CGColorRef() const;
    // A Core Image colour the caller owns and releases; nil when the colour
    // has no RGB form.
    virtual macos::id CIColorRef() const;
    virtual void set() const;
    virtual void setFill() const;

    float red() const;
    float green() const;
    float blue() const;
    float alpha() const;
    QString colorSpaceName() const;
    // Luma of BT.601; alpha is not used.
    float luminance() const;

private:
    const macos::NSColor* target(const char* selector) const;
};

using NSColorRef = std::shared_ptr<NSColor>;
