/*
 * Exercises the layer that supplies drawing contexts, fonts, attributed strings, framework
 * constants and views, both directly and through the bridge that calls it. Drawing goes through a
 * stack of current contexts: setting one saves the previous one and restoring brings it back, so
 * each test that sets a context must restore it, as others expect none to be current. Tests that
 * go through the bridge for these services register them first. Several failed look-ups return
 * null, zero or an empty text and write to the system log, which a capture object records for
 * checking. The constants also depend on a platform root shared by the whole process, which their
 * fixture sets and resets.
 */
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QDir>
#include <QTextEdit>
#include <QWidget>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "bridge/Halyard2015.h"
#include "bridge/MenuItems.h"
#include "bridge/NSColor.h"
#include "bridge/NativeServices.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/AttributedString.h"
#include "macos/Graphics.h"
#include "macos/PlatformRoot.h"
#include "macos/Window.h"
#include "nativeui/TLGeometry.h"
#include "nativeui/tillerset.h"

namespace {
// Draws a colour the way the colour probe does: a context over a 1 x 1
// picture, made current, the colour set, the rectangle filled, the state restored.
QColor probe(const NSColorRef& color) {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        macos::id context = tillerset::NSGContextWithGraphics(&painter, false);
        EXPECT_TRUE(tillerset::NSGContextSetCurrent(context));
        EXPECT_EQ(macos::NSGraphicsContext::currentContext(), context);
        color->set();
        macos::NSRectFill(macos::NSMakeRect(0, 0, 1, 1));
        // Must come before the block ends: the painter is destroyed there, and a context still
        // current would refer to a dead painter.
        tillerset::NSGContextRestoreGraphicsState();
    }
    // Read after the block, when the painter has ended and the drawing is complete.
    return image.pixelColor(0, 0);
}
} // namespace

TEST(TillersetGraphics, ColourIsDrawnThroughTheCurrentContext) {
    EXPECT_EQ(macos::NSGraphicsContext::currentContext(), nullptr);
    EXPECT_EQ(probe(NSColor::colorWithCalibratedRedGreenBlueAlpha(1, 0, 0, 1)), QColor(255, 0, 0));
    // The saved state is restored: no context is current any more.
    EXPECT_EQ(macos::NSGraphicsContext::currentContext(), nullptr);

    // AppKit's fill replaces the pixels, transparency included.
    EXPECT_EQ(probe(NSColor::colorWithCalibratedRedGreenBlueAlpha(0, 0, 1, 0)).alpha(), 0);

    // One colour throughout, so the pixel drawn is the same wherever the pattern's origin falls.
    QImage tile(2, 2, QImage::Format_ARGB32);
    tile.fill(QColor(10, 200, 30));
    const NSColorRef pattern = NSColor::colorWithPatternImage(macos::NSImage::imageWithImage(tile));
    EXPECT_EQ(probe(pattern), QColor(10, 200, 30));

    EXPECT_THROW(tillerset::NSGContextWithGraphics(nullptr, false), fw::NilObjectException);
}

TEST(TillersetGraphics, NestedStatesComeBackInOrder) {
    QImage a(1, 1, QImage::Format_ARGB32), b(1, 1, QImage::Format_ARGB32);
    QPainter pa(&a), pb(&b);
    macos::id ca = tillerset::NSGContextWithGraphics(&pa, false);
    macos::id cb = tillerset::NSGContextWithGraphics(&pb, false);
    // Each set saves what was current: first nothing, then `ca`. Two sets therefore need two
    // restores, which give back `ca` and then nothing.
    tillerset::NSGContextSetCurrent(ca);
    tillerset::NSGContextSetCurrent(cb);
    EXPECT_EQ(macos::NSGraphicsContext::currentContext(), cb);
    tillerset::NSGContextRestoreGraphicsState();
    EXPECT_EQ(macos::NSGraphicsContext::currentContext(), ca);
    tillerset::NSGContextRestoreGraphicsState();
    EXPECT_EQ(macos::NSGraphicsContext::currentContext(), nullptr);
    tillerset::NSGContextRestoreGraphicsState(); // nothing saved: nothing happens
}

TEST(TillersetGraphics, RegisteredServicesLetTheBridgeDrawAPattern) {
    // The bridge reaches the drawing code through the registered services, so this comes before
    // the colour of a pattern is asked for.
    tillerset::registerNativeServices();
    ASSERT_TRUE(NativeServices::shared().available());
    QImage tile(1, 1, QImage::Format_ARGB32);
    tile.fill(QColor(0, 128, 255));
    const NSColorRef pattern = NSColor::colorWithPatternImage(macos::NSImage::imageWithImage(tile));
    // The opaque tile is expected with 0 in the fourth place, where QColor would hold 255.
    EXPECT_EQ(Halyard2015::XojoColor(pattern->Handle), fw::Color::rgba(0, 128, 255, 0));
}

TEST(TillersetFonts, NamesMapToFontFamilies) {
    const QString family = QFontDatabase::families().value(0);
    // The list of families may be empty, in which case `value(0)` gives an empty name and there is
    // nothing to test with.
    ASSERT_FALSE(family.isEmpty());
    // Size 0 asks for the system font size instead of a font of no height.
    auto* font = static_cast<macos::NSFont*>(tillerset::NSFontWithName(family, 0));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->pointSize(), macos::NSFont::systemFontSize());
    EXPECT_EQ(font->familyName(), family);
    // Names match without regard to case, and fractional sizes are kept unrounded.
    auto* sized = static_cast<macos::NSFont*>(tillerset::NSFontWithName(family.toUpper(), 18.5));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->pointSize(), 18.5);
    EXPECT_TRUE(tillerset::NSFontWithName(macos::NSFont::systemFontName(), 0));
    // An unknown name gives null. QFont by itself would quietly substitute another family, so the
    // name has to be checked against what exists.
    EXPECT_EQ(tillerset::NSFontWithName("No Such Typeface", 12), nullptr);
}

TEST(TillersetFonts, AttributedStringCarriesFontAndOffset) {
    macos::id font = tillerset::NSFontWithName(macos::NSFont::systemFontName(), 0);
    // The caller owns the returned string, and adopting it hands that reference to `raised`, which
    // releases it at the end of the scope.
    const macos::Strong raised = macos::Strong::adopt(tillerset::NSAttributedStringRef(" Name", font, 6));
    auto* s = static_cast<macos::NSAttributedString*>(raised.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->string(), " Name");
    EXPECT_EQ(s->attributeAtIndex(macos::NSFontAttributeName, 0), font);
    // Index 4 is the last of the five characters in " Name", so the offset has to cover the whole
    // string and not just its start.
    auto* offset = static_cast<macos::NSNumber*>(s->attributeAtIndex(macos::NSBaselineOffsetAttributeName, 4));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->doubleValue(), 6.0);

    // An offset of 0 leaves the attribute out altogether instead of storing the number 0.
    const macos::Strong plain = macos::Strong::adopt(tillerset::NSAttributedStringRef("x", font, 0));
    EXPECT_EQ(static_cast<macos::NSAttributedString*>(plain.get())->attributeAtIndex(macos::NSBaselineOffsetAttributeName, 0),
              nullptr);

    // Opened just before the failing call, so that the list compared below holds that call's line
    // and nothing else.
    fw::SystemLogCapture log;
    EXPECT_EQ(tillerset::NSAttributedStringRef("x", nullptr, 0), nullptr);
    EXPECT_EQ(log.lines(), QStringList{"tillerset.NSAttributedStringRef inNSFont = nil"});
}

// The bridge's title of a picture and a name takes its font and its text's
// attributes from this layer.
TEST(TillersetFonts, BridgeTitleOfIconAndTextUsesTheLayersFontAndString) {
    tillerset::registerNativeServices();
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::green);
    const QString family = QFontDatabase::families().value(0);
    // The dynamic cast passes a null result through, so the same helper serves the titles that
    // succeed and the one that fails.
    const auto build = [&](macos::id picture, const QString& font, double size, double offset) {
        return dynamic_cast<macos::NSMutableAttributedString*>(
            Halyard2015::NSAttributedStringWithIconAndText(picture, QStringLiteral(" Ann Example"), font, size, offset));
    };
    { // the shared empty attributes and the like exist before counting
        macos::AutoreleasePool warmUp;
        build(nullptr, macos::NSFont::systemFontName(), 0, 6);
    }
    // Known by name, as the system looks Cocoa classes up.
    for (const char* name : {"NSMutableAttributedString", "NSTextAttachment", "NSTextAttachmentCell"})
        EXPECT_TRUE(macos::NSClassFromString(QString::fromLatin1(name))) << name;
    // Counted after the warm-up and the class look-ups, so that objects created once and then kept
    // do not show up as leaks at the end.
    const int64_t live = macos::Object::liveObjects();
    {
        macos::AutoreleasePool pool;
        macos::NSImage* picture = macos::NSImage::make(img);
        // `points` is the size expected in the result. It differs from `size` only where 0 is
        // passed and the system size stands in.
        struct Case {
            QString font;
            double size, offset, points;
        };
        std::vector<Case> cases{{macos::NSFont::systemFontName(), 0, 6, macos::NSFont::systemFontSize()},
                                {macos::NSFont::systemFontName(), 20, 0, 20}};
        if (!family.isEmpty())
            cases.push_back({family, 9.5, -2.5, 9.5});
        for (const Case& c : cases) {
            macos::NSMutableAttributedString* s = build(picture, c.font, c.size, c.offset);
            ASSERT_TRUE(s) << c.font.toStdString();
            EXPECT_EQ(s->string(), QString(QChar(macos::NSAttachmentCharacter)) + QStringLiteral(" Ann Example"));
            // The picture first, as an attachment without a font of its own.
            auto* attachment = dynamic_cast<macos::NSTextAttachment*>(s->attributeAtIndex(macos::NSAttachmentAttributeName, 0));
            ASSERT_TRUE(attachment);
            EXPECT_EQ(attachment->attachmentCell()->image(), picture);
            EXPECT_EQ(s->attributeAtIndex(macos::NSFontAttributeName, 0), nullptr);
            // Then every character of the text in the font, raised by a non-zero offset.
            for (qsizetype i : {qsizetype(1), s->length() - 1}) {
                // The attachment character and the 12 characters of text make a length of 13, so
                // the indexes tried are 1 and 12, the two ends of the text.
                auto* font = dynamic_cast<macos::NSFont*>(s->attributeAtIndex(macos::NSFontAttributeName, i));
                ASSERT_TRUE(font);
                EXPECT_EQ(font->fontName(), c.font);
                EXPECT_DOUBLE_EQ(font->pointSize(), c.points);
                auto* offset = dynamic_cast<macos::NSNumber*>(s->attributeAtIndex(macos::NSBaselineOffsetAttributeName, i));
                if (c.offset == 0) {
                    EXPECT_EQ(offset, nullptr);
                } else {
                    ASSERT_TRUE(offset);
                    EXPECT_DOUBLE_EQ(offset->doubleValue(), c.offset);
                }
                EXPECT_EQ(s->attributeAtIndex(macos::NSAttachmentAttributeName, i), nullptr);
            }
        }
        // A copy is a snapshot; appending to a string itself doubles it.
        macos::NSMutableAttributedString* s = build(picture, macos::NSFont::systemFontName(), 0, 0);
        // Appending a string to itself reads from what it is growing, so the source must be
        // settled first. Here `half` is 13 and the result 26, while the copy stays at 13. Index 13
        // is then the second attachment and index 25 the last character with a font.
        const macos::Strong snapshot = macos::Strong::adopt(s->copy());
        const qsizetype half = static_cast<macos::NSAttributedString*>(snapshot.get())->length();
        s->appendAttributedString(s);
        EXPECT_EQ(s->length(), 2 * half);
        EXPECT_EQ(static_cast<macos::NSAttributedString*>(snapshot.get())->length(), half);
        EXPECT_FALSE(snapshot->isKindOfClass(macos::NSMutableAttributedString::classObject()));
        EXPECT_TRUE(s->attributeAtIndex(macos::NSAttachmentAttributeName, half));
        EXPECT_TRUE(s->attributeAtIndex(macos::NSFontAttributeName, 2 * half - 1));

        fw::SystemLogCapture log;
        // An unknown font fails the whole title: the result is null, not a title reduced to its
        // picture.
        EXPECT_EQ(build(picture, QStringLiteral("No Such Font Family"), 12, 6), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("tillerset.NSAttributedStringRef inNSFont = nil")));
        // Gives up the test's own reference. The titles go when the pool drains at the end of this
        // block, which has to happen before the objects are counted again.
        picture->release();
    }
    // The string lived in the pool only, and the builder kept nothing.
    EXPECT_EQ(macos::Object::liveObjects(), live);
}

// Points the platform root at an empty temporary directory for each test, so a framework is found
// only if the test stages it. The root is shared by the whole process, hence the reset in
// `TearDown`.
class TillersetConstants : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        macos::setPlatformRoot(root.path());
    }
    void TearDown() override { macos::setPlatformRoot({}); }
    // An empty directory is enough: the look-up needs the framework to exist but takes no value
    // from files inside it.
    void stageCocoa() { QDir(root.path()).mkpath("System/Library/Frameworks/Cocoa.framework"); }
    QTemporaryDir root;
};

TEST_F(TillersetConstants, ReadsAppKitAndFoundationStrings) {
    stageCocoa();
    fw::SystemLogCapture log;
    // A constant's text need not equal its name, so a look-up that merely echoed the name would
    // fail here.
    EXPECT_EQ(tillerset::NSStringConstant("NSImageNameApplicationIcon"), "NSApplicationIcon");
    EXPECT_EQ(tillerset::NSStringConstant("NSFontAttributeName"), macos::NSFontAttributeName);
    EXPECT_EQ(tillerset::NSStringConstant("NSLocaleIdentifier"), "locale:id");
    // Successful look-ups write nothing. This has to be checked before the unknown name below,
    // whose line goes to the same capture.
    EXPECT_EQ(log.count(), 0);

    EXPECT_EQ(tillerset::NSStringConstant("NSNoSuchConstant"), "");
    EXPECT_EQ(log.lines(), QStringList{"tillerset.NSStringConstant unable to get the constant value for \"NSNoSuchConstant\"."});
}

TEST_F(TillersetConstants, MissingFrameworkWritesBothLines) {
    fw::SystemLogCapture log;
    EXPECT_EQ(tillerset::NSStringConstant("NSImageNameApplicationIcon"), "");
    // One line more than for an unknown name with the framework in place.
    EXPECT_EQ(log.count(), 2);
}

TEST_F(TillersetConstants, TheHelpMenuFindsTheApplicationIconByItsExportedName) {
    tillerset::registerNativeServices();
    {
        // Without the Cocoa framework the constant has no text, so the item has no picture.
        fw::SystemLogCapture log;
        EXPECT_TRUE(Halyard2015::menuItemApplicationInfo()->icon().isNull());
        EXPECT_TRUE(log.contains(
            QStringLiteral("tillerset.NSStringConstant unable to get the constant value for \"NSImageNameApplicationIcon\".")));
    }
    // Staged after a look-up has already failed in this process, so a failure must not be
    // remembered: the next item has to find the constant.
    stageCocoa();
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon))); // the icon of a program without a bundle
    // Without a menu to wait for, the icon is there as soon as the item is made.
    const auto item = Halyard2015::menuItemApplicationInfo();
    EXPECT_FALSE(item->icon().isNull());
    // In the Help menu, the icon is decoded when the menu first opens.
    QMenu help;
    const auto later = Halyard2015::menuItemApplicationInfo(&help);
    help.addAction(later.get());
    EXPECT_TRUE(later->icon().isNull());
    // `popup` returns at once, unlike `exec`, so the icon can be checked while the menu is open.
    help.popup(QPoint(10, 10));
    EXPECT_FALSE(later->icon().isNull());
    help.close();
    // The window icon belongs to the whole application and would otherwise carry over into later
    // tests.
    QGuiApplication::setWindowIcon(QIcon());
}

TEST(TillersetWindows, AnimationBehavioursAreAppKits) {
    // AppKit's own numbering leaves out 1, so these values must be fixed explicitly and not left
    // to be counted up.
    EXPECT_EQ(int32_t(tillerset::NSWindowAnimationBehavior::DocumentWindow), 3);
    EXPECT_EQ(int32_t(tillerset::NSWindowAnimationBehavior::Default), 0);
}

TEST(TillersetLookUps, SelectorsConstantsAndViews) {
    const macos::Class* color = macos::NSClassFromString(QStringLiteral("NSColor"));
    EXPECT_TRUE(tillerset::respondsToSelector(color, QStringLiteral("controlAlternatingRowBackgroundColors")));
    EXPECT_FALSE(tillerset::respondsToSelector(color, QStringLiteral("labelColor")));
    // A null object answers no selector, and asking it is not an error.
    EXPECT_FALSE(tillerset::respondsToSelector(static_cast<macos::id>(nullptr), QStringLiteral("copy")));

    EXPECT_DOUBLE_EQ(tillerset::CGFloatConstant(QStringLiteral("NSFontWeightThin")), -0.6);
    EXPECT_DOUBLE_EQ(tillerset::CGFloatConstant(QStringLiteral("NSFontWeightRegular")), 0.0);
    fw::SystemLogCapture log;
    // A failed look-up gives 0.0, the same value as the regular weight above. Only the line in the
    // log tells the two apart.
    EXPECT_DOUBLE_EQ(tillerset::CGFloatConstant(QStringLiteral("NSFontWeightNoSuch")), 0.0);
    EXPECT_EQ(log.lines().size(), 1);

    // A class that cannot be found gives null, so callers must check before using the view.
    EXPECT_EQ(tillerset::initWithFrame(QStringLiteral("NSVisualEffectView"), 0, 0, 10, 10), nullptr);
    const macos::Strong view = macos::Strong::adopt(tillerset::initWithFrame(QStringLiteral("NSView"), 0, 0, 120, 24));
    ASSERT_TRUE(view.get());
    EXPECT_EQ(tillerset::boundsRect(view.get()), QRect(0, 0, 120, 24));

    EXPECT_DOUBLE_EQ(tillerset::NSFontSystemFontSize(), 13.0);
    EXPECT_FALSE(tillerset::NSFontSystemFontName(QStringLiteral("NSFontWeightThin"), true).isEmpty());
}

TEST(TillersetGraphics, RowBackgroundsAlternateWithTheRowsParity) {
    QWidget list;
    QPalette palette = QApplication::palette();
    const QColor base = palette.color(QPalette::Base), alternate = palette.color(QPalette::AlternateBase);
    for (int row : {0, 1, 2, 3, 101}) {
        QImage cell(40, 18, QImage::Format_ARGB32);
        // Black underneath makes an area left unpainted show up in the two opposite corners read
        // below, (0, 0) and (39, 17) of a 40 x 18 cell.
        cell.fill(Qt::black);
        QPainter painter(&cell);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        tillerset::paintRowBackground(&list, painter, cell.rect(), row);
        // The painter belongs to the caller, and a hint set beforehand has to survive the call.
        EXPECT_TRUE(painter.testRenderHint(QPainter::SmoothPixmapTransform));
        painter.end();
        // An odd row takes the alternate colour: 1, 3 and 101 here, while 0 and 2 take the base
        // colour.
        const QColor expected = row % 2 ? alternate : base;
        EXPECT_EQ(cell.pixelColor(0, 0).rgb(), expected.rgb()) << row;
        EXPECT_EQ(cell.pixelColor(39, 17).rgb(), expected.rgb()) << row;
    }
    QImage any(4, 4, QImage::Format_ARGB32);
    QPainter p(&any);
    EXPECT_THROW(tillerset::paintRowBackground(nullptr, p, any.rect(), 0), fw::NilObjectException);
}

TEST(TillersetGraphics, SetCurrentOnAPainterAndThePatternPhase) {
    QImage image(4, 4, QImage::Format_ARGB32);
    QPainter painter(&image);
    ASSERT_TRUE(tillerset::NSGContextSetCurrent(&painter));
    macos::id current = tillerset::NSGContextCurrent();
    ASSERT_TRUE(current);
    EXPECT_FALSE(tillerset::NSGContextSetCurrent(&painter)); // already drawn into: nothing pushed
    // The phase ends up as the painter's brush origin, from which Qt lays out tiled brushes.
    tillerset::NSGContextSetPatternPhase(current, 3, 2);
    EXPECT_EQ(painter.brushOrigin(), QPoint(3, 2));
    EXPECT_TRUE(static_cast<macos::NSGraphicsContext*>(tillerset::NSGContextWithGraphics(&painter, true))->isFlipped());
    EXPECT_FALSE(static_cast<macos::NSGraphicsContext*>(tillerset::NSGContextWithGraphics(&painter, false))->isFlipped());
    // One restore is enough because the second set returned false and saved nothing. A caller
    // should restore only after a set that returned true.
    tillerset::NSGContextRestoreGraphicsState();
    EXPECT_EQ(tillerset::NSGContextCurrent(), nullptr);
}

TEST(TillersetRichText, LengthInUTF16UnitsAndRTFData) {
    QTextEdit area;
    EXPECT_EQ(tillerset::textLength(&area), 0);
    // Text of length 0 still gives data, since an RTF document has a header even without content.
    auto* empty = dynamic_cast<macos::NSData*>(tillerset::RTFData(&area));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->byteArray().startsWith("{\\rtf1"));
    area.setPlainText(QString::fromUtf8("Crate \xF0\x9F\x93\xA6")); // a character beyond the basic plane
    // "Crate " takes 6 units and the last character a surrogate pair, which makes 8. Counting
    // characters would give 7 and UTF-8 bytes 10.
    EXPECT_EQ(tillerset::textLength(&area), 8);
    tillerset::setInspectorBar(&area, true);
    EXPECT_TRUE(tillerset::inspectorBar(&area));
    EXPECT_TRUE(tillerset::documentView(&area));
}
