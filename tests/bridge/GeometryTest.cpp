/*
 * Exercises the bridge's geometry makers, its Core Graphics wrappers and the lookup of framework
 * constants by name. Geometry values go in as doubles and are compared exactly with floats, so the
 * narrowing itself is under test. The drawing test paints through a real QPainter on a small image
 * and reads the pixels back, which makes saved and restored state visible. The constant lookups
 * run in a fixture that points the platform root at a temporary folder for the length of one test.
 */
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "bridge/CoreGraphics.h"
#include "bridge/Geometry.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "macos/PlatformRoot.h"

TEST(Geometry, MakersRoundToSinglePrecision) {
    const Halyard2015::NSRect r = Halyard2015::NSMakeRect(0, 0, 1, 1);
    EXPECT_EQ(r.origin.x, 0.0f);
    EXPECT_EQ(r.origin.y, 0.0f);
    EXPECT_EQ(r.size.width, 1.0f);
    EXPECT_EQ(r.size.height, 1.0f);
    EXPECT_EQ(Halyard2015::width(r), 1.0);

    // 0.1 has no exact binary form: narrowed to a float and widened again it reads
    // 0.10000000149011612. The exact comparison fails if a double is kept anywhere on the way.
    const Halyard2015::NSRect tenth = Halyard2015::NSMakeRect(0.1, 0.1, 0.1, 0.1);
    EXPECT_EQ(Halyard2015::x(tenth), 0.10000000149011612);
    EXPECT_EQ(Halyard2015::height(tenth), 0.10000000149011612);
    EXPECT_EQ(Halyard2015::NSMakeSize(0.1, 2).width, 0.1f);

    const Halyard2014::CGRect cg = Halyard2014::CGRectMake(1, 2, 3, 4);
    EXPECT_EQ(cg.x, 1.0f);
    EXPECT_EQ(cg.height, 4.0f);
    EXPECT_EQ(Halyard2014::NSPointMake(5, 6).y, 6.0f);
    EXPECT_EQ(Halyard2014::NSSizeMake(7, 8).width, 7.0f);
    EXPECT_EQ(Halyard2014::CGSizeMake(7, 8).height, 8.0f);
}

TEST(Geometry, RadianUsesTheSystemsFactor) {
    // M_PI lies about 6e-13 above the expected value, well outside the 1e-13 tolerance, so a
    // conversion built on M_PI fails here.
    EXPECT_NEAR(Halyard2015::radian(180), 3.1415926535892, 1e-13);
    EXPECT_NE(Halyard2015::radian(180), M_PI);
    EXPECT_NEAR(Halyard2015::radian(90), 1.5707963267946, 1e-13);
}

TEST(CoreGraphics, ColorCreateInvertsAlpha) {
    struct Case {
        fw::Color color;
        // Expected components as Core Graphics holds them, where alpha 1 is opaque. fw::Color
        // counts the other way: 51 becomes 1 - 51/255 = 0.8.
        float r, g, b, a;
    } cases[] = {
        {fw::Color::rgba(255, 128, 0, 0), 1, float(128.0 / 255), 0, 1},
        {fw::Color::rgba(0, 0, 0, 255), 0, 0, 0, 0},
        {fw::Color::rgba(0, 0, 255, 51), 0, 0, 1, float(1 - 51.0 / 255)},
    };
    for (const Case& c : cases) {
        macos::CGColorRef color = RAWCoreGraphics::CGColorCreate(c.color);
        // Fatal on purpose, since the reads below go up to v[3].
        ASSERT_EQ(macos::CGColorGetNumberOfComponents(color), 4u);
        const macos::CGFloat* v = macos::CGColorGetComponents(color);
        EXPECT_EQ(v[0], c.r);
        EXPECT_EQ(v[1], c.g);
        EXPECT_EQ(v[2], c.b);
        EXPECT_EQ(v[3], c.a);
        EXPECT_EQ(color->retainCount(), 1u); // the caller owns it
        macos::CGColorRelease(color);
    }
}

TEST(CoreGraphics, Transforms) {
    const auto id = RAWCoreGraphics::CGAffineTransformIdentity();
    EXPECT_EQ(id.a, 1.0f);
    EXPECT_EQ(id.b, 0.0f);
    EXPECT_EQ(id.c, 0.0f);
    EXPECT_EQ(id.d, 1.0f);
    EXPECT_EQ(id.tx, 0.0f);
    EXPECT_EQ(id.ty, 0.0f);
    const auto t = RAWCoreGraphics::CGAffineTransformMake(0.1, 2, 3, 4, 5, 6);
    EXPECT_EQ(double(t.a), 0.10000000149011612);
    EXPECT_EQ(t.ty, 6.0f);
}

TEST(CoreGraphics, ContextOfAPainterSavesAndRestoresState) {
    // A null painter raises, whereas a null context further down is let through.
    EXPECT_THROW(RAWCoreGraphics::CGContextRef(nullptr), fw::NilObjectException);

    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    macos::CGContextRef context = RAWCoreGraphics::CGContextRef(&painter);
    ASSERT_TRUE(context);
    EXPECT_EQ(RAWCoreGraphics::CGContextRef(&painter), context); // the same while it draws

    macos::CGColorRef red = RAWCoreGraphics::CGColorCreate(fw::Color::rgba(255, 0, 0));
    macos::CGColorRef blue = RAWCoreGraphics::CGColorCreate(fw::Color::rgba(0, 0, 255));
    macos::CGContextSetFillColorWithColor(context, red);
    // Red is current when the state is saved and blue is set after it. Pixel 0 is therefore filled
    // blue, and pixel 1, filled after the restore, must be red again.
    RAWCoreGraphics::CGContextSaveGState(context);
    macos::CGContextSetFillColorWithColor(context, blue);
    macos::CGContextFillRect(context, macos::CGRectMake(0, 0, 1, 1));
    RAWCoreGraphics::CGContextRestoreGState(context);
    macos::CGContextFillRect(context, macos::CGRectMake(1, 0, 1, 1));
    RAWCoreGraphics::CGContextRestoreGState(context); // unbalanced: nothing
    RAWCoreGraphics::CGContextSaveGState(nullptr);    // nil passes through
    painter.end();
    macos::CGColorRelease(red);
    macos::CGColorRelease(blue);

    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(2, 0), QColor(Qt::white));
}

class ConstantPointer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without a usable folder.
        ASSERT_TRUE(root.isValid());
        // The framework folder stays empty: its presence is what sets Security apart from
        // NoSuchKit in these tests.
        QDir(root.path()).mkpath("System/Library/Frameworks/Security.framework");
        macos::setPlatformRoot(root.path());
    }
    // Runs before the root member is destroyed and deletes its folder, so the platform root isn't
    // left pointing at a removed path.
    void TearDown() override { macos::setPlatformRoot({}); }
    QTemporaryDir root;
};

TEST_F(ConstantPointer, ReadsSecurityConstants) {
    fw::SystemLogCapture log;
    void* address = halyard2017::constantPointer("kSecCodeInfoTeamIdentifier", "Security");
    ASSERT_TRUE(address);
    // The address is that of the variable holding the string, not of the string itself, hence the
    // extra dereference.
    EXPECT_EQ(macos::toQString(*static_cast<macos::NSString* const*>(address)), "teamid");
    EXPECT_EQ(halyard2017::constantPointer("kSecCodeInfoTeamIdentifier", "Security"), address);
    EXPECT_EQ(macos::toQString(*static_cast<macos::NSString* const*>(
                  halyard2017::constantPointer("kSecOIDCommonName", "Security"))),
              "2.5.4.3");

    // An unknown name in a framework that loads gives null silently; the log stays empty over all
    // the lookups above.
    EXPECT_EQ(halyard2017::constantPointer("kSecNoSuchConstant", "Security"), nullptr);
    EXPECT_EQ(log.count(), 0);
}

TEST_F(ConstantPointer, MissingFrameworkIsLogged) {
    fw::SystemLogCapture log;
    EXPECT_EQ(halyard2017::constantPointer("kSecCodeInfoTeamIdentifier", "NoSuchKit"), nullptr);
    // Must be fatal, as first() needs a line to return.
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log.lines().first(),
              "halyard2017.constantPointer unable to get the constant value as we couldn't load the bundle.");
}
