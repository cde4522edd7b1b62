/*
 * Checks the conversions between Cocoa objects and the framework's variants in both directions.
 * XojoValue picks the variant kind from the object's class, and for numbers from the type letter;
 * NSObjectRef and its array, dictionary, colour, date and URL companions go the other way.
 * Unsupported input is expected to raise an exception, often with a log line that a
 * SystemLogCapture catches. Each test opens an autorelease pool first, so that the objects it gets
 * from Cocoa's convenience constructors last until the test ends.
 */
#include <gtest/gtest.h>

#include "bridge/CocoaObject.h"
#include "bridge/Halyard2014URL.h"
#include "bridge/Halyard2015.h"
#include "bridge/NSDictionary.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/NSURL.h"

namespace H = Halyard2015;
namespace mac = macos;

TEST(XojoValue, NumbersByTypeLetterAndBooleansStayBooleans) {
    mac::AutoreleasePool pool;
    // Nil converts to a nil variant, also with the logging argument set.
    EXPECT_TRUE(H::XojoValue(nullptr, true).isNil());
    struct Case {
        mac::id n;
        fw::Variant expected;
    };
    // Widths below 32 bits widen but keep their signedness: an unsigned short 65535 is expected as
    // uint32_t, a short -2 as int32_t.
    const std::vector<Case> cases = {
        {mac::NSNumber::numberWithUnsignedInt(4000000000u), fw::Variant(uint32_t(4000000000u))},
        {mac::NSNumber::numberWithInt(-1), fw::Variant(int32_t(-1))},
        {mac::NSNumber::numberWithUnsignedShort(65535), fw::Variant(uint32_t(65535))},
        {mac::NSNumber::numberWithShort(-2), fw::Variant(int32_t(-2))},
        {mac::NSNumber::numberWithLongLong(int64_t(1) << 40), fw::Variant(int64_t(1) << 40)},
        {mac::NSNumber::numberWithDouble(1.25), fw::Variant(1.25)},
        {mac::NSNumber::numberWithFloat(0.5f), fw::Variant(0.5f)},
        // A char number that is no Boolean reads as an unsigned number...
        {mac::NSNumber::numberWithChar(1), fw::Variant(uint64_t(1))},
        // ...while Cocoa's Booleans, which report the same letter, stay Booleans.
        {mac::NSNumber::numberWithBool(true), fw::Variant(true)},
        {mac::NSNumber::numberWithBool(false), fw::Variant(false)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(H::XojoValue(c.n) == c.expected) << c.n->description().toStdString();

    // Starts after the table, so the lines found can only come from the one call that asks for
    // logging.
    fw::SystemLogCapture log;
    H::XojoValue(mac::NSNumber::numberWithInt(3), true);
    EXPECT_TRUE(log.contains("Halyard2015.XojoValue className:NSNumber"));
    EXPECT_TRUE(log.contains("Halyard2015.XojoValue numberType: i"));
}

TEST(XojoValue, URLsTextsDataAndDates) {
    mac::AutoreleasePool pool;
    // The scheme matches in any letter case and %20 is decoded, giving a file handle. The next
    // URL, "file:/tmp/x", lacks the two slashes and stays plain text.
    fw::Variant file = H::XojoValue(mac::NSURL::URLWithString("FILE:///tmp/a%20b.txt"));
    ASSERT_TRUE(file.fileHandle());
    EXPECT_EQ(file.fileHandle()->nativePath(), "/tmp/a b.txt");
    EXPECT_EQ(H::XojoValue(mac::NSURL::URLWithString("file:/tmp/x")).toText(), "file:/tmp/x");
    EXPECT_EQ(H::XojoValue(mac::NSURL::URLWithString("https://example.com/")).toText(), "https://example.com/");

    // The explicit length 3 is needed, as the text would otherwise end at the zero character.
    EXPECT_EQ(H::XojoValue(mac::NSString::stringWithString(QString::fromUtf8("a\0b", 3))).toText(), QString::fromUtf8("a\0b", 3));
    auto block = H::XojoValue(mac::NSData::dataWithBytes("", 0)).object<fw::MemoryBlock>();
    // Empty data must give a block of size 0, not nil.
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 0);

    // Dates keep their moment and show it at the offset in force now.
    const fw::Variant d = H::XojoValue(mac::NSDate::dateWithTimeIntervalSince1970(86400.5));
    ASSERT_EQ(d.kind(), fw::Kind::Date);
    EXPECT_EQ(d.get<fw::Date>().secondsSince1970(), 86400.5);
    EXPECT_EQ(d.get<fw::Date>().gmtOffset(), fw::Date::localOffsetHours());
    // Only the moment crosses over, half second included; the offset of 2.0 hours must not shift
    // it.
    auto* back = static_cast<mac::NSDate*>(H::NSDateRef(fw::Date(86400.5, 2.0)));
    EXPECT_EQ(back->timeIntervalSince1970(), 86400.5);
    fw::Date two(0, 2.0);
    // The offset changes what is shown: moment 0 reads 02:00 at +2 hours, yet converts to 0.0
    // below.
    EXPECT_EQ(two.sqlDateTime(), "1970-01-01 02:00:00");
    EXPECT_EQ(static_cast<mac::NSDate*>(H::NSDateRef(two))->timeIntervalSince1970(), 0.0);
}

TEST(XojoValue, ContainersAndUnsupportedKinds) {
    mac::AutoreleasePool pool;
    auto* d = mac::NSMutableDictionary::dictionary();
    d->setObject(mac::NSArray::array(), "empty");
    // NSDictionary keys are case-sensitive, so Cocoa holds three entries here and the drop to two
    // happens in the conversion.
    d->setObject(mac::NSString::stringWithString("1"), "Key");
    d->setObject(mac::NSString::stringWithString("2"), "KEY");
    fw::Variant v = H::XojoValue(d);
    ASSERT_TRUE(v.dictionary());
    // An empty array stays an (empty) array.
    ASSERT_TRUE(v.dictionary()->value("empty").array());
    EXPECT_EQ(v.dictionary()->value("empty").array()->size(), 0);
    // Keys that differ only in letter case meet in one entry; the later wins.
    EXPECT_EQ(v.dictionary()->count(), 2);
    EXPECT_EQ(v.dictionary()->value("key").toText(), "2");

    auto* dicts = mac::NSMutableArray::array();
    dicts->addObject(mac::NSDictionary::dictionary());
    dicts->addObject(mac::NSDictionary::dictionary());
    // Dictionaries alone give an array typed for dictionaries; a text followed by a dictionary
    // gives a Variant array.
    EXPECT_EQ(H::XojoValue(dicts).array()->elementKind(), fw::Array::ElementKind::Dictionary);
    auto* mixed = mac::NSMutableArray::array();
    mixed->addObject(mac::NSString::stringWithString("s"));
    mixed->addObject(mac::NSDictionary::dictionary());
    EXPECT_EQ(H::XojoValue(mixed).array()->elementKind(), fw::Array::ElementKind::Variant);
    // Here the text comes after dictionaries, and the conversion raises instead of falling back to
    // Variant as it does for the mixed array. The order of the elements matters.
    dicts->addObject(mac::NSString::stringWithString("not a dictionary"));
    EXPECT_THROW(H::XojoValue(dicts), fw::IllegalCastException);

    d->setObject(mac::NSNull::null(), "null");
    fw::SystemLogCapture log;
    // One unsupported value makes the whole dictionary fail, and the log names its class.
    EXPECT_THROW(H::XojoValue(d), fw::UnsupportedFormatException);
    EXPECT_TRUE(log.contains("Halyard2015.XojoValue unable to obtain that dataType as it's not supported at this time:NSNull"));

    // The array has two elements, so index 2 is just past the end.
    EXPECT_THROW(H::NSArrayObjectAtIndex(mixed, 2), fw::ObjCException);
    EXPECT_EQ(H::NSArrayCount(mixed), 2u);
    mac::id out = nullptr;
    EXPECT_TRUE(H::NSDictionaryHasKeyReturnValue(d, "Key", out));
    // This lookup respects letter case, unlike the converted dictionary above. A miss leaves the
    // out argument null, even straight after a hit into the same variable.
    EXPECT_FALSE(H::NSDictionaryHasKeyReturnValue(d, "key", out));
    EXPECT_EQ(out, nullptr);
}

TEST(XojoValue, ColoursAndSmallHelpers) {
    mac::AutoreleasePool pool;
    fw::Color c = H::XojoColor(mac::NSColor::colorWithCalibratedRed(1.0, 0.5, 0.0, 0.5));
    // Fractions are dropped: 0.5 * 255 = 127.5 gives 127. Alpha is turned round first, and (1 -
    // 0.5) * 255 ends at 127 too.
    EXPECT_EQ(c, fw::Color::rgba(255, 127, 0, 127));
    // Every channel value survives the trip to Cocoa and back.
    for (int x = 0; x < 256; ++x) {
        // Because reading back truncates, a channel returning slightly below its value would come
        // out one too low. Red, green and alpha run through all 256 values, blue through 0 to 127.
        const fw::Color in = fw::Color::rgba(x, 255 - x, x / 2, x);
        EXPECT_EQ(H::XojoColor(H::NSColorRef(in)), in) << x;
    }
    // A greyscale colour has no red, green or blue of its own; its white level fills all three.
    EXPECT_EQ(H::XojoColor(mac::NSColor::colorWithCalibratedWhite(1.0, 1.0)), fw::Color::rgba(255, 255, 255, 0));

    // All bits of the key must be set: 6 is binary 110, which contains 2 (010) but not 3 (011).
    // Key 0 asks for no bits and so is found in any number.
    EXPECT_TRUE(H::IntegerHasKey(6, 2));
    EXPECT_FALSE(H::IntegerHasKey(6, 3));
    EXPECT_TRUE(H::IntegerHasKey(-5, 0));
    // Setting adds the key's bits, 4 | 1 = 5, and clearing takes them away, 5 without 1 = 4.
    EXPECT_EQ(H::integerSetValueForKey(4, true, 1), 5);
    EXPECT_EQ(H::integerSetValueForKey(5, false, 1), 4);
    EXPECT_EQ(H::stringValue(true), "YES");
    EXPECT_EQ(H::stringValue(false), "NO");
    EXPECT_TRUE(H::NSClassAvailable("NSMutableArray"));
    EXPECT_FALSE(H::NSClassAvailable("NoSuchClass"));
    EXPECT_EQ(H::NSNumberClass(), mac::NSNumber::classObject());
    EXPECT_EQ(H::NSBooleanClass(), mac::NSBoolean::classObject());
    EXPECT_FALSE(H::respondsToSelector(nullptr, "count"));
    EXPECT_TRUE(H::respondsToSelector(mac::NSArray::array(), "count"));
    EXPECT_EQ(H::description(nullptr), "");
}

TEST(NSObjectRef, KindsAndRefusals) {
    mac::AutoreleasePool pool;
    {
        fw::SystemLogCapture log;
        EXPECT_EQ(H::NSObjectRef(fw::Variant()), nullptr);
        EXPECT_TRUE(log.contains("Halyard2015.NSObjectRef unable to convert to NSObject as XojoObject is Nil"));
    }
    // The cast is unchecked, so pass only variants that convert to an NSNumber.
    auto number = [](const fw::Variant& v) { return static_cast<mac::NSNumber*>(H::NSObjectRef(v)); };
    EXPECT_EQ(number(int64_t(1) << 40)->objCType(), "q");
    EXPECT_EQ(number(int64_t(1) << 40)->longLongValue(), int64_t(1) << 40);
    EXPECT_EQ(number(int32_t(-1))->objCType(), "i");
    // Tested by class because a Boolean's type letter is the same as a char number's.
    EXPECT_TRUE(number(true)->isKindOfClass(mac::NSBoolean::classObject()));
    EXPECT_EQ(number(2.5)->objCType(), "d");
    EXPECT_EQ(number(0.5f)->objCType(), "f");

    // Text converts whole, an embedded zero character included.
    EXPECT_EQ(mac::toQString(H::NSObjectRef(QString::fromUtf8("a\0b", 3))), QString::fromUtf8("a\0b", 3));
    EXPECT_EQ(mac::toQString(H::NSObjectRef(QString())), "");
    auto* nsString = H::NSObjectRef(QString("x"));
    ASSERT_NE(nsString, nullptr);

    // Transparency 0 becomes Cocoa alpha 1, and 255 below becomes 0.
    auto* red = static_cast<mac::NSColor*>(H::NSObjectRef(fw::Color::rgba(255, 128, 0, 0)));
    double r, g, b, a;
    red->getRed(&r, &g, &b, &a);
    EXPECT_DOUBLE_EQ(r, 1.0);
    EXPECT_NEAR(g, 128 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(a, 1.0);
    static_cast<mac::NSColor*>(H::NSObjectRef(fw::Color::rgba(1, 2, 3, 255)))->getRed(&r, &g, &b, &a);
    EXPECT_DOUBLE_EQ(a, 0.0);

    auto cocoa = std::make_shared<CocoaObject>(mac::NSString::stringWithString("c"), true);
    // Wrapped objects and raw pointers come back as the very same object, not as a copy.
    EXPECT_EQ(H::NSObjectRef(fw::Variant(cocoa)), cocoa->ID());
    mac::id p = mac::NSArray::array();
    EXPECT_EQ(H::NSObjectRef(fw::Pointer{p}), p);
    auto file = fw::FileHandle::make("/tmp");
    // The path is given without a trailing slash, but the URL of a folder carries one.
    EXPECT_EQ(static_cast<mac::NSURL*>(H::NSObjectRef(fw::Variant(file)))->absoluteString(), "file:///tmp/");

    fw::SystemLogCapture log;
    // An NSObject wrapper is refused although a CocoaObject is accepted. uint64_t is refused as
    // well, so the value XojoValue makes from a char number can't go back this way.
    EXPECT_THROW(H::NSObjectRef(fw::Variant(NSObject::make(p, true))), fw::UnsupportedFormatException);
    EXPECT_THROW(H::NSObjectRef(uint64_t(3)), fw::UnsupportedFormatException);
    EXPECT_TRUE(log.contains("Halyard2015.NSObjectRef unsupported data type "));
    // The two namespaces differ on a null file: Halyard2015 returns null, Halyard2014 raises.
    EXPECT_EQ(H::NSURLRef(nullptr), nullptr);
    EXPECT_THROW(Halyard2014::NSURLRef(nullptr), fw::NilObjectException);
    EXPECT_NE(Halyard2014::NSURLRef(file), nullptr);
}

TEST(NSArrayRef, ElementsByKind) {
    mac::AutoreleasePool pool;
    auto arr = [](mac::id o) { return static_cast<mac::NSArray*>(o); };
    // No elements give an empty array, not null.
    EXPECT_EQ(arr(H::NSArrayRef({}))->count(), 0);
    EXPECT_EQ(static_cast<mac::NSNumber*>(arr(H::NSArrayRef({int32_t(5)}))->objectAtIndex(0))->intValue(), 5);
    auto texts = fw::Array::ofTexts({"a", "b"});
    // An array passed as the only element is spread out, so it equals the same texts passed one by
    // one.
    EXPECT_TRUE(arr(H::NSArrayRef({fw::Variant(texts)}))->isEqual(arr(H::NSArrayRef({"a", "b"}))));
    auto nested = fw::Array::make(fw::Array::ElementKind::Variant,
                                  {fw::Variant(fw::Array::make(fw::Array::ElementKind::Int32, {int32_t(1), int32_t(2)}))});
    // Only the outermost array is spread: its single element, the Int32 array, stays nested with
    // its two numbers.
    auto* outer = arr(H::NSArrayRef({fw::Variant(nested)}));
    ASSERT_EQ(outer->count(), 1);
    EXPECT_EQ(arr(outer->objectAtIndex(0))->count(), 2);

    fw::SystemLogCapture log;
    // Typed Boolean and Int64 arrays are refused, yet Booleans inside a Variant array convert, as
    // checked below.
    EXPECT_THROW(H::NSArrayRef({fw::Variant(fw::Array::make(fw::Array::ElementKind::Boolean, {true}))}),
                 fw::UnsupportedFormatException);
    EXPECT_THROW(H::NSArrayRef({fw::Variant(fw::Array::make(fw::Array::ElementKind::Int64, {int64_t(1)}))}),
                 fw::UnsupportedFormatException);
    EXPECT_TRUE(log.contains("Halyard2015.NSArrayRef unsupported array data type "));
    EXPECT_EQ(arr(H::NSArrayRef({fw::Variant(fw::Array::make(fw::Array::ElementKind::Variant, {true, false}))}))->count(), 2);
    // A Cocoa array can't hold nil, so a nil element raises here, whereas a dictionary entry with
    // a nil value is skipped.
    EXPECT_THROW(H::NSArrayRef({fw::Variant(fw::Array::make(fw::Array::ElementKind::Variant, {fw::Variant()}))}),
                 fw::ObjCException);
}

TEST(NSDictionaryRef, EntriesAndKeys) {
    mac::AutoreleasePool pool;
    // A null dictionary gives an empty mutable one, so callers needn't check for null.
    auto* empty = static_cast<mac::NSDictionary*>(H::NSDictionaryRef(nullptr));
    EXPECT_TRUE(empty->isKindOfClass(mac::NSMutableDictionary::classObject()));
    EXPECT_EQ(empty->count(), 0);

    auto d = fw::Dictionary::make();
    // Keys turn into text: the number 5 is found as "5".
    d->setValue(int32_t(5), "five");
    // The nil value is left out and logged, which is why one entry remains.
    d->setValue("gone", fw::Variant());
    fw::SystemLogCapture log;
    auto* out = static_cast<mac::NSDictionary*>(H::NSDictionaryRef(d));
    EXPECT_EQ(out->count(), 1);
    EXPECT_EQ(out->keys(), QStringList{"5"});
    EXPECT_TRUE(log.contains("Halyard2015.NSDictionaryRef failed to convert object to a NSObject Ptr."));
    // An unsupported kind isn't skipped like nil: it stops the whole conversion.
    d->setValue("bad", uint32_t(1));
    EXPECT_THROW(H::NSDictionaryRef(d), fw::UnsupportedFormatException);
}
