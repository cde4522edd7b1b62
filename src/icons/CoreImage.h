#pragma once
// The bindings of Core Image: each holds one platform object with one
// reference, and sends every message inside the Objective-C guard.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/CoreGraphics.h"
#include "bridge/Geometry.h"
#include "framework/FileHandle.h"
#include "framework/Values.h"
#include "framework/Variant.h"
#include "macos/Runtime.h"

class QPainter;

// The root of the bindings: one retain on the held object while it holds one.
class NSObjectv2 : public fw::Object {
public:
    explicit NSObjectv2(macos::id ref = nullptr) : mRef(ref) {}
    ~NSObjectv2() override = default;
    macos::id Ref() const { return mRef.get(); }
    // Retains the new object before giving up the old, so setting the object
    // already held keeps it alive.
    void setRef(macos::id ref) { mRef = macos::Strong(ref); }
    QString description() const;

protected:
    macos::Strong mRef;
};

class CIVector : public NSObjectv2 {
public:
    using NSObjectv2::NSObjectv2;
    static std::shared_ptr<CIVector> vectorWithXYZW(float x, float y, float z, float w);
    static std::shared_ptr<CIVector> vectorWithXY(float x, float y);
    static std::shared_ptr<CIVector> vectorWithCGRect(Halyard2014::CGRect rect);
    static std::shared_ptr<CIVector> vectorWithString(const QString& text);
    // Zeros for a binding that holds nothing.
    virtual Halyard2014::CGRect CGRectValue() const;
    float X() const;
    float Y() const;
    float Z() const;
    float W() const;
    int32_t count() const;
    QString stringRepresentation() const;
};

class CIColor : public NSObjectv2 {
public:
    using NSObjectv2::NSObjectv2;
    CIColor(float red, float green, float blue, float alpha);
    static std::shared_ptr<CIColor> withColor(fw::Color c);
    // nullptr for nil or a colour without an RGB form.
    static std::shared_ptr<CIColor> withNSColor(macos::id color);
    static std::shared_ptr<CIColor> colorWithString(const QString& text);
    // Borrowed.
    virtual macos::id NSColorRef() const;
    virtual QString stringRepresentation() const;
};

class NSAffineTransform : public NSObjectv2 {
public:
    using NSObjectv2::NSObjectv2;
    NSAffineTransform(); // the identity
    virtual void translateXByyBy(float x, float y);
    virtual void rotateByDegrees(float angle);
    virtual void scaleBy(float factor);
};

class CIImage : public NSObjectv2 {
public:
    using NSObjectv2::NSObjectv2;
    // nullptr where Core Image gives nil.
    static std::shared_ptr<CIImage> imageWithCGImage(macos::CGImageRef image);
    static std::shared_ptr<CIImage> imageWithCGImage(intptr_t image);
    static std::shared_ptr<CIImage> imageWithNSImage(macos::id image);
    // fw::NilObjectException for a null picture.
    static std::shared_ptr<CIImage> imageWithXojoPicture(const QImage& picture);
    // fw::NilObjectException for no file.
    static std::shared_ptr<CIImage> imageWithFolderItem(const fw::FileRef& file);
    // Always a binding; fw::NilObjectException for no colour.
    static std::shared_ptr<CIImage> imageWithColor(const std::shared_ptr<CIColor>& color);

    // A new picture the caller owns (+1), with this image's one representation.
    virtual macos::id NSImageRef() const;
    virtual macos::id NSImageRepRef() const; // borrowed
    virtual std::shared_ptr<CIImage> imageByApplyingTransform(const RAWCoreGraphics::CGAffineTransform& t) const;
    virtual std::shared_ptr<CIImage> imageByCroppingToRect(Halyard2014::CGRect rect) const;
    virtual std::shared_ptr<CIImage> imageByApplyingOrientation(int32_t orientation);
    // Core Image proposes no adjustment filters here: an empty array.
    virtual macos::id autoAdjustmentFilters() const;
    virtual std::shared_ptr<CIImage> cleanExtent();

    Halyard2014::CGRect extent() const;
    void setExtent(Halyard2014::CGRect rect);
    macos::id properties() const;
};

// Key-value access of an object by text keys.
class TWKVCoding {
public:
    virtual ~TWKVCoding() = default;
    virtual void setValueForKey(const fw::Variant& value, const QString& key) = 0;
    virtual fw::Variant valueForKey(const QString& key) = 0;
    virtual bool hasKey(const QString& key) = 0;
};

class CIFilter : public NSObjectv2, public TWKVCoding {
public:
    using NSObjectv2::NSObjectv2;
    // An empty name makes no filter; an unknown one logs a line.
    CIFilter(const QString& name, const std::shared_ptr<CIImage>& inputImage);
    static std::shared_ptr<CIFilter> filterWithName(const QString& name);

    virtual void setDefaults();
    void setValueForKey(const fw::Variant& value, const QString& key) override;
    fw::Variant valueForKey(const QString& key) override;
    bool hasKey(const QString& key) override { return false; }
    void setInputImage(const std::shared_ptr<CIImage>& image);
    virtual std::shared_ptr<CIImage> outputImage();
    QString name() const;

    // Hooks of a subclass: true (or a value) when it dealt with the call.
    virtual bool onSetValueForKey(const fw::Variant& value, const QString& key) { return false; }
    virtual fw::Variant onValueForKey(const QString& key) { return {}; }
    virtual bool onSetDefaults() { return false; }

    static int32_t gaussianBlurOptions;

    static std::shared_ptr<CIImage> colorClamp(const std::shared_ptr<CIImage>& image);
    static std::shared_ptr<CIImage> affineClamp(const std::shared_ptr<CIImage>& image);
    static std::shared_ptr<CIImage> gaussianBlur(const std::shared_ptr<CIImage>& image, float radius);
    static std::shared_ptr<CIImage> invert(const std::shared_ptr<CIImage>& image);
    static std::shared_ptr<CIImage> discBlur(const std::shared_ptr<CIImage>& image, float radius);
    static std::shared_ptr<CIImage> gamma(const std::shared_ptr<CIImage>& image, float power);
    static std::shared_ptr<CIImage> exposureAdjust(const std::shared_ptr<CIImage>& image, float ev);
    static std::shared_ptr<CIImage> vibrance(const std::shared_ptr<CIImage>& image, float amount);
    static std::shared_ptr<CIImage> levels(const std::shared_ptr<CIImage>& image, float first, float second,
                                           float third);
    static std::shared_ptr<CIImage> blend(const std::shared_ptr<CIImage>& image,
                                          const std::shared_ptr<CIImage>& background, float amount);
    // nullopt for a nil array.
    static std::optional<std::vector<std::shared_ptr<CIFilter>>> filterArrayFromNSArray(macos::id array);
    static QByteArray serializedXMPFromFilters(const std::optional<std::vector<std::shared_ptr<CIFilter>>>& filters,
                                               Halyard2014::CGRect extent);
    static QByteArray serializedXMPFromNSArray(macos::id array, Halyard2014::CGRect extent);
};

class CIImageAccumulator : public NSObjectv2 {
public:
    using NSObjectv2::NSObjectv2;
    // Never nullptr; holds nil when Core Image refuses.
    static std::shared_ptr<CIImageAccumulator> imageAccumulatorWithExtentformat(Halyard2014::CGRect extent,
                                                                                int32_t format);
    // fw::NilObjectException for no image.
    virtual void setImage(const std::shared_ptr<CIImage>& image);
    virtual void clear();
    virtual std::shared_ptr<CIImage> image() const;
    virtual int32_t format() const;
    // The image rendered over its extent, rounded to whole numbers; nullptr
    // for no image or an extent without width.
    static std::shared_ptr<CIImage> lockImage(const std::shared_ptr<CIImage>& image);
};

class CiContext : public NSObjectv2 {
public:
    using NSObjectv2::NSObjectv2;
    // fw::NilObjectException for no graphics.
    CiContext(QPainter* graphics, bool softwareRenderer);
    // fw::NilObjectException for no image.
    virtual void drawImage(const std::shared_ptr<CIImage>& image, Halyard2014::CGRect destination,
                           Halyard2014::CGRect source);
};
