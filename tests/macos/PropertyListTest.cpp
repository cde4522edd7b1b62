#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstring>
#include <plist/plist.h>

#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/NSURL.h"
#include "macos/PropertyList.h"

using namespace macos;

namespace {

const char* kSample = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>flag</key><true/>
	<key>off</key><false/>
	<key>count</key><integer>-42</integer>
	<key>ratio</key><real>1.5</real>
	<key>name</key><string>a &amp; b &lt;c&gt;</string>
	<key>empty</key><array/>
	<key>list</key><array><string>x</string><integer>2</integer></array>
	<key>when</key><date>2001-01-01T00:00:10Z</date>
	<key>blob</key><data>AAECAw==</data>
	<key>nested</key><dict><key>inner</key><string>v</string></dict>
</dict>
</plist>
)";

id parse(const QByteArray& bytes, unsigned long options = NSPropertyListSerialization::Immutable) {
    return NSPropertyListSerialization::propertyListWithBytes(bytes, options);
}

QByteArray toBinary(const QByteArray& xml) {
    plist_t p = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &p);
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(p, &out, &len);
    QByteArray b(out, len);
    plist_to_bin_free(out);
    plist_free(p);
    return b;
}

// Assembles binary property lists object by object, so that broken ones
// (cycles, deep chains, lying headers) can be made on purpose.
struct BinaryPlist {
    std::vector<QByteArray> objects;
    int refSize = 4;
    static QByteArray be(uint64_t v, int n) {
        QByteArray b(n, '\0');
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            b[i] = char(v & 0xFF);
        return b;
    }
    static QByteArray marker(int type, uint64_t len) {
        if (len < 15)
            return QByteArray(1, char((type << 4) | int(len)));
        return QByteArray(1, char((type << 4) | 0xF)) + char(0x13) + be(len, 8);
    }
    int add(QByteArray o) { objects.push_back(std::move(o)); return int(objects.size()) - 1; }
    int string(const QByteArray& s) { return add(marker(5, uint64_t(s.size())) + s); }
    int integer(int64_t v) { return add(QByteArray(1, char(0x13)) + be(uint64_t(v), 8)); }
    QByteArray refs(const std::vector<int>& r) const {
        QByteArray b;
        for (int x : r)
            b += be(uint64_t(x), refSize);
        return b;
    }
    int array(const std::vector<int>& r) { return add(marker(0xA, r.size()) + refs(r)); }
    void setArray(int at, const std::vector<int>& r) { objects[size_t(at)] = marker(0xA, r.size()) + refs(r); }
    int dict(const std::vector<int>& keys, const std::vector<int>& values) {
        return add(marker(0xD, keys.size()) + refs(keys) + refs(values));
    }
    QByteArray build(uint64_t top, uint64_t countOverride = 0) const {
        QByteArray out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const QByteArray& o : objects) {
            offsets.push_back(uint64_t(out.size()));
            out += o;
        }
        const uint64_t table = uint64_t(out.size());
        for (uint64_t off : offsets)
            out += be(off, 8);
        out += QByteArray(6, '\0') + char(8) + char(refSize);
        out += be(countOverride ? countOverride : objects.size(), 8) + be(top, 8) + be(table, 8);
        return out;
    }
};

} // namespace

TEST(PropertyList, XmlKeepsKindsAndImmutability) {
    AutoreleasePool pool;
    auto* d = dynamic_cast<NSDictionary*>(parse(kSample));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isKindOfClass(NSMutableDictionary::classObject()));
    EXPECT_TRUE(d->objectForKey("flag")->isKindOfClass(NSBoolean::classObject()));
    EXPECT_TRUE(static_cast<NSNumber*>(d->objectForKey("flag"))->boolValue());
    EXPECT_TRUE(d->objectForKey("off")->isKindOfClass(NSBoolean::classObject()));
    auto* count = dynamic_cast<NSNumber*>(d->objectForKey("count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->objCType(), "q");
    EXPECT_EQ(count->longLongValue(), -42);
    EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey("ratio"))->objCType(), "d");
    EXPECT_EQ(toQString(d->objectForKey("name")), "a & b <c>");
    auto* empty = dynamic_cast<NSArray*>(d->objectForKey("empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count(), 0);
    EXPECT_FALSE(d->objectForKey("list")->isKindOfClass(NSMutableArray::classObject()));
    EXPECT_DOUBLE_EQ(static_cast<NSDate*>(d->objectForKey("when"))->timeIntervalSinceReferenceDate(), 10.0);
    EXPECT_EQ(static_cast<NSData*>(d->objectForKey("blob"))->byteArray(), QByteArray("\x00\x01\x02\x03", 4));

    auto* m = dynamic_cast<NSMutableDictionary*>(parse(kSample, NSPropertyListSerialization::MutableContainers));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->objectForKey("list")->isKindOfClass(NSMutableArray::classObject()));
    EXPECT_TRUE(m->objectForKey("nested")->isKindOfClass(NSMutableDictionary::classObject()));
}

TEST(PropertyList, BinaryAndXmlReadEqual) {
    AutoreleasePool pool;
    NSPropertyListSerialization::Format format{};
    id fromXml = parse(kSample);
    id fromBinary = NSPropertyListSerialization::propertyListWithBytes(toBinary(kSample), 0, &format);
    ASSERT_NE(fromBinary, nullptr);
    EXPECT_EQ(format, NSPropertyListSerialization::BinaryFormat_v1_0);
    EXPECT_TRUE(fromXml->isEqual(fromBinary));
    auto* b = static_cast<NSDictionary*>(fromBinary);
    EXPECT_TRUE(b->objectForKey("flag")->isKindOfClass(NSBoolean::classObject()));
    EXPECT_EQ(static_cast<NSArray*>(b->objectForKey("empty"))->count(), 0);
}

TEST(PropertyList, WritesExactXml) {
    AutoreleasePool pool;
    auto* d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithBool(true), "b");
    d->setObject(NSArray::array(), "a");
    d->setObject(NSDate::dateWithTimeIntervalSince1970(3.0), "d");
    d->setObject(NSNumber::numberWithDouble(2.5), "r");
    d->setObject(NSNumber::numberWithLongLong(-7), "i");
    d->setObject(NSString::stringWithString("<&>\x01"), "s");
    d->setObject(NSData::dataWithBytes("\x00\xff", 2), "x");
    d->setObject(NSDictionary::dictionary(), "e");
    QByteArray xml;
    ASSERT_TRUE(NSPropertyListSerialization::xmlBytes(d, xml));
    EXPECT_EQ(QString::fromUtf8(xml).toStdString(), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                              "<plist version=\"1.0\">\n<dict>\n"
                              "\t<key>a</key>\n\t<array/>\n"
                              "\t<key>b</key>\n\t<true/>\n"
                              "\t<key>d</key>\n\t<date>1970-01-01T00:00:03Z</date>\n"
                              "\t<key>e</key>\n\t<dict/>\n"
                              "\t<key>i</key>\n\t<integer>-7</integer>\n"
                              "\t<key>r</key>\n\t<real>2.5</real>\n"
                              "\t<key>s</key>\n\t<string>&lt;&amp;&gt;&#x1;</string>\n"
                              "\t<key>x</key>\n\t<data>\n\tAP8=\n\t</data>\n"
                              "</dict>\n</plist>\n"));
    // What is written reads back equal.
    id back = parse(xml);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqual(d));
}

TEST(PropertyList, NonPlistKindsAreNotWritten) {
    AutoreleasePool pool;
    QTemporaryDir dir;
    const QString path = dir.filePath("k.plist");
    NSURL* url = NSURL::fileURLWithPath(path);
    auto* d = NSMutableDictionary::dictionary();
    d->setObject(NSString::stringWithString("v"), "k");
    ASSERT_TRUE(writeToURL(d, url, true));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // Besides other kinds: text with a zero character and a date past year 9999 have no XML form.
    for (id bad : std::vector<id>{NSURL::URLWithString("https://example.com/"), NSNull::null(),
                                  NSColor::colorWithCalibratedRed(1, 0, 0, 1),
                                  NSString::stringWithString(QString::fromUtf8("a\0b", 3)),
                                  NSDate::dateWithTimeIntervalSince1970(1e12)}) {
        auto* nested = NSMutableArray::array();
        nested->addObject(bad);
        d->setObject(nested, "bad");
        EXPECT_EQ(NSPropertyListSerialization::dataWithPropertyList(d, NSPropertyListSerialization::XMLFormat_v1_0), nullptr);
        EXPECT_FALSE(writeToURL(d, url, true));
        EXPECT_FALSE(writeToURL(d, url, false));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        f.close();
    }
    // A dictionary that contains itself is refused, not followed for ever.
    auto* loop = NSMutableDictionary::dictionary();
    loop->setObject(loop, "me");
    EXPECT_FALSE(writeToURL(loop, url, true));
    loop->removeObjectForKey("me");
    EXPECT_FALSE(writeToURL(d, NSURL::URLWithString("https://example.com/x.plist"), true));
}

TEST(PropertyList, ContentsOfURLByRootKind) {
    AutoreleasePool pool;
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return NSURL::fileURLWithPath(dir.filePath(name));
    };
    NSURL* arrayFile = write("a.plist", "<plist><array><string>x</string></array></plist>");
    EXPECT_EQ(dictionaryWithContentsOfURL(arrayFile), nullptr);
    ASSERT_NE(arrayWithContentsOfURL(arrayFile), nullptr);
    EXPECT_EQ(arrayWithContentsOfURL(arrayFile)->count(), 1);
    EXPECT_NE(dictionaryWithContentsOfURL(write("d.plist", toBinary(kSample))), nullptr);
    EXPECT_EQ(dictionaryWithContentsOfURL(write("e.plist", "")), nullptr);
    EXPECT_EQ(dictionaryWithContentsOfURL(NSURL::fileURLWithPath(dir.filePath("missing.plist"))), nullptr);
    EXPECT_EQ(dictionaryWithContentsOfURL(nullptr), nullptr);
}

// Every kind of object a binary property list holds, including the forms
// that are easy to get wrong: a 16-byte integer, a single-precision real, a
// date before the reference date with a fraction, UTF-16 text with a
// surrogate pair and a stray surrogate, a zero character inside a value, a
// set, a UID, a key that comes twice, and a string shared by two arrays.
TEST(PropertyList, BinaryReadsEveryKind) {
    AutoreleasePool pool;
    BinaryPlist p;
    auto raw = [&](int type, int info, const QByteArray& payload) {
        return p.add(QByteArray(1, char((type << 4) | info)) + payload);
    };
    auto realBits = [](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return BinaryPlist::be(bits, 8);
    };
    const float f = 1.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    std::vector<int> keys, values;
    auto entry = [&](const char* key, int value) {
        keys.push_back(p.string(key));
        values.push_back(value);
    };
    entry("t", raw(0, 9, {}));
    entry("big", raw(1, 4, BinaryPlist::be(1, 8) + BinaryPlist::be(uint64_t(-5), 8)));
    const int small = raw(1, 0, QByteArray(1, char(200)));
    entry("small", small);
    entry("f", raw(2, 2, BinaryPlist::be(fbits, 4)));
    entry("d", raw(2, 3, realBits(-2.25)));
    entry("when", raw(3, 3, realBits(-1.5)));
    entry("blob", raw(4, 3, QByteArray("a\0b", 3)));
    entry("u", raw(6, 5, QByteArray("\x00\xE9\xD8\x3D\xDE\x00\xDC\x00\x00x", 10)));
    entry("z", p.string(QByteArray("a\0b", 3)));
    entry("set", raw(0xC, 2, p.refs({small, small})));
    entry("uid", raw(8, 0, QByteArray(1, char(7))));
    const int shared = p.string("shared");
    entry("one", p.array({shared}));
    entry("two", p.array({shared}));
    keys.push_back(keys[0]); // "t" again, now false
    values.push_back(raw(0, 8, {}));
    const QByteArray bytes = p.build(uint64_t(p.dict(keys, values)));

    auto* d = dynamic_cast<NSDictionary*>(parse(bytes));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isKindOfClass(NSMutableDictionary::classObject()));
    EXPECT_EQ(d->count(), qsizetype(keys.size()) - 1);
    EXPECT_EQ(d->keys().first(), "t");
    EXPECT_EQ(d->objectForKey("t"), NSBoolean::no());
    EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey("big"))->longLongValue(), -5);
    EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey("small"))->longLongValue(), 200);
    EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey("f"))->doubleValue(), 1.5);
    EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey("d"))->doubleValue(), -2.25);
    EXPECT_EQ(static_cast<NSDate*>(d->objectForKey("when"))->timeIntervalSinceReferenceDate(), -1.5);
    EXPECT_EQ(static_cast<NSData*>(d->objectForKey("blob"))->byteArray(), QByteArray("a\0b", 3));
    EXPECT_EQ(toQString(d->objectForKey("u")), QString::fromUtf8("\u00E9\U0001F600x"));
    EXPECT_EQ(toQString(d->objectForKey("z")), QString::fromUtf8("a\0b", 3));
    auto* set = dynamic_cast<NSArray*>(d->objectForKey("set"));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count(), 2);
    auto* uid = dynamic_cast<NSDictionary*>(d->objectForKey("uid"));
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ(static_cast<NSNumber*>(uid->objectForKey("CF$UID"))->longLongValue(), 7);
    auto* one = static_cast<NSArray*>(d->objectForKey("one"));
    auto* two = static_cast<NSArray*>(d->objectForKey("two"));
    EXPECT_EQ(toQString(one->objectAtIndex(0)), "shared");
    EXPECT_NE(one, two);

    // Mutable containers: every container is its own, leaves stay immutable.
    auto* m = dynamic_cast<NSMutableDictionary*>(parse(bytes, NSPropertyListSerialization::MutableContainers));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->objectForKey("set")->isKindOfClass(NSMutableArray::classObject()));
    EXPECT_TRUE(m->objectForKey("uid")->isKindOfClass(NSMutableDictionary::classObject()));
    static_cast<NSMutableArray*>(m->objectForKey("one"))->addObject(NSBoolean::yes());
    EXPECT_EQ(static_cast<NSArray*>(m->objectForKey("two"))->count(), 1);
}

TEST(PropertyList, BadInputGivesNil) {
    AutoreleasePool pool;
    const QByteArray binary = toBinary(kSample);
    QByteArray corruptTable = binary;
    // Point the first entry of the offset table far outside the file.
    const uchar offsetSize = uchar(binary[binary.size() - 26]);
    const uint64_t table = uint64_t(qFromBigEndian<quint64>(binary.constData() + binary.size() - 8));
    for (int i = 0; i < offsetSize; ++i)
        corruptTable[int(table) + i] = char(0x7F);

    QByteArray deepXml = "<plist>";
    for (int i = 0; i < 100000; ++i)
        deepXml += "<array>";
    for (int i = 0; i < 100000; ++i)
        deepXml += "</array>";
    deepXml += "</plist>";

    BinaryPlist deep;
    for (int i = 0; i < 100000; ++i)
        deep.array({i + 1});
    deep.integer(1);

    BinaryPlist cycle;
    cycle.array({0});

    BinaryPlist laughs; // 2^40 nodes once every shared reference is expanded
    for (int i = 0; i < 40; ++i)
        laughs.array({i + 1, i + 1});
    laughs.integer(1);

    BinaryPlist numericKey;
    numericKey.dict({1}, {1});
    numericKey.integer(3);

    BinaryPlist zeroKey; // a key with a zero character has no XML form
    zeroKey.dict({1}, {1});
    zeroKey.string(QByteArray("a\0b", 3));

    BinaryPlist hugeCount; // an array that claims 2^60 elements
    hugeCount.add(BinaryPlist::marker(0xA, uint64_t(1) << 60));

    BinaryPlist valid;
    valid.array({valid.string("ok"), 2});
    valid.integer(5);
    ASSERT_NE(parse(valid.build(0)), nullptr); // the builder itself makes good files

    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("\x01\x02\x03 not a plist")},
        {"truncated xml", QByteArray(kSample).left(200)},
        {"unclosed xml", "<plist><dict><key>a</key><string>b</string>"},
        {"truncated binary", binary.left(binary.size() - 10)},
        {"binary header only", QByteArray("bplist00")},
        {"corrupt offset table", corruptTable},
        {"deep xml", deepXml},
        {"deep binary", deep.build(0)},
        {"cycle", cycle.build(0)},
        {"shared blow-up", laughs.build(0)},
        {"numeric key", numericKey.build(0)},
        {"zero character in a key", zeroKey.build(0)},
        {"zero character in xml", "<plist><dict><key>a&#x0;</key><true/></dict></plist>"},
        {"huge element count", hugeCount.build(0)},
        {"huge object count in trailer", valid.build(0, uint64_t(1) << 62)},
        {"top object outside", valid.build(99)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(parse(bytes), nullptr) << name;
}
