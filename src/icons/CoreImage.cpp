/*
 * Wraps Core Image and a few AppKit objects in shared C++ bindings that hold a native object in
 * Ref(). Calls narrow Ref() to the class they need, convert floats and rectangles at the border,
 * and wrap the native answer in a new binding. Images are recipes: a filter takes its name, then
 * its defaults, then its inputs, and outputImage hands back an image whose pixels are worked out
 * only when a context or an accumulator draws it. A binding can exist around a null object, so a
 * binding that isn't null doesn't prove that Core Image made something. The protected hooks of
 * CIFilter are asked before the native filter, which lets a subclass answer in its place.
 */
#include "icons/CoreImage.h"

#include <QPainter>
#include <cmath>

#include "bridge/ObjCGuard.h"
#include "framework/Exceptions.h"
#include "framework/FileHandle.h"
#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/CoreImageFilters.h"
#include "macos/NSURL.h"

namespace {

template <class T>
T* as(macos::id o) {
    // The cast yields null both for a null object and for one of another class, so callers test
    // one pointer for both cases. The pointer is borrowed: the binding it came from must stay
    // alive while it is used.
    return dynamic_cast<T*>(o);
}

Halyard2014::CGRect toBinding(const macos::CGRect& r) {
    // The platform's doubles narrow to float here, so whole numbers are exact only up to 16777216;
    // 16777217 comes back as 16777216.
    return Halyard2014::CGRectMake(float(r.origin.x), float(r.origin.y), float(r.size.width), float(r.size.height));
}
macos::CGRect toPlatform(const Halyard2014::CGRect& r) { return macos::CGRectMake(r.x, r.y, r.width, r.height); }

// The rectangle as Core Image's extents are read: the infinite one stays so.
Halyard2014::CGRect extentOf(const macos::CIImage* image) {
    if (!image)
        return {};
    const macos::CGRect e = image->extent();
    // The infinite case is picked out before narrowing and given real infinities, which survive
    // later arithmetic: cleanExtent rounds them to themselves and so leaves such an image
    // uncropped.
    if (macos::CGRectIsInfinite(e))
        return Halyard2014::CGRectMake(-INFINITY, -INFINITY, INFINITY, INFINITY);
    return toBinding(e);
}

// For makers whose failure the caller should see as a null pointer. The factories that call
// make_shared directly return a binding even when the native object is null, and there the caller
// has to look at Ref().
template <class T>
std::shared_ptr<T> bindingOrNull(macos::id o) {
    return o ? std::make_shared<T>(o) : nullptr;
}

} // namespace

// --- NSObjectv2, values ------------------------------------------------------------
QString NSObjectv2::description() const {
    return objcGuard([&] { return Ref() ? Ref()->description() : QString(); });
}

// The parts go through in order and the answer is wrapped without a check, so a failed creation
// shows only as a null Ref().
std::shared_ptr<CIVector> CIVector::vectorWithXYZW(float x, float y, float z, float w) {
    return std::make_shared<CIVector>(objcGuard([&] { return macos::CIVector::vectorWithX(x, y, z, w); }));
}
std::shared_ptr<CIVector> CIVector::vectorWithXY(float x, float y) {
    return std::make_shared<CIVector>(objcGuard([&] { return macos::CIVector::vectorWithX(x, y); }));
}
std::shared_ptr<CIVector> CIVector::vectorWithCGRect(Halyard2014::CGRect rect) {
    return std::make_shared<CIVector>(objcGuard([&] { return macos::CIVector::vectorWithCGRect(toPlatform(rect)); }));
}
std::shared_ptr<CIVector> CIVector::vectorWithString(const QString& text) {
    return std::make_shared<CIVector>(objcGuard([&] { return macos::CIVector::vectorWithString(text); }));
}
// Without a native vector the answer is an empty rectangle at the origin, which can't be told from
// a stored one; check Ref() where that matters. The same holds for the zeros of X, Y, Z, W and
// count.
Halyard2014::CGRect CIVector::CGRectValue() const {
    auto* v = as<macos::CIVector>(Ref());
    return v ? toBinding(v->CGRectValue()) : Halyard2014::CGRect{};
}
float CIVector::X() const { return as<macos::CIVector>(Ref()) ? float(as<macos::CIVector>(Ref())->X()) : 0; }
float CIVector::Y() const { return as<macos::CIVector>(Ref()) ? float(as<macos::CIVector>(Ref())->Y()) : 0; }
float CIVector::Z() const { return as<macos::CIVector>(Ref()) ? float(as<macos::CIVector>(Ref())->Z()) : 0; }
float CIVector::W() const { return as<macos::CIVector>(Ref()) ? float(as<macos::CIVector>(Ref())->W()) : 0; }
int32_t CIVector::count() const {
    return as<macos::CIVector>(Ref()) ? int32_t(as<macos::CIVector>(Ref())->count()) : 0;
}
QString CIVector::stringRepresentation() const {
    return as<macos::CIVector>(Ref()) ? as<macos::CIVector>(Ref())->stringRepresentation() : QString();
}

CIColor::CIColor(float red, float green, float blue, float alpha)
    : NSObjectv2(objcGuard([&] { return macos::CIColor::colorWithRed(red, green, blue, alpha); })) {}

std::shared_ptr<CIColor> CIColor::withColor(fw::Color c) {
    // The top byte of the colour counts transparency, not opacity, so it is turned round for the
    // alpha. For example 0x80FF0000 gives red 1, green 0, blue 0 and alpha 1 - 128/255, about 0.5,
    // while 0x00FF0000 is fully opaque.
    const double r = ((c.value >> 16) & 0xff) / 255.0, g = ((c.value >> 8) & 0xff) / 255.0,
                 b = (c.value & 0xff) / 255.0, a = 1.0 - ((c.value >> 24) & 0xff) / 255.0;
    return std::make_shared<CIColor>(float(r), float(g), float(b), float(a));
}

// Answers null, not a binding around null, when the object is no NSColor or has no RGB form.
std::shared_ptr<CIColor> CIColor::withNSColor(macos::id color) {
    return objcGuard([&]() -> std::shared_ptr<CIColor> {
        auto* c = as<macos::NSColor>(color);
        if (!c)
            return nullptr;
        const macos::NSColor* rgb = c;
        // Red, green and blue can be read only from a colour in an RGB space. A grey or named
        // colour is converted first, and one that can't be converted ends in a null answer.
        if (c->colorSpaceName().compare(QLatin1String("NSCalibratedRGBColorSpace"), Qt::CaseInsensitive) != 0) {
            rgb = c->colorUsingColorSpaceName(QStringLiteral("NSCalibratedRGBColorSpace"));
            if (!rgb)
                return nullptr;
        }
        macos::CGFloat r, g, b, a;
        rgb->getRed(&r, &g, &b, &a);
        return std::make_shared<CIColor>(float(r), float(g), float(b), float(a));
    });
}

std::shared_ptr<CIColor> CIColor::colorWithString(const QString& text) {
    return std::make_shared<CIColor>(objcGuard([&] { return macos::CIColor::colorWithString(text); }));
}
// Goes back from Core Image to AppKit. The answer is the bare platform object, without a binding
// around it.
macos::id CIColor::NSColorRef() const {
    return objcGuard([&] { return macos::NSColor::colorWithCIColor(as<macos::CIColor>(Ref())); });
}
QString CIColor::stringRepresentation() const {
    return as<macos::CIColor>(Ref()) ? as<macos::CIColor>(Ref())->stringRepresentation() : QString();
}

// Starts as the identity transform, which affineClamp passes on unchanged. The methods below alter
// this same object in place, so their order matters: moving and then turning differs from turning
// and then moving.
NSAffineTransform::NSAffineTransform() : NSObjectv2(objcGuard([] { return macos::NSAffineTransform::transform(); })) {}
void NSAffineTransform::translateXByyBy(float x, float y) {
    if (auto* t = as<macos::NSAffineTransform>(Ref()))
        t->translateXBy(x, y);
}
void NSAffineTransform::rotateByDegrees(float angle) {
    if (auto* t = as<macos::NSAffineTransform>(Ref()))
        t->rotateByDegrees(angle);
}
void NSAffineTransform::scaleBy(float factor) {
    if (auto* t = as<macos::NSAffineTransform>(Ref()))
        t->scaleBy(factor);
}

// --- CIImage ----------------------------------------------------------------------
std::shared_ptr<CIImage> CIImage::imageWithCGImage(macos::CGImageRef image) {
    // No image made means a null pointer here, which the makers built on this one pass on to their
    // callers.
    return bindingOrNull<CIImage>(objcGuard([&] { return macos::CIImage::imageWithCGImage(image); }));
}
std::shared_ptr<CIImage> CIImage::imageWithCGImage(intptr_t image) {
    // The number is taken as the address of a CGImage as it stands. Nothing can check it, so it
    // must come from a live image reference.
    return imageWithCGImage(reinterpret_cast<macos::CGImageRef>(image));
}
std::shared_ptr<CIImage> CIImage::imageWithNSImage(macos::id image) {
    // The three nulls leave size, context and hints to the image itself. The CGImage is borrowed
    // from the NSImage, so unlike the copy in imageWithXojoPicture it isn't released here.
    macos::CGImageRef cg = objcGuard([&]() -> macos::CGImageRef {
        auto* i = as<macos::NSImage>(image);
        return i ? i->CGImageForProposedRect(nullptr, nullptr, nullptr) : nullptr;
    });
    return cg ? imageWithCGImage(cg) : nullptr;
}
std::shared_ptr<CIImage> CIImage::imageWithXojoPicture(const QImage& picture) {
    if (picture.isNull())
        throw fw::NilObjectException(QStringLiteral("CIImage.imageWithXojoPicture"));
    // This CGImage is made here and so is ours to release, which has to wait until the image has
    // been built from it.
    macos::CGImageRef copy = macos::CGImage::make(picture);
    std::shared_ptr<CIImage> image = imageWithCGImage(copy);
    macos::CGImageRelease(copy);
    return image;
}
std::shared_ptr<CIImage> CIImage::imageWithFolderItem(const fw::FileRef& file) {
    // A nil file is a caller's mistake and throws, while a file that Core Image can't read gives a
    // null answer.
    if (!file)
        throw fw::NilObjectException(QStringLiteral("CIImage.imageWithFolderItem"));
    return bindingOrNull<CIImage>(objcGuard([&] {
        return macos::CIImage::imageWithContentsOfURL(macos::NSURL::fileURLWithPath(file->nativePath()));
    }));
}
std::shared_ptr<CIImage> CIImage::imageWithColor(const std::shared_ptr<CIColor>& color) {
    if (!color)
        throw fw::NilObjectException(QStringLiteral("CIImage.imageWithColor"));
    // An image of one colour has no edges: its extent is infinite, so it needs cropping before its
    // size can be used.
    return std::make_shared<CIImage>(
        objcGuard([&] { return macos::CIImage::imageWithColor(as<macos::CIColor>(color->Ref())); }));
}

macos::id CIImage::NSImageRepRef() const {
    return objcGuard([&] { return macos::NSCIImageRep::imageRepWithCIImage(as<macos::CIImage>(Ref())); });
}
macos::id CIImage::NSImageRef() const {
    return objcGuard([&]() -> macos::id {
        auto* rep = as<macos::NSCIImageRep>(NSImageRepRef());
        // The size comes from the representation, because a new NSImage has none of its own.
        // Without a representation the answer is an empty image of zero size rather than null.
        auto* image = (new macos::NSImage())->initWithSize(rep ? rep->size() : macos::CGSize{});
        if (rep)
            image->addRepresentation(rep);
        return image;
    });
}
std::shared_ptr<CIImage> CIImage::imageByApplyingTransform(const RAWCoreGraphics::CGAffineTransform& t) const {
    auto* i = as<macos::CIImage>(Ref());
    // A binding without an image gives another binding without one, so a chain of steps runs
    // through to its end and the caller checks Ref() once there.
    return std::make_shared<CIImage>(
        objcGuard([&] { return i ? i->imageByApplyingTransform(t.a, t.b, t.c, t.d, t.tx, t.ty) : nullptr; }));
}
std::shared_ptr<CIImage> CIImage::imageByCroppingToRect(Halyard2014::CGRect rect) const {
    auto* i = as<macos::CIImage>(Ref());
    return std::make_shared<CIImage>(objcGuard([&] { return i ? i->imageByCroppingToRect(toPlatform(rect)) : nullptr; }));
}
// Takes the orientation numbers 1 to 8 used in photo metadata. 1 means upright, and it and numbers
// outside the range return this same image, which needs the object to be held by a shared_ptr
// already.
std::shared_ptr<CIImage> CIImage::imageByApplyingOrientation(int32_t orientation) {
    auto self = std::static_pointer_cast<CIImage>(shared_from_this());
    if (orientation < 2 || orientation > 8)
        return self;
    // Rotation, then mirroring, as Core Graphics applies them to a transform.
    double a = 1, b = 0, c = 0, d = 1;
    auto rotate = [&](double degrees) {
        // The angle narrows to float, so the cosine at 90 degrees comes out near -0.00000004
        // instead of 0. The turned extent can therefore lie a hair off whole pixels, which
        // cleanExtent puts right.
        const float r = float(Halyard2015::radian(degrees));
        const double co = std::cos(r), si = std::sin(r);
        // All four new values are worked out from the old ones before they are stored; assigning
        // one at a time would mix turned and unturned numbers.
        const double na = a * co + c * si, nb = b * co + d * si, nc = c * co - a * si, nd = d * co - b * si;
        a = na, b = nb, c = nc, d = nd;
    };
    auto scale = [&](double sx, double sy) { a *= sx, b *= sx, c *= sy, d *= sy; };
    if (orientation == 3)
        rotate(180);
    else if (orientation == 5 || orientation == 8)
        rotate(90);
    else if (orientation == 6 || orientation == 7)
        rotate(270);
    // Because scale changes the source axes, a pixel is mirrored first and turned afterwards. For
    // orientation 5 the matrix goes from (0, 1, -1, 0) to (0, -1, -1, 0), so the point (x, y)
    // lands on (-y, -x).
    if (orientation == 2 || orientation == 5 || orientation == 7)
        scale(-1, 1);
    else if (orientation == 4)
        scale(1, -1);
    // No shift is added, so the result may lie at negative coordinates. A 100 by 50 image with
    // orientation 6 ends up 50 wide and 100 high, spanning 0 to 50 across and -100 to 0 upwards;
    // take its place from extent() instead of assuming the origin.
    return imageByApplyingTransform(
        RAWCoreGraphics::CGAffineTransformMake(a, b, c, d, 0, 0));
}
// The answer is the platform's own array; filterArrayFromNSArray turns it into bindings.
macos::id CIImage::autoAdjustmentFilters() const {
    auto* i = as<macos::CIImage>(Ref());
    return objcGuard([&]() -> macos::id { return i ? i->autoAdjustmentFilters() : nullptr; });
}
std::shared_ptr<CIImage> CIImage::cleanExtent() {
    const Halyard2014::CGRect e = extent();
    // Origin and size are rounded separately, with halves going away from zero: x 0.4 and width
    // 99.7 become 0 and 100, while x -2.5 becomes -3.
    const Halyard2014::CGRect r = Halyard2014::CGRectMake(float(std::round(double(e.x))), float(std::round(double(e.y))),
                                                          float(std::round(double(e.width))),
                                                          float(std::round(double(e.height))));
    auto differs = [](float a, float b) { return !(a == b); }; // NaN differs from everything
    // An extent that is whole already returns this same image, which spares the recipe a needless
    // crop.
    if (differs(r.x, e.x) || differs(r.y, e.y) || differs(r.width, e.width) || differs(r.height, e.height))
        return imageByCroppingToRect(r);
    return std::static_pointer_cast<CIImage>(shared_from_this());
}
Halyard2014::CGRect CIImage::extent() const { return extentOf(as<macos::CIImage>(Ref())); }
void CIImage::setExtent(Halyard2014::CGRect rect) {
    if (auto* i = as<macos::CIImage>(Ref()))
        i->setExtent(toPlatform(rect));
}
macos::id CIImage::properties() const { return nullptr; }

// --- CIFilter ---------------------------------------------------------------------
int32_t CIFilter::gaussianBlurOptions = 0;

CIFilter::CIFilter(const QString& name, const std::shared_ptr<CIImage>& inputImage) {
    // An empty name asks for no native filter: just the defaults hook runs, and the input image
    // isn't looked at.
    if (name.isEmpty()) {
        onSetDefaults();
        return;
    }
    setRef(objcGuard([&] { return macos::CIFilter::filterWithName(name); }));
    // An unknown name is logged, not thrown. The object lives on without a native filter, its
    // setters then do nothing, and outputImage wraps a null image.
    if (!Ref())
        fw::systemLog(QStringLiteral("CIFilter.constructor failed to create \"%1\".").arg(name));
    // On the Mac a new filter's inputs have no dependable values until the defaults are set. This
    // must come before the input image, so that the defaults can't replace what the caller gave.
    objcGuard([&] {
        if (auto* f = as<macos::CIFilter>(Ref()))
            f->setDefaults();
    });
    // Virtual calls in a constructor reach this class's own forms, which is
    // what a filter being made needs.
    if (inputImage)
        setValueForKey(fw::Variant(std::static_pointer_cast<fw::Object>(inputImage)), QStringLiteral("inputImage"));
}

// Unlike the constructor, an unknown name gives null and no log line, and the defaults are not
// set: call setDefaults before setting inputs.
std::shared_ptr<CIFilter> CIFilter::filterWithName(const QString& name) {
    return bindingOrNull<CIFilter>(objcGuard([&] { return macos::CIFilter::filterWithName(name); }));
}

void CIFilter::setDefaults() {
    // A hook that returns true has done the whole job, and the native filter isn't touched.
    // setValueForKey treats its hook the same way.
    if (onSetDefaults())
        return;
    objcGuard([&] {
        if (auto* f = as<macos::CIFilter>(Ref()))
            f->setDefaults();
    });
}

// Numbers are boxed as NSNumber and sent through this method again as a pointer. An overriding
// hook that lets the first call pass is therefore asked twice for one number, first with the plain
// value and then with the boxed one.
void CIFilter::setValueForKey(const fw::Variant& value, const QString& key) {
    if (onSetValueForKey(value, key))
        return;
    auto send = [&](macos::id object) {
        objcGuard([&] {
            if (auto* f = as<macos::CIFilter>(Ref()))
                f->setValue(object, key);
        });
    };
    switch (value.kind()) {
    // The pointer must already be a platform object, since the cast checks nothing.
    case fw::Kind::Pointer: send(static_cast<macos::id>(value.get<fw::Pointer>().value)); return;
    case fw::Kind::Boolean:
        setValueForKey(fw::Pointer{macos::NSNumber::numberWithBool(value.get<bool>())}, key);
        return;
    case fw::Kind::Double:
        setValueForKey(fw::Pointer{macos::NSNumber::numberWithDouble(value.get<double>())}, key);
        return;
    case fw::Kind::Int32:
        setValueForKey(fw::Pointer{macos::NSNumber::numberWithInt(value.get<int32_t>())}, key);
        return;
    case fw::Kind::Single:
        setValueForKey(fw::Pointer{macos::NSNumber::numberWithFloat(value.get<float>())}, key);
        return;
    case fw::Kind::Text: {
        // The string is created here, and the holder releases our hold on it once it has been
        // sent. Text goes straight to the filter, so the hook isn't asked again as it is for
        // numbers.
        macos::Strong text = macos::Strong::adopt(macos::NSString::make(value.get<QString>()));
        send(text.get());
        return;
    }
    case fw::Kind::Object:
        // A binding is unwrapped to its native object, which the second pass sends as a pointer.
        // An object that is no NSObjectv2 is dropped without a word.
        if (auto binding = value.object<NSObjectv2>())
            setValueForKey(fw::Pointer{binding->Ref()}, key);
        return;
    default: return; // other kinds have no Core Image form
    }
}

fw::Variant CIFilter::valueForKey(const QString& key) {
    // A nil answer from the hook means it doesn't handle the key, and the native filter is asked.
    // The native value comes back as a raw pointer, so a number set earlier returns as its
    // NSNumber.
    fw::Variant answer = onValueForKey(key);
    if (!answer.isNil())
        return answer;
    return objcGuard([&] {
        auto* f = as<macos::CIFilter>(Ref());
        return fw::Variant(fw::Pointer{f ? f->valueForKey(key) : nullptr});
    });
}

void CIFilter::setInputImage(const std::shared_ptr<CIImage>& image) {
    setValueForKey(fw::Variant(std::static_pointer_cast<fw::Object>(image)), QStringLiteral("inputImage"));
}

std::shared_ptr<CIImage> CIFilter::outputImage() {
    // Asking the hook for "outputImage" lets a subclass compose its result from other filters. An
    // answer that isn't a CIImage throws instead of falling back to the native filter.
    fw::Variant answer = onValueForKey(QStringLiteral("outputImage"));
    if (!answer.isNil()) {
        auto image = answer.object<CIImage>();
        if (!image)
            throw fw::IllegalCastException(QStringLiteral("CIFilter.outputImage"));
        return image;
    }
    // The native path always returns a binding, even around a null image, so test its Ref() rather
    // than the pointer.
    return std::make_shared<CIImage>(objcGuard([&]() -> macos::id {
        auto* f = as<macos::CIFilter>(Ref());
        return f ? f->outputImage() : nullptr;
    }));
}

QString CIFilter::name() const {
    auto* f = as<macos::CIFilter>(Ref());
    return f ? f->name() : QString();
}

namespace {
// Shared by the ready-made effects below. The constructor sets defaults and input image first, so
// the listed inputs replace defaults; the filter itself is dropped on return, and just the output
// recipe goes on.
std::shared_ptr<CIImage> readyMade(const QString& name, const std::shared_ptr<CIImage>& image,
                                   const std::vector<std::pair<QString, fw::Variant>>& inputs) {
    CIFilter filter(name, image);
    for (const auto& [key, value] : inputs)
        filter.setValueForKey(value, key);
    return filter.outputImage();
}
// The cast to the common base makes the variant an Object, the kind that setValueForKey unwraps to
// the native object.
fw::Variant objectValue(const std::shared_ptr<NSObjectv2>& o) { return fw::Variant(std::static_pointer_cast<fw::Object>(o)); }
} // namespace

std::shared_ptr<CIImage> CIFilter::colorClamp(const std::shared_ptr<CIImage>& image) {
    return readyMade(QStringLiteral("CIColorClamp"), image, {});
}
// Repeats the edge pixels outwards without end, the identity transform leaving the image in place.
// Used before a blur it keeps the borders from mixing with the transparent outside, but the result
// is infinite and has to be cropped back.
std::shared_ptr<CIImage> CIFilter::affineClamp(const std::shared_ptr<CIImage>& image) {
    return readyMade(QStringLiteral("CIAffineClamp"), image,
                     {{QStringLiteral("inputTransform"), objectValue(std::make_shared<NSAffineTransform>())}});
}
std::shared_ptr<CIImage> CIFilter::gaussianBlur(const std::shared_ptr<CIImage>& image, float radius) {
    return readyMade(QStringLiteral("CIGaussianBlur"), image, {{QStringLiteral("inputRadius"), radius}});
}
std::shared_ptr<CIImage> CIFilter::invert(const std::shared_ptr<CIImage>& image) {
    return readyMade(QStringLiteral("CIColorInvert"), image, {});
}
std::shared_ptr<CIImage> CIFilter::discBlur(const std::shared_ptr<CIImage>& image, float radius) {
    return readyMade(QStringLiteral("CIDiscBlur"), image, {{QStringLiteral("inputRadius"), radius}});
}
// Raises each colour part to the power, so values below 1 brighten: 0.25 with power 0.5 becomes
// 0.5.
std::shared_ptr<CIImage> CIFilter::gamma(const std::shared_ptr<CIImage>& image, float power) {
    return readyMade(QStringLiteral("CIGammaAdjust"), image, {{QStringLiteral("inputPower"), power}});
}
// Each whole step of ev doubles or halves the light: 1 gives twice the brightness and -1 half.
std::shared_ptr<CIImage> CIFilter::exposureAdjust(const std::shared_ptr<CIImage>& image, float ev) {
    return readyMade(QStringLiteral("CIExposureAdjust"), image, {{QStringLiteral("inputEV"), ev}});
}
std::shared_ptr<CIImage> CIFilter::vibrance(const std::shared_ptr<CIImage>& image, float amount) {
    return readyMade(QStringLiteral("CIVibrance"), image, {{QStringLiteral("inputAmount"), amount}});
}
std::shared_ptr<CIImage> CIFilter::levels(const std::shared_ptr<CIImage>& image, float first, float second,
                                          float third) {
    // Stretches the range from first to second over 0 to 1. With 0.2 and 0.7 the scale is 2 and
    // the bias -0.4, so 0.2 becomes 0, 0.45 becomes 0.5 and 0.7 becomes 1. The two levels must
    // differ, as their difference is the divisor.
    const float s = float(1.0 / (double(second) - double(first)));
    // The bias moves the first level to black after the scaling.
    const float b = -first * s;
    // Each vector feeds a colour only from itself, so the channels don't mix. The alpha vector
    // keeps its default and the bias adds 0 to alpha, which leaves transparency alone.
    std::shared_ptr<CIImage> out =
        readyMade(QStringLiteral("CIColorMatrix"), image,
                  {{QStringLiteral("inputRVector"), objectValue(CIVector::vectorWithXYZW(s, 0, 0, 0))},
                   {QStringLiteral("inputGVector"), objectValue(CIVector::vectorWithXYZW(0, s, 0, 0))},
                   {QStringLiteral("inputBVector"), objectValue(CIVector::vectorWithXYZW(0, 0, s, 0))},
                   {QStringLiteral("inputBiasVector"), objectValue(CIVector::vectorWithXYZW(b, b, b, 0))}});
    // The third value is the gamma power; 1 would change nothing, so that filter is left out of
    // the chain.
    return third == 1.0f ? out : gamma(out, third);
}
std::shared_ptr<CIImage> CIFilter::blend(const std::shared_ptr<CIImage>& image,
                                         const std::shared_ptr<CIImage>& background, float amount) {
    // The mask is one even grey of the strength amount, without edges, so it covers an image of
    // any size. An amount of 1 shows the image, 0 the background, and values between mix the two.
    CIFilter generator(QStringLiteral("CIConstantColorGenerator"), nullptr);
    generator.setValueForKey(objectValue(std::make_shared<CIColor>(amount, amount, amount, 1.0f)),
                             QStringLiteral("inputColor"));
    CIFilter blend(QStringLiteral("CIBlendWithMask"), image);
    blend.setValueForKey(objectValue(background), QStringLiteral("inputBackgroundImage"));
    blend.setValueForKey(objectValue(generator.outputImage()), QStringLiteral("inputMaskImage"));
    return blend.outputImage();
}

std::optional<std::vector<std::shared_ptr<CIFilter>>> CIFilter::filterArrayFromNSArray(macos::id array) {
    auto* a = as<macos::NSArray>(array);
    // No array, or an object that isn't one, gives no value at all, which callers can tell from
    // the empty list that an empty array gives.
    if (!array || !a)
        return std::nullopt;
    std::vector<std::shared_ptr<CIFilter>> out;
    for (qsizetype i = 0; i < a->count(); ++i)
        out.push_back(std::make_shared<CIFilter>(objcGuard([&] { return a->objectAtIndex(i); })));
    return out;
}

QByteArray CIFilter::serializedXMPFromFilters(const std::optional<std::vector<std::shared_ptr<CIFilter>>>& filters,
                                              Halyard2014::CGRect extent) {
    return objcGuard([&] {
        macos::NSMutableArray* list = macos::NSMutableArray::arrayWithCapacity(1);
        // A missing list is written like an empty one, but a null entry inside a list throws. The
        // filters keep their order, which is the order in which they apply.
        if (filters)
            for (const auto& f : *filters) {
                if (!f)
                    throw fw::NilObjectException(QStringLiteral("CIFilter.serializedXMPFromFilters"));
                list->addObject(f->Ref());
            }
        return serializedXMPFromNSArray(macos::NSArray::arrayWithArray(list), extent);
    });
}

QByteArray CIFilter::serializedXMPFromNSArray(macos::id array, Halyard2014::CGRect extent) {
    return objcGuard([&] {
        macos::NSData* data = macos::CIFilter::serializedXMPFromFilters(as<macos::NSArray>(array), toPlatform(extent));
        // When Core Image returns no data the answer is an empty byte array.
        return data ? data->byteArray() : QByteArray();
    });
}

// --- accumulator and context --------------------------------------------------------------
std::shared_ptr<CIImageAccumulator> CIImageAccumulator::imageAccumulatorWithExtentformat(Halyard2014::CGRect extent,
                                                                                         int32_t format) {
    return std::make_shared<CIImageAccumulator>(
        objcGuard([&] { return macos::CIImageAccumulator::imageAccumulatorWithExtent(toPlatform(extent), format); }));
}
void CIImageAccumulator::setImage(const std::shared_ptr<CIImage>& image) {
    if (!image)
        throw fw::NilObjectException(QStringLiteral("CIImageAccumulator.setImage"));
    objcGuard([&] {
        if (auto* a = as<macos::CIImageAccumulator>(Ref()))
            a->setImage(as<macos::CIImage>(image->Ref()));
    });
}
void CIImageAccumulator::clear() {
    if (auto* a = as<macos::CIImageAccumulator>(Ref()))
        a->clear();
}
std::shared_ptr<CIImage> CIImageAccumulator::image() const {
    auto* a = as<macos::CIImageAccumulator>(Ref());
    return std::make_shared<CIImage>(objcGuard([&]() -> macos::id { return a ? a->image() : nullptr; }));
}
int32_t CIImageAccumulator::format() const {
    auto* a = as<macos::CIImageAccumulator>(Ref());
    return a ? a->format() : 0;
}
// Draws the image into an accumulator and returns the accumulator's image, so later steps start
// from finished pixels instead of running the whole filter chain again.
std::shared_ptr<CIImage> CIImageAccumulator::lockImage(const std::shared_ptr<CIImage>& image) {
    if (!image)
        return nullptr;
    const Halyard2014::CGRect e = image->extent();
    // Written as a negation so that a NaN width is turned away together with zero and negative
    // ones.
    if (!(e.width > 0))
        return nullptr;
    const Halyard2014::CGRect r = Halyard2014::CGRectMake(float(std::round(e.x)), float(std::round(e.y)),
                                                          float(std::round(e.width)), float(std::round(e.height)));
    auto accumulator = imageAccumulatorWithExtentformat(r, 23);
    // The crop uses the same rounded rectangle as the accumulator, so image and buffer cover the
    // same pixels: an extent 10.6 wide is drawn into a buffer 11 wide.
    accumulator->setImage(image->imageByCroppingToRect(r));
    return accumulator->image();
}

CiContext::CiContext(QPainter* graphics, bool softwareRenderer) {
    if (!graphics)
        throw fw::NilObjectException(QStringLiteral("CiContext.constructor"));
    setRef(objcGuard([&] {
        macos::NSMutableDictionary* options = macos::NSMutableDictionary::dictionaryWithCapacity(1);
        // The renderer is chosen by an option that Core Image reads when the context is created,
        // so changing it later takes a new CiContext.
        options->setObject(macos::NSNumber::numberWithBool(softwareRenderer), macos::kCIContextUseSoftwareRenderer);
        return macos::CIContext::contextWithCGContext(RAWCoreGraphics::CGContextRef(graphics), options);
    }));
}

// The source rectangle is in the image's own coordinates, so take it from extent(): a turned image
// may start below zero. Differing sizes scale the picture, and a source of 200 by 100 drawn into
// 100 by 50 comes out at half size.
void CiContext::drawImage(const std::shared_ptr<CIImage>& image, Halyard2014::CGRect destination,
                          Halyard2014::CGRect source) {
    if (!image)
        throw fw::NilObjectException(QStringLiteral("CiContext.drawImage"));
    objcGuard([&] {
        if (auto* c = as<macos::CIContext>(Ref()))
            c->drawImage(as<macos::CIImage>(image->Ref()), toPlatform(destination), toPlatform(source));
    });
}
