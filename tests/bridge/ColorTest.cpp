/*
 * Checks the colour and colour space wrappers by sending values through them and reading the
 * results back: text to colour and back, float components to byte colour values, and handles
 * shared with Core Graphics and Core Image. Many cases end in expectRgb, which wants a colour in
 * the calibrated RGB space, so a grey or CMYK source has to be converted before its components are
 * read. Two notions of alpha meet here: components count opacity from 0 to 1, while the byte value
 * counts transparency from 0 to 255. A wrapper may also exist around a null handle, which is a
 * different case from a null reference.
 */
#include <QImage>
#include <gtest/gtest.h>

#include "bridge/NSColor.h"
#include "bridge/NSColorSpace.h"
#include "framework/Exceptions.h"
#include "macos/AppKit.h"
#include "macos/CoreImage.h"

namespace {

// Wanted components as fractions from 0 to 1, with alpha as opacity: 1 is opaque. The field order
// matters because the tables fill it by position.
struct Rgba {
    float r, g, b, a;
};

// Demands the calibrated RGB space as well as the numbers, so a colour that kept its grey or CMYK
// space fails here. The default tolerance of one millionth leaves room for single-precision
// rounding in components such as 0.1.
void expectRgb(const NSColorRef& c, Rgba want, float tolerance = 1e-6f) {
    // An ASSERT returns from this helper alone, not from the calling test. It keeps the lines
    // below from reaching through a null reference, and the caller then goes on to its next check.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->colorSpaceName(), "NSCalibratedRGBColorSpace");
    EXPECT_NEAR(c->red(), want.r, tolerance);
    EXPECT_NEAR(c->green(), want.g, tolerance);
    EXPECT_NEAR(c->blue(), want.b, tolerance);
    EXPECT_NEAR(c->alpha(), want.a, tolerance);
}

// Turns the outcome into text, so that a table row can compare the whole message. A text that is
// accepted gives the marker at the end, which matches no wanted message; an exception of another
// type passes through and fails the test.
QString formatMessage(const QString& text) {
    try {
        NSColor::colorWithString(text);
    } catch (const fw::UnsupportedFormatException& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

// Builds a colour that paints with a picture and so has no red, green or blue of its own.
NSColorRef patternColor() {
    QImage image(2, 2, QImage::Format_ARGB32);
    // The fill is far from black, so the opaque black wanted later can't be mistaken for a colour
    // read out of the picture.
    image.fill(QColor(10, 200, 30));
    macos::NSImage* picture = macos::NSImage::imageWithImage(image);
    return NSColor::colorWithPatternImage(picture);
}

} // namespace

// The braced form holds a space name, a component count and then the components, alpha last. The
// &h form holds alpha, red, green and blue bytes: &h00FF8000 gives alpha (255 - 0) / 255 = 1, red
// 255 / 255 = 1, green 128 / 255 and blue 0.
TEST(ColorString, ComponentFormsReadAsCalibratedRgb) {
    struct Case {
        const char* text;
        Rgba want;
    } cases[] = {
        {"NSColor{NSCalibratedRGBColorSpace 4 1 0.5 0 1}", {1, 0.5f, 0, 1}},
        {"{NSCalibratedRGBColorSpace 4 1 0.5 0 1}", {1, 0.5f, 0, 1}},
        {"nscolor{NSCalibratedRGBColorSpace 4 1 0.5 0 1}", {1, 0.5f, 0, 1}},
        // extra fields after the components are ignored
        {"{NSCalibratedRGBColorSpace 4 0.25 0.5 0.75 1 9 9}", {0.25f, 0.5f, 0.75f, 1}},
        // a grey reads back converted to calibrated RGB
        {"{NSCalibratedWhiteColorSpace 2 0.5 1}", {0.5f, 0.5f, 0.5f, 1}},
        // an unknown space is chosen by the count: 2 grey, 5 CMYK, else RGB
        {"{MyProfileSpace 2 0.25 1}", {0.25f, 0.25f, 0.25f, 1}},
        {"{MyProfileSpace 5 0 0 0 0 1}", {1, 1, 1, 1}},
        {"{ 5 0 0 0 1 1}", {0, 0, 0, 1}},
        {"{MyProfileSpace 4 0.1 0.2 0.3 0.4}", {0.1f, 0.2f, 0.3f, 0.4f}},
        // three blanks in a row leave one empty field, read as 0
        {"{NSCalibratedWhiteColorSpace 2 1   0.5}", {1, 1, 1, 0}},
        // Core Image's four numbers
        {"1 0.5 0 0.25", {1, 0.5f, 0, 0.25f}},
        // the colour value: bytes divided by 255, alpha inverted
        {"&h00FF8000", {1, 128.0f / 255, 0, 1}},
        {"&H80000000", {0, 0, 0, 127.0f / 255}},
    };
    for (const Case& c : cases) {
        // The trace lasts until the end of the loop body, so a failure reported from inside
        // expectRgb still tells which text was being read.
        SCOPED_TRACE(c.text);
        expectRgb(NSColor::colorWithString(QString::fromLatin1(c.text)), c.want);
    }
}

// The count in the text is checked against the fields that follow: a count of 4 with three numbers
// is refused, and so are 0 and -3. A missing count is reported as missing data instead, and a
// missing closing brace makes the whole text unrecognised.
TEST(ColorString, MalformedTextsRaiseWithTheirMessage) {
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"{NSCalibratedRGBColorSpace 4 1 0 0}", "doesn't contain enough components."},
        {"{x 0 1}", "doesn't contain enough components."},
        {"{x -3 1}", "doesn't contain enough components."},
        {"{x}", "doesn't contain enough data."},
        {"{}", "doesn't contain enough data."},
        {"NSColor{NSCalibratedRGBColorSpace 4 1 0 0 1", "not a recognized format color string format."},
        {"", "not a recognized format color string format."},
        {"1 0.5 0", "not a recognized format color string format."},
        {"&hXYZ", "not a recognized format color string format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The message repeats the offending text in quotes, as in "{x}" doesn't contain enough
        // data. Passing both parts to one arg call fills the two places together, so nothing
        // inside the first text is taken for a placeholder.
        EXPECT_EQ(formatMessage(QString::fromLatin1(c.text)),
                  QStringLiteral("\"%1\" %2").arg(QString::fromLatin1(c.text), QString::fromLatin1(c.words)));
    }
    // A space that can't hold the components: AppKit makes no colour.
    EXPECT_EQ(formatMessage(QStringLiteral("{NSCalibratedRGBColorSpace 2 0.5 1}")),
              "Unspported Color Data, unable to create the color object.");
}

TEST(ColorString, EveryRepresentationReadsBack) {
    const NSColorRef rgb = NSColor::colorWithCalibratedRedGreenBlueAlpha(0.2f, 0.4f, 0.6f, 0.8f);
    const QString components = rgb->stringValue(NSColor::NSColorStringRepresentation::components);
    EXPECT_EQ(components, "NSColor{NSCalibratedRGBColorSpace 4 0.2 0.4 0.6 0.8}");
    expectRgb(NSColor::colorWithString(components), {0.2f, 0.4f, 0.6f, 0.8f});

    // Just the number of fields is checked here; the values are covered by reading the text back,
    // which doesn't depend on how the digits are written.
    EXPECT_EQ(rgb->stringValue(NSColor::NSColorStringRepresentation::coreImage).split(' ').size(), 4);
    expectRgb(NSColor::colorWithString(rgb->stringValue(NSColor::NSColorStringRepresentation::coreImage)),
              {0.2f, 0.4f, 0.6f, 0.8f});

    const QString value = rgb->stringValue(NSColor::NSColorStringRepresentation::colorValue);
    EXPECT_EQ(value, rgb->RBColor().text());
    const fw::Color c = rgb->RBColor();
    // The colour value keeps 8 bits a channel, so the wanted components are worked out from the
    // bytes instead of repeating 0.2 to 0.8. Alpha is turned round with 255 - alpha because the
    // byte counts transparency.
    expectRgb(NSColor::colorWithString(value),
              {c.red() / 255.0f, c.green() / 255.0f, c.blue() / 255.0f, (255 - c.alpha()) / 255.0f});

    const NSColorRef grey = NSColor::colorWithCalibratedWhite(0.3f, 1);
    EXPECT_EQ(grey->stringValue(NSColor::NSColorStringRepresentation::components),
              "NSColor{NSCalibratedWhiteColorSpace 2 0.3 1}");
    expectRgb(NSColor::colorWithString(grey->stringValue(NSColor::NSColorStringRepresentation::components)),
              {0.3f, 0.3f, 0.3f, 1});

    // A number cast to the enum without a matching representation gives an empty text, not an
    // exception.
    EXPECT_EQ(rgb->stringValue(NSColor::NSColorStringRepresentation(3)), "");
}

// Fractions are cut, not rounded: 0.5 * 255 = 127.5 becomes 127 for green. Half alpha also gives
// 127, where inverting after the cut would give 255 - 127 = 128, so the order of these two steps
// shows in the result.
TEST(ColorValue, AlphaCountsTransparencyBothWays) {
    EXPECT_EQ(NSColor::colorWithCalibratedRedGreenBlueAlpha(1, 0.5f, 0, 1)->RBColor(), fw::Color::rgba(255, 127, 0, 0));
    EXPECT_EQ(NSColor::colorWithCalibratedRedGreenBlueAlpha(0, 0, 0, 0)->RBColor().alpha(), 255);
    EXPECT_EQ(NSColor::colorWithCalibratedRedGreenBlueAlpha(0, 0, 0, 0.5f)->RBColor().alpha(), 127);

    const NSColorRef transparent = NSColor::colorWithRBColor(fw::Color::rgba(0, 0, 0, 255));
    EXPECT_FLOAT_EQ(transparent->alpha(), 0.0f);
    EXPECT_FLOAT_EQ(NSColor::colorWithRBColor(fw::Color::rgba(0, 0, 0, 0))->alpha(), 1.0f);

    // A colour value survives the trip through AppKit's single-precision components.
    for (int v = 0; v < 256; ++v) {
        // Each channel runs through all 256 byte values, the blue one in a mixed order because 7
        // is odd: v = 100 gives 100, 155, 700 & 255 = 188 and 100. Since fractions are cut on the
        // way back, a component stored slightly too low would come out one less.
        const fw::Color c = fw::Color::rgba(v, 255 - v, (v * 7) & 255, v);
        ASSERT_EQ(NSColor::colorWithRBColor(c)->RBColor(), c) << v;
    }
}

// A grey converts and keeps its value, while a pattern can't be converted and falls back to
// Color{0}. That is opaque black, because an alpha byte of 0 means no transparency.
TEST(ColorValue, ColoursWithoutRgbFormGiveOpaqueBlack) {
    const NSColorRef grey = NSColor::colorWithCalibratedWhite(1, 1);
    EXPECT_EQ(grey->RBColor(), fw::Color::rgba(255, 255, 255, 0));

    const NSColorRef pattern = patternColor();
    ASSERT_TRUE(pattern->Handle);
    EXPECT_EQ(pattern->colorSpaceName(), "NSPatternColorSpace");
    EXPECT_EQ(pattern->RBColor(), fw::Color{0});
    EXPECT_EQ(pattern->stringValue(NSColor::NSColorStringRepresentation::colorValue), fw::Color{0}.text());
    EXPECT_EQ(pattern->stringValue(NSColor::NSColorStringRepresentation::coreImage), "");
    EXPECT_EQ(pattern->CIColorRef(), nullptr);
    // Asking for components has no fallback: the AppKit exception comes out as ObjCException here,
    // whereas the colour value and Core Image forms above answer with a default.
    EXPECT_THROW(pattern->stringValue(NSColor::NSColorStringRepresentation::components), fw::ObjCException);
    EXPECT_THROW(pattern->luminance(), fw::ObjCException);
    EXPECT_THROW(pattern->numberOfComponents(), fw::ObjCException);
}

TEST(ColorValue, Luminance) {
    EXPECT_FLOAT_EQ(NSColor::colorWithCalibratedRedGreenBlueAlpha(1, 1, 1, 1)->luminance(), 1.0f);
    EXPECT_FLOAT_EQ(NSColor::colorWithCalibratedRedGreenBlueAlpha(0, 0, 0, 1)->luminance(), 0.0f);
    // Full red alone leaves its weight, 1 * 0.299. The alpha of 0 in this colour shows that
    // transparency doesn't enter the sum.
    EXPECT_NEAR(NSColor::colorWithCalibratedRedGreenBlueAlpha(1, 0, 0, 0)->luminance(), 0.299f, 1e-6);
}

TEST(SystemColors, AreThereAndConvert) {
    for (const NSColorRef& c : {NSColor::alternateSelectedControlColor(), NSColor::selectedMenuItemColor(),
                                NSColor::keyboardFocusIndicatorColor(), NSColor::selectedControlColor(),
                                NSColor::windowBackgroundColor(), NSColor::controlBackgroundColor()}) {
        ASSERT_TRUE(c && c->Handle);
        // Named colours have no components of their own, but an RGB form.
        EXPECT_EQ(c->colorSpaceName(), "NSNamedColorSpace");
        EXPECT_THROW(c->numberOfComponents(), fw::ObjCException);
        EXPECT_TRUE(c->colorUsingColorSpaceName("NSCalibratedRGBColorSpace"));
    }
    EXPECT_EQ(NSColor::controlBackgroundColor()->RBColor(), fw::Color::rgba(255, 255, 255, 0));
    EXPECT_EQ(NSColor::clearColor()->RBColor().alpha(), 255);

    const auto rows = NSColor::alternatingRowBackgroundColors();
    ASSERT_TRUE(rows);
    // ASSERT guards the at() calls below, which need two rows.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0)->RBColor(), fw::Color::rgba(255, 255, 255, 0));
    EXPECT_NE(rows->at(1)->RBColor(), rows->at(0)->RBColor());
}

TEST(ColorBridges, CoreGraphicsAndCoreImage) {
    const NSColorRef c = NSColor::colorWithCalibratedRedGreenBlueAlpha(1, 0.5f, 0, 1);
    // The reference is borrowed from the colour, so it isn't released here and must not be used
    // after c has gone.
    macos::CGColorRef cg = c->CGColorRef();
    ASSERT_TRUE(cg);
    EXPECT_EQ(c->CGColorRef(), cg); // belongs to the colour
    ASSERT_EQ(macos::CGColorGetNumberOfComponents(cg), 4u);
    EXPECT_DOUBLE_EQ(macos::CGColorGetComponents(cg)[1], 0.5);
    expectRgb(NSColor::colorWithCGColorRef(cg), {1, 0.5f, 0, 1});
    // A null Core Graphics colour gives a wrapper with a null handle, while a null Core Image
    // colour at the end of this test gives a null reference. Callers have to test for the right
    // one.
    EXPECT_FALSE(NSColor::colorWithCGColorRef(nullptr)->Handle);

    // Unlike the Core Graphics colour, this object arrives with a reference that the caller owns,
    // hence the release further down.
    macos::id ci = c->CIColorRef();
    ASSERT_TRUE(ci);
    EXPECT_EQ(ci->retainCount(), 1u); // the caller's reference
    EXPECT_EQ(static_cast<macos::CIColor*>(ci)->stringRepresentation(), "1 0.5 0 1");
    // With true the colour is converted to calibrated RGB; with false it stays in the custom space
    // that wraps the Core Image colour.
    expectRgb(NSColor::colorWithCIColorRef(ci, true), {1, 0.5f, 0, 1});
    EXPECT_EQ(NSColor::colorWithCIColorRef(ci, false)->colorSpaceName(), "NSCustomColorSpace");
    ci->release();
    EXPECT_FALSE(NSColor::colorWithCIColorRef(nullptr, true));
}

TEST(ColorComponents, ValuesAndNilArguments) {
    // Four inks and alpha make five components. Full black ink with alpha 1 becomes the bytes 0,
    // 0, 0 and transparency 0.
    const NSColorRef c = NSColor::colorWithComponentValues(NSColorSpace::genericCMYKColorSpace(), {0, 0, 0, 1, 1}, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->numberOfComponents(), 5);
    EXPECT_EQ(c->getComponents(), (std::vector<float>{0, 0, 0, 1, 1}));
    EXPECT_EQ(c->RBColor(), fw::Color::rgba(0, 0, 0, 0));

    const macos::CGFloat raw[] = {0.5, 1};
    expectRgb(NSColor::colorWithComponents(NSColorSpace::genericGrayColorSpace(), raw, 2, true), {0.5f, 0.5f, 0.5f, 1});

    // A missing space or array is a nil argument, but an empty component list is a format error,
    // so the two raise different exceptions.
    EXPECT_THROW(NSColor::colorWithComponentValues(nullptr, {1, 1}, true), fw::NilObjectException);
    EXPECT_THROW(NSColor::colorWithComponents(NSColorSpace::genericGrayColorSpace(), nullptr, 2, true),
                 fw::NilObjectException);
    EXPECT_THROW(NSColor::colorWithComponentValues(NSColorSpace::genericRGBColorSpace(), {}, true),
                 fw::UnsupportedFormatException);

    // Such a wrapper can be built without complaint; the error comes when a method needs the
    // object behind it.
    const NSColor empty(nullptr, true);
    EXPECT_THROW(empty.RBColor(), fw::NilObjectException);
    EXPECT_THROW(empty.red(), fw::NilObjectException);
    EXPECT_THROW(empty.setFill(), fw::NilObjectException);
}

// A known name decides without regard to case or count: NSDeviceRGBColorSpace with 2 stays RGB,
// though 2 alone would mean grey. With an unknown or empty name the count chooses: 2 grey, 5 CMYK,
// and others such as 0 or 4 RGB.
TEST(ColorSpaces, ClosestMatchByNameThenCount) {
    struct Case {
        const char* name;
        int count;
        // A function pointer, so the wanted space is fetched when its row runs and not while the
        // table is built.
        NSColorSpaceRef (*want)();
    } cases[] = {
        {"NSDeviceCMYKColorSpace", 4, &NSColorSpace::deviceCMYKColorSpace},
        {"NSDeviceWhiteColorSpace", 4, &NSColorSpace::deviceGrayColorSpace},
        {"NSDeviceRGBColorSpace", 2, &NSColorSpace::deviceRGBColorSpace},
        {"NSCalibratedWhiteColorSpace", 4, &NSColorSpace::genericGrayColorSpace},
        {"nscalibratedrgbcolorspace", 4, &NSColorSpace::genericRGBColorSpace},
        {"NSCalibratedRGBColorSpace", 2, &NSColorSpace::genericRGBColorSpace}, // the name wins
        {"MyProfile", 4, &NSColorSpace::genericRGBColorSpace},
        {"MyProfile", 2, &NSColorSpace::genericGrayColorSpace},
        {"MyProfile", 5, &NSColorSpace::genericCMYKColorSpace},
        {"", 5, &NSColorSpace::genericCMYKColorSpace},
        {"", 0, &NSColorSpace::genericRGBColorSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.name)).arg(c.count).toStdString());
        const NSColorSpaceRef got = NSColorSpace::createClosestMatch(QString::fromLatin1(c.name), c.count);
        ASSERT_TRUE(got);
        // Handles are compared because two wrappers may stand for one AppKit space; the match has
        // to be that same object.
        EXPECT_EQ(got->Handle, c.want()->Handle);
    }
}

TEST(ColorSpaces, ModelsAndNames) {
    EXPECT_EQ(NSColorSpace::genericRGBColorSpace()->colorSpaceModel(), NSColorSpace::NSColorSpaceModel::RGB);
    EXPECT_EQ(NSColorSpace::genericGamma22GrayColorSpace()->colorSpaceModel(), NSColorSpace::NSColorSpaceModel::gray);
    EXPECT_EQ(NSColorSpace::deviceCMYKColorSpace()->colorSpaceModel(), NSColorSpace::NSColorSpaceModel::CMYK);
    EXPECT_EQ(NSColorSpace::sRGBColorSpace()->localizedName(), "sRGB IEC61966-2.1");

    const NSColorSpace unknown(macos::NSColorSpace::make(macos::NSColorSpace::Unknown, "Odd profile"), false);
    EXPECT_EQ(unknown.colorSpaceModel(), NSColorSpace::NSColorSpaceModel::unknown);
    // Pins the number behind the enum value, so that reordering the enum is noticed.
    EXPECT_EQ(int(unknown.colorSpaceModel()), 7);

    const NSColorSpace empty(nullptr, false);
    EXPECT_THROW(empty.colorSpaceModel(), fw::NilObjectException);
    EXPECT_THROW(empty.localizedName(), fw::NilObjectException);
}
