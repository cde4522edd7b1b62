// The Core Image bindings and the stand-in's filters: ownership, value
// conversion, geometry of images, and what each filter does to pixels.
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "bridge/NSColor.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "icons/CoreImage.h"
#include "macos/AppKit.h"
#include "macos/CoreImageFilters.h"
#include "support/IconFixtures.h"

namespace {

QImage filled(int w, int h, QColor c) {
    QImage i(w, h, QImage::Format_ARGB32_Premultiplied);
    i.fill(c);
    return i;
}

std::shared_ptr<CIImage> imageOf(const QImage& pixels) { return CIImage::imageWithXojoPicture(pixels); }

// The image's pixels over its extent, straight colour.
QImage pixelsOf(const std::shared_ptr<CIImage>& image) {
    // A null Ref makes the cast null as well, so such an image gives an empty QImage instead of a
    // crash.
    auto* i = dynamic_cast<macos::CIImage*>(image->Ref());
    return i ? i->render(i->extent()).convertToFormat(QImage::Format_ARGB32) : QImage();
}

// Compares exactly, without a tolerance. Extents that come out of a rotation are compared with
// EXPECT_NEAR instead.
bool sameRect(Halyard2014::CGRect a, Halyard2014::CGRect b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Counts the hooks a subclass sees.
class CountingFilter : public CIFilter {
public:
    using CIFilter::CIFilter;
    int sets = 0, defaults = 0;
    // The comma operator counts the call and then answers false, which lets the filter carry on:
    // the values set below still reach the platform object.
    bool onSetValueForKey(const fw::Variant&, const QString&) override { return ++sets, false; }
    bool onSetDefaults() override { return ++defaults, false; }
};

} // namespace

TEST(CoreImageValues, EmptyBindingsAnswerZero) {
    CIVector v(nullptr);
    EXPECT_EQ(v.X(), 0);
    EXPECT_EQ(v.W(), 0);
    EXPECT_EQ(v.count(), 0);
    EXPECT_TRUE(sameRect(v.CGRectValue(), {}));
    auto vec = CIVector::vectorWithXYZW(1, 2, 3, 4);
    EXPECT_EQ(vec->count(), 4);
    EXPECT_EQ(vec->Z(), 3);
    EXPECT_TRUE(sameRect(CIVector::vectorWithCGRect({1, 2, 3, 4})->CGRectValue(), {1, 2, 3, 4}));
    EXPECT_EQ(CIVector::vectorWithString("[1 2 3]")->count(), 3);
    // Text that can't be parsed still gives a binding to dereference; only its Ref is null.
    EXPECT_EQ(CIVector::vectorWithString("no vector")->Ref(), nullptr);
    EXPECT_EQ(CIColor::colorWithString("nonsense")->Ref(), nullptr);

    // Setting the object already held keeps it with one reference.
    macos::id o = vec->Ref();
    // The count is compared with its earlier value, so a retain without a release, or a release
    // without a retain, would both show.
    const uint64_t before = o->retainCount();
    vec->setRef(o);
    EXPECT_EQ(o->retainCount(), before);
}

// The fourth component of fw::Color is transparency, while Core Image wants opacity, so it is
// turned round: 0 becomes 1, 255 becomes 0, and 128 becomes 1 - 128 / 255, about 0.498.
TEST(CoreImageValues, ColoursFromColourValues) {
    struct Case {
        fw::Color colour;
        float r, g, b, a;
    } cases[] = {{fw::Color::rgba(255, 0, 0, 0), 1, 0, 0, 1},
                 {fw::Color::rgba(0, 0, 255, 255), 0, 0, 1, 0},
                 {fw::Color::rgba(0, 255, 0, 128), 0, 1, 0, float(1 - 128 / 255.0)}};
    for (const Case& c : cases) {
        auto colour = CIColor::withColor(c.colour);
        auto* ci = dynamic_cast<macos::CIColor*>(colour->Ref());
        ASSERT_TRUE(ci);
        EXPECT_FLOAT_EQ(float(ci->red()), c.r);
        EXPECT_FLOAT_EQ(float(ci->green()), c.g);
        EXPECT_FLOAT_EQ(float(ci->blue()), c.b);
        EXPECT_NEAR(float(ci->alpha()), c.a, 1e-6);
    }
    auto calibrated = NSColor::colorWithCalibratedRedGreenBlueAlpha(0.25f, 0.5f, 0.75f, 1);
    auto ci = CIColor::withNSColor(calibrated->Handle);
    ASSERT_TRUE(ci);
    EXPECT_NEAR(dynamic_cast<macos::CIColor*>(ci->Ref())->blue(), 0.75, 1e-6);
    macos::NSImage* tile = macos::NSImage::make(filled(4, 4, Qt::red));
    auto pattern = NSColor::colorWithPatternImage(tile);
    // Gives up the reference that make returned; the test doesn't use the tile itself after this.
    tile->release();
    // A pattern colour has no red, green and blue components to carry over, so the answer is a
    // null binding, the same as for a null handle.
    EXPECT_EQ(CIColor::withNSColor(pattern->Handle), nullptr);
    EXPECT_EQ(CIColor::withNSColor(nullptr), nullptr);
}

TEST(CoreImageValues, TransformsChangeInPlace) {
    auto t = std::make_shared<NSAffineTransform>();
    auto other = t;
    t->translateXByyBy(10, 5);
    t->scaleBy(2);
    // Taken once through the second pointer and read again after the rotation, so the later checks
    // also prove that the platform object is changed and not replaced.
    auto* m = dynamic_cast<macos::NSAffineTransform*>(other->Ref());
    // Still 10 and not 20: the scale added later applies before the translation that is already
    // there.
    EXPECT_EQ(m->tX, 10);
    EXPECT_EQ(m->m11, 2);
    // With a scale of 2, a quarter turn gives m11 = 2 cos 90 = 0 and m12 = 2 sin 90 = 2, apart
    // from rounding.
    t->rotateByDegrees(90);
    EXPECT_NEAR(m->m12, 2, 1e-9);
    EXPECT_NEAR(m->m11, 0, 1e-9);
    // A new transform starts without the translation, so the changes above stayed in their own
    // object.
    auto fresh = std::make_shared<NSAffineTransform>();
    EXPECT_EQ(dynamic_cast<macos::NSAffineTransform*>(fresh->Ref())->tX, 0);
}

TEST(CoreImageImages, SourcesAndGeometry) {
    QTemporaryDir dir;
    const QString png = dir.filePath("a.png"), text = dir.filePath("a.txt");
    ASSERT_TRUE(filled(30, 20, Qt::red).save(png));
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("not an image");
    t.close();
    auto fromFile = CIImage::imageWithFolderItem(fw::FileHandle::make(png));
    ASSERT_TRUE(fromFile);
    EXPECT_TRUE(sameRect(fromFile->extent(), {0, 0, 30, 20}));
    // A file that holds no image is answered with null, whereas a null file, an empty picture or a
    // null colour throws.
    EXPECT_EQ(CIImage::imageWithFolderItem(fw::FileHandle::make(text)), nullptr);
    EXPECT_THROW(CIImage::imageWithFolderItem(nullptr), fw::NilObjectException);
    EXPECT_THROW(CIImage::imageWithXojoPicture(QImage()), fw::NilObjectException);
    EXPECT_THROW(CIImage::imageWithColor(nullptr), fw::NilObjectException);

    // A size alone is not enough: this image has no representation to take pixels from.
    auto* bare = (new macos::NSImage())->initWithSize(macos::CGSize{10, 10});
    EXPECT_EQ(CIImage::imageWithNSImage(bare), nullptr);
    bare->release();

    // Orientations outside 2 to 8 answer the same object.
    auto image = imageOf(filled(4, 2, Qt::blue));
    for (int o : {1, 0, 9})
        EXPECT_EQ(image->imageByApplyingOrientation(o), image) << o;
    // Orientation 6 includes a quarter turn, so the 4 x 2 image comes out 2 x 4.
    auto turned = image->imageByApplyingOrientation(6);
    EXPECT_NE(turned, image);
    EXPECT_NEAR(turned->extent().width, 2, 1e-4);
    EXPECT_NEAR(turned->extent().height, 4, 1e-4);
    // Mirrored left to right: the left column comes from the right.
    QImage two(2, 1, QImage::Format_ARGB32_Premultiplied);
    two.setPixel(0, 0, qRgba(255, 0, 0, 255));
    two.setPixel(1, 0, qRgba(0, 0, 255, 255));
    const QImage mirrored = pixelsOf(imageOf(two)->imageByApplyingOrientation(2));
    ASSERT_EQ(mirrored.width(), 2);
    EXPECT_EQ(qBlue(mirrored.pixel(0, 0)), 255);

    // An extent already on whole numbers needs no crop, and the same object comes back.
    EXPECT_EQ(image->cleanExtent(), image);
    image->setExtent({0.4f, 0.6f, 99.4f, 10});
    // Horizontally the overlap runs from 0.4 to 99, the smaller of 99.8 and 99, which leaves 98.6.
    // Vertically it runs from 1 to 10.6, the smaller of 10.6 and 11, which leaves 9.6.
    auto cleaned = image->cleanExtent();
    EXPECT_NE(cleaned, image);
    // Cropped to (0, 1, 99, 10): what remains is where both overlap.
    EXPECT_TRUE(sameRect(cleaned->extent(), {0.4f, 1, 98.6f, 9.6f}));
    auto empty = std::make_shared<CIImage>(nullptr);
    EXPECT_EQ(empty->cleanExtent(), empty);

    // Back to AppKit: one Core Image representation of the extent's size.
    auto* picture = static_cast<macos::NSImage*>(imageOf(filled(8, 6, Qt::red))->NSImageRef());
    ASSERT_EQ(picture->representationList().size(), 1u);
    EXPECT_TRUE(dynamic_cast<macos::NSCIImageRep*>(picture->representationList()[0].get()));
    EXPECT_EQ(picture->size().width, 8);
    // The one reference belongs to the caller, who has to release it as the next line does.
    EXPECT_EQ(picture->retainCount(), 1u);
    picture->release();
    EXPECT_EQ(dynamic_cast<macos::NSArray*>(image->autoAdjustmentFilters())->count(), 0);
}

TEST(CoreImageFilter, ConstructionAndConversions) {
    fw::SystemLogCapture log;
    // An empty name makes a filter without a platform object and logs nothing, unlike the unknown
    // name below. The setDefaults hook runs even so.
    CountingFilter none(QString(), imageOf(filled(2, 2, Qt::red)));
    EXPECT_EQ(none.Ref(), nullptr);
    EXPECT_EQ(log.count(), 0);
    none.setDefaults();
    EXPECT_EQ(none.defaults, 1);
    CIFilter unknown(QStringLiteral("CINoSuchFilter"), nullptr);
    EXPECT_EQ(unknown.Ref(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("CIFilter.constructor failed to create \"CINoSuchFilter\".")));
    // A filter that failed to build still answers outputImage with a binding, so calls can be
    // chained; filterWithName answers null instead.
    EXPECT_EQ(unknown.outputImage()->Ref(), nullptr);
    EXPECT_EQ(unknown.name(), QString());
    EXPECT_EQ(CIFilter::filterWithName(QStringLiteral("CINoSuchFilter")), nullptr);

    CountingFilter blur(QStringLiteral("CIGaussianBlur"), nullptr);
    blur.setInputImage(imageOf(filled(4, 4, Qt::red)));
    EXPECT_EQ(blur.sets, 2); // the image, then its platform object
    auto* platform = dynamic_cast<macos::CIFilter*>(blur.Ref());
    // Looks the value up anew each time, since setting a key replaces the object. The cast is also
    // null when the key holds something other than a number.
    auto radius = [&] { return dynamic_cast<macos::NSNumber*>(platform->valueForKey("inputRadius")); };
    ASSERT_TRUE(radius());
    EXPECT_EQ(radius()->doubleValue(), 10);
    // The variant's kind decides what happens: a 64-bit integer is ignored, a 32-bit one becomes a
    // number, text stays a string even when it reads as a number, and a null pointer clears the
    // key.
    blur.setValueForKey(int64_t(3), QStringLiteral("inputRadius")); // dropped
    EXPECT_EQ(radius()->doubleValue(), 10);
    blur.setValueForKey(fw::Variant(), QStringLiteral("inputRadius")); // Nil: unchanged
    EXPECT_EQ(radius()->doubleValue(), 10);
    blur.setValueForKey(int32_t(3), QStringLiteral("inputRadius"));
    EXPECT_EQ(radius()->doubleValue(), 3);
    blur.setValueForKey(QStringLiteral("7"), QStringLiteral("inputRadius"));
    EXPECT_TRUE(dynamic_cast<macos::NSString*>(platform->valueForKey("inputRadius")));
    blur.setValueForKey(fw::Pointer{nullptr}, QStringLiteral("inputRadius"));
    EXPECT_EQ(platform->valueForKey("inputRadius"), nullptr);
    // Brings the radius back after the null pointer cleared it.
    blur.setDefaults();
    EXPECT_TRUE(radius());
    EXPECT_FALSE(blur.hasKey(QStringLiteral("inputImage")));
    const fw::Variant value = blur.valueForKey(QStringLiteral("inputRadius"));
    // The value comes back as a pointer to the platform's own object, not converted to a number.
    ASSERT_EQ(value.kind(), fw::Kind::Pointer);
    EXPECT_EQ(value.get<fw::Pointer>().value, radius());
    EXPECT_THROW(blur.setValueForKey(1.0, QStringLiteral("inputNoSuchKey")), fw::ObjCException);

    // A null array gives no list at all, while an empty array gives a list with nothing in it.
    EXPECT_FALSE(CIFilter::filterArrayFromNSArray(nullptr));
    macos::Strong emptyArray = macos::Strong::adopt(macos::NSArray::make({}));
    EXPECT_TRUE(CIFilter::filterArrayFromNSArray(emptyArray.get())->empty());
}

TEST(CoreImageFilter, XmpPacketIsWellFormed) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // Without the tool the test fails instead of skipping, so a machine that lacks it can't pass
    // unnoticed.
    ASSERT_FALSE(xmllint.isEmpty()) << "xmllint is missing: scripts/setup installs libxml2-utils";
    auto scale = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
    scale->setDefaults();
    scale->setValueForKey(0.5, QStringLiteral("inputScale"));
    auto matrix = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    matrix->setDefaults();
    QTemporaryDir dir;
    // Two rounds: a list of two filters, then no list at all, which must still give a well-formed
    // packet.
    for (const auto& filters : {std::optional<std::vector<std::shared_ptr<CIFilter>>>{{scale, matrix}},
                                std::optional<std::vector<std::shared_ptr<CIFilter>>>{}}) {
        const QByteArray xmp = CIFilter::serializedXMPFromFilters(filters, {0, 0, 640, 480});
        ASSERT_FALSE(xmp.isEmpty());
        QFile f(dir.filePath("f.xmp"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xmp);
        // Closing flushes the packet to disk before xmllint, a separate process, reads the file.
        f.close();
        QProcess lint;
        lint.start(xmllint, {"--noout", f.fileName()});
        ASSERT_TRUE(lint.waitForFinished(30000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
        EXPECT_TRUE(xmp.contains("640 480"));
        // The bracketed numbers are the colour matrix's default red vector, so vector values have
        // to be written out too.
        if (filters)
            EXPECT_TRUE(xmp.contains("CILanczosScaleTransform") && xmp.contains("[1 0 0 0]")) << xmp.toStdString();
    }
    // A null entry within a list throws, unlike the absent list above.
    EXPECT_THROW(CIFilter::serializedXMPFromFilters(std::vector<std::shared_ptr<CIFilter>>{nullptr}, {}),
                 fw::NilObjectException);
}

TEST(CoreImageFilter, ColourFiltersOnPixels) {
    const QColor grey(128, 128, 128);
    const QColor warm(200, 100, 50);
    auto channel = [](const std::shared_ptr<CIImage>& image) { return qRed(pixelsOf(image).pixel(1, 1)); };
    // How the expected reds arise: invert gives 255 - 128 = 127; gamma 2 squares 128 / 255, giving
    // 64; one stop of exposure doubles 128 and is cut off at 255; levels from 0.25 to 0.75 give
    // (0.502 - 0.25) / 0.5, about 129; a quarter of 200 over black is 50.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<CIImage>(std::shared_ptr<CIImage>)> f;
        QColor in;
        int red;
    } cases[] = {
        {"invert", [](auto i) { return CIFilter::invert(i); }, grey, 127},
        {"gamma 2", [](auto i) { return CIFilter::gamma(i, 2); }, grey, 64},
        {"exposure +1", [](auto i) { return CIFilter::exposureAdjust(i, 1); }, grey, 255},
        {"levels without gamma", [](auto i) { return CIFilter::levels(i, 0.25f, 0.75f, 1.0f); }, grey, 129},
        {"levels with gamma", [](auto i) { return CIFilter::levels(i, 0, 1, 2.0f); }, grey, 64},
        {"colour clamp", [](auto i) { return CIFilter::colorClamp(i); }, warm, 200},
        {"vibrance of grey", [](auto i) { return CIFilter::vibrance(i, 1); }, grey, 128},
        {"blend a quarter", [](auto i) { return CIFilter::blend(i, imageOf(filled(4, 4, Qt::black)), 0.25f); },
         QColor(200, 200, 200), 50},
    };
    for (const Case& c : cases) {
        auto out = c.f(imageOf(filled(4, 4, c.in)));
        ASSERT_TRUE(out && out->Ref()) << c.what;
        // One step of tolerance absorbs the rounding to 8 bits.
        EXPECT_NEAR(channel(out), c.red, 1) << c.what;
    }
    // Vibrance moves a weakly saturated colour.
    EXPECT_NE(qGreen(pixelsOf(CIFilter::vibrance(imageOf(filled(4, 4, warm)), 1)).pixel(1, 1)), 100);
}

TEST(CoreImageFilter, ResamplingBlurAndEdges) {
    // Lanczos to half size: the left half dark, the right half light.
    QImage halves(64, 32, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            halves.setPixel(x, y, x < 32 ? qRgba(0, 0, 0, 255) : qRgba(255, 255, 255, 255));
    auto scale = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
    scale->setDefaults();
    scale->setInputImage(imageOf(halves));
    scale->setValueForKey(0.5, QStringLiteral("inputScale"));
    auto scaled = scale->outputImage();
    EXPECT_TRUE(sameRect(scaled->extent(), {0, 0, 32, 16}));
    QImage s = pixelsOf(scaled);
    // Both samples lie well away from the step, which is now at column 16, so the resampling's own
    // softening doesn't reach them.
    EXPECT_LT(qRed(s.pixel(4, 8)), 5);
    EXPECT_GT(qRed(s.pixel(28, 8)), 250);

    // Sharpening steepens the step.
    auto sharpen = CIFilter::filterWithName(QStringLiteral("CISharpenLuminance"));
    sharpen->setDefaults();
    sharpen->setValueForKey(2.0, QStringLiteral("inputSharpness"));
    QImage ramp(32, 8, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x)
            ramp.setPixel(x, y, x < 16 ? qRgba(80, 80, 80, 255) : qRgba(170, 170, 170, 255));
    sharpen->setInputImage(imageOf(ramp));
    QImage sharp = pixelsOf(sharpen->outputImage());
    ASSERT_EQ(sharp.size(), ramp.size());
    // The step lies between columns 15 and 16. Sharpening pushes the dark side below its original
    // 80 and the light side above 170, while column 2 is far enough away to keep its value.
    EXPECT_LT(qRed(sharp.pixel(15, 4)), 78);
    EXPECT_GT(qRed(sharp.pixel(16, 4)), 172);
    EXPECT_NEAR(qRed(sharp.pixel(2, 4)), 80, 2);

    // A Gaussian blur reaches three radii beyond a finite image.
    auto blurred = CIFilter::gaussianBlur(imageOf(filled(10, 10, Qt::white)), 2);
    // With radius 2 the margin is 6 on each side: the origin moves to -6 and the size grows to 10
    // + 12 = 22.
    EXPECT_TRUE(sameRect(blurred->extent(), {-6, -6, 22, 22}));
    QImage b = pixelsOf(blurred);
    // Pixel positions are shifted by that margin of 6. Column 11 is the middle of the square,
    // column 6 its first column, where about half the opacity is left, and column 2 lies four
    // pixels outside.
    EXPECT_GT(qAlpha(b.pixel(11, 11)), 250);
    EXPECT_LT(qAlpha(b.pixel(2, 11)), 30);
    EXPECT_GT(qAlpha(b.pixel(6, 11)), 100);
    EXPECT_LT(qAlpha(b.pixel(6, 11)), 200);
    // The disc blur grows by just its radius on each side: 10 + 2 * 3 = 16.
    EXPECT_TRUE(pixelsOf(CIFilter::discBlur(imageOf(filled(10, 10, Qt::white)), 3)).width() == 16);

    // Clamped edges reach everywhere.
    auto clamped = CIFilter::affineClamp(imageOf(filled(4, 4, Qt::red)));
    EXPECT_TRUE(macos::CGRectIsInfinite(dynamic_cast<macos::CIImage*>(clamped->Ref())->extent()));
    // An infinite extent can't be rendered whole as pixelsOf would, so a small rectangle far
    // outside the 4 x 4 picture is asked for.
    const QImage far = dynamic_cast<macos::CIImage*>(clamped->Ref())->render(macos::CGRectMake(100, 100, 2, 2));
    EXPECT_EQ(qRed(far.pixel(0, 0)), 255);

    // Lines where a shape meets its background, transparency elsewhere.
    QImage shape(40, 40, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::white);
    QPainter p(&shape);
    p.fillRect(10, 10, 20, 20, Qt::black);
    p.end();
    auto overlay = CIFilter::filterWithName(QStringLiteral("CILineOverlay"));
    overlay->setDefaults();
    overlay->setValueForKey(int32_t(5), QStringLiteral("inputEdgeIntensity"));
    overlay->setInputImage(imageOf(shape));
    QImage lines = pixelsOf(overlay->outputImage());
    ASSERT_EQ(lines.size(), shape.size());
    // Column 10 is the left border of the black square; the other two points lie inside the square
    // and out on the plain background.
    EXPECT_GT(qAlpha(lines.pixel(10, 20)), 200);
    EXPECT_EQ(qAlpha(lines.pixel(20, 20)), 0);
    EXPECT_EQ(qAlpha(lines.pixel(2, 2)), 0);
    EXPECT_EQ(qRed(lines.pixel(10, 20)), 0);
}

TEST(CoreImageDrawing, AccumulatorAndContext) {
    EXPECT_EQ(CIImageAccumulator::lockImage(nullptr), nullptr);
    auto image = imageOf(filled(120, 30, Qt::green));
    // A width of zero or less is refused with null before any rounding. A width of 0.4 passes that
    // check and only then rounds to 0, which is why it gives a binding without a platform object.
    image->setExtent({0, 0, 0, 30});
    EXPECT_EQ(CIImageAccumulator::lockImage(image), nullptr);
    image->setExtent({0, 0, -4, 30});
    EXPECT_EQ(CIImageAccumulator::lockImage(image), nullptr);
    image->setExtent({0, 0, 0.4f, 30});
    auto thin = CIImageAccumulator::lockImage(image);
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->Ref(), nullptr); // a rectangle of width 0 holds no pixels
    // Each number is rounded to the nearest whole one by itself: 10.6 to 11, -3.2 to -3 and 99.4
    // to 99.
    image->setExtent({10.6f, -3.2f, 99.4f, 20});
    auto locked = CIImageAccumulator::lockImage(image);
    ASSERT_TRUE(locked && locked->Ref());
    EXPECT_TRUE(sameRect(locked->extent(), {11, -3, 99, 20}));

    // A format that isn't accepted still gives a binding. Its Ref is null, its format reads 0, and
    // image() can be called on it.
    auto refused = CIImageAccumulator::imageAccumulatorWithExtentformat({0, 0, 4, 4}, 99);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Ref(), nullptr);
    EXPECT_EQ(refused->format(), 0);
    EXPECT_EQ(refused->image()->Ref(), nullptr);
    EXPECT_THROW(refused->setImage(nullptr), fw::NilObjectException);

    // Drawn into a picture: the image's extent at the picture's origin.
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this the check for an untouched pixel would
    // mean nothing.
    canvas.fill(Qt::transparent);
    {
        // The block ends the context first and then the painter, so the drawing is finished before
        // the canvas is read.
        QPainter painter(&canvas);
        CiContext context(&painter, false);
        auto red = imageOf(filled(10, 5, Qt::red));
        context.drawImage(red, red->extent(), red->extent());
        EXPECT_THROW(context.drawImage(nullptr, {}, {}), fw::NilObjectException);
    }
    // The 10 x 5 picture covers rows 0 to 4, so row 2 is red and row 8 stays transparent.
    EXPECT_EQ(qRed(canvas.pixel(2, 2)), 255);
    EXPECT_EQ(qAlpha(canvas.pixel(2, 8)), 0);
    EXPECT_THROW(CiContext(nullptr, false), fw::NilObjectException);
}
