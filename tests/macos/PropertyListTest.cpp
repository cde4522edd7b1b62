#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <plist/plist.h>
#include <sys/stat.h>
#include <thread>

#include "macos/AppKit.h"
#include "macos/Bundle.h"
#include "macos/Foundation.h"
#include "macos/ImageNamed.h"
#include "macos/NSURL.h"
#include "macos/PropertyList.h"
#include "support/BinaryPlists.h"
#include "support/PeakMemory.h"
#include "support/TestFiles.h"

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

using testsupport::BinaryPlist;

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
    d->setObject(NSString::stringWithString("<&>\r"), "s");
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
                              "\t<key>s</key>\n\t<string>&lt;&amp;&gt;&#xD;</string>\n"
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
    // Besides other kinds: text with a zero character and a date so far off that a
    // double no longer counts its seconds have no XML form.
    for (id bad : std::vector<id>{NSURL::URLWithString("https://example.com/"), NSNull::null(),
                                  NSColor::colorWithCalibratedRed(1, 0, 0, 1),
                                  NSString::stringWithString(QString::fromUtf8("a\0b", 3)),
                                  NSDate::dateWithTimeIntervalSince1970(1e17)}) {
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
    entry("big", raw(1, 4, BinaryPlist::be(~uint64_t(0), 8) + BinaryPlist::be(uint64_t(-5), 8)));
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
        {"shared blow-up", testsupport::binaryPlistOfDoublings()},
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

namespace {

QByteArray xmlDoc(const QByteArray& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>v</key>" + value +
           "</dict></plist>\n";
}

// A binary property list of one dictionary, {"v": <the object given by its marker and payload>}.
QByteArray binaryDoc(int type, int info, const QByteArray& payload) {
    BinaryPlist p;
    const int key = p.string("v");
    const int value = p.add(QByteArray(1, char((type << 4) | info)) + payload);
    return p.build(uint64_t(p.dict({key}, {value})));
}

QByteArray binaryDate(double sinceReference) {
    uint64_t bits;
    std::memcpy(&bits, &sinceReference, 8);
    return binaryDoc(3, 3, BinaryPlist::be(bits, 8));
}

QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : text) {
        const ushort u = c.unicode();
        out += bigEndian ? char(u >> 8) : char(u & 0xFF);
        out += bigEndian ? char(u & 0xFF) : char(u >> 8);
    }
    return out;
}

NSDictionary* holding(id value, const QString& key = QStringLiteral("v")) {
    auto* d = NSMutableDictionary::dictionary();
    d->setObject(value, key);
    return d;
}

// Equal, and numbers of the same kind: an unsigned 2^63 is no signed one.
bool sameValue(const Object* a, const Object* b) {
    if (!a || !b || !a->isEqual(b))
        return false;
    auto* n = dynamic_cast<const NSDictionary*>(a);
    if (!n)
        return true;
    for (const auto& [key, value] : n->entries()) {
        auto* x = dynamic_cast<const NSNumber*>(value.get());
        auto* y = dynamic_cast<const NSNumber*>(static_cast<const NSDictionary*>(b)->objectForKey(key));
        if (x && (!y || x->isUnsigned() != y->isUnsigned() || x->isReal() != y->isReal()))
            return false;
    }
    return true;
}

struct ReaderRun {
    int exitCode = -1;
    QByteArray output;
};

ReaderRun runReader(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    ReaderRun run;
    if (!p.waitForStarted()) {
        run.output = "could not start " + program.toUtf8();
        return run;
    }
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = p.readAll();
    return run;
}

// Two strict readers of the XML the program writes, each run once over a
// set of files: xmllint checks that they are well-formed XML, Python's
// plistlib prints the repr of what it reads of each.
ReaderRun xmllint(const QStringList& files) { return runReader("xmllint", QStringList{"--noout"} + files); }
ReaderRun plistlib(const QStringList& files) {
    return runReader("python3", QStringList{"-c", "import plistlib, sys\n"
                                                  "for name in sys.argv[1:]:\n"
                                                  "    with open(name, 'rb') as f:\n"
                                                  "        print(repr(plistlib.load(f)))\n"} +
                                    files);
}

} // namespace

// Property lists read, written and read again, compared with what the file
// holds, in the forms that other readers and writers get wrong: dates far
// from the present (beyond what 32-bit dates hold), unsigned integers past the
// signed range, byte-order marks and UTF-16, and text that XML must escape.
TEST(PropertyList, RoundTripTable) {
    AutoreleasePool pool;
    auto date = [](double s) { return NSDate::dateWithTimeIntervalSinceReferenceDate(s); };
    auto text = [](const char* utf8) { return NSString::stringWithString(QString::fromUtf8(utf8)); };
    struct Case {
        const char* name;
        QByteArray file;
        id expected;          // the root object
        QByteArray written;   // what the XML written of it holds
        bool plistlib = true; // whether Python's reader can take it (years 1 to 9999 only)
    };
    const QString feff = QString(QChar(0xFEFF));
    const std::vector<Case> cases = {
        {"date 4001", xmlDoc("<date>4001-01-01T00:00:00Z</date>"), holding(date(63113904000.0)),
         "<date>4001-01-01T00:00:00Z</date>"},
        {"date 0001", xmlDoc("<date>0001-01-01T00:00:00Z</date>"), holding(date(-63113904000.0)),
         "<date>0001-01-01T00:00:00Z</date>"},
        {"date 1901", xmlDoc("<date>1901-12-13T20:45:51Z</date>"), holding(date(-3125790849.0)),
         "<date>1901-12-13T20:45:51Z</date>"},
        {"date 2100 among spaces", xmlDoc("<date> 2100-03-01T12:30:05Z\n</date>"), holding(date(3129280205.0)),
         "<date>2100-03-01T12:30:05Z</date>"},
        {"date before year 1", xmlDoc("<date>-0001-07-01T00:00:00Z</date>"), holding(date(-63161424000.0)),
         "<date>-0001-07-01T00:00:00Z</date>", false},
        {"binary distantFuture", binaryDate(63113904000.0), holding(date(63113904000.0)),
         "<date>4001-01-01T00:00:00Z</date>"},
        {"binary date in year 0", binaryDate(-63113990400.0), holding(date(-63113990400.0)),
         "<date>0000-12-31T00:00:00Z</date>", false},
        {"integer 2^63", xmlDoc("<integer>9223372036854775808</integer>"),
         holding(NSNumber::numberWithUnsignedLongLong(uint64_t(1) << 63)), "<integer>9223372036854775808</integer>"},
        {"integer 2^64-1", xmlDoc("<integer>18446744073709551615</integer>"),
         holding(NSNumber::numberWithUnsignedLongLong(~uint64_t(0))), "<integer>18446744073709551615</integer>"},
        {"integer -2^63", xmlDoc("<integer>-9223372036854775808</integer>"),
         holding(NSNumber::numberWithLongLong(INT64_MIN)), "<integer>-9223372036854775808</integer>"},
        {"hexadecimal integer", xmlDoc("<integer>0x7f</integer>"), holding(NSNumber::numberWithLongLong(127)),
         "<integer>127</integer>"},
        {"binary 16-byte 2^64-1", binaryDoc(1, 4, BinaryPlist::be(0, 8) + BinaryPlist::be(~uint64_t(0), 8)),
         holding(NSNumber::numberWithUnsignedLongLong(~uint64_t(0))), "<integer>18446744073709551615</integer>"},
        {"binary 8-byte -1", binaryDoc(1, 3, BinaryPlist::be(~uint64_t(0), 8)),
         holding(NSNumber::numberWithLongLong(-1)), "<integer>-1</integer>"},
        {"infinity", xmlDoc("<real>-INF</real>"), holding(NSNumber::numberWithDouble(-HUGE_VAL)),
         "<real>-infinity</real>"},
        {"real", xmlDoc("<real>+1.5e3</real>"), holding(NSNumber::numberWithDouble(1500)), "<real>1500</real>"},
        {"UTF-8 with its mark, and a string that starts with one",
         "\xEF\xBB\xBF" + xmlDoc("<string>\xEF\xBB\xBFx\xC3\xA9</string>"),
         holding(NSString::stringWithString(feff + "x\u00E9")),
         "<string>\xEF\xBB\xBFx\xC3\xA9</string>"},
        {"UTF-16 little-endian",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><dict><key>" + feff + "k</key><string>" + feff +
                   "v\u00E9</string></dict></plist>",
               false),
         holding(NSString::stringWithString(feff + "v\u00E9"), feff + "k"),
         "<key>\xEF\xBB\xBFk</key>\n\t<string>\xEF\xBB\xBFv\xC3\xA9</string>"},
        {"UTF-16 big-endian", utf16(QString::fromUtf8(xmlDoc("<string>\xF0\x9F\x98\x80</string>")), true),
         holding(text("\xF0\x9F\x98\x80")), "<string>\xF0\x9F\x98\x80</string>"},
        {"tab, line feed and carriage return", xmlDoc("<string>a&#xD;b\tc\nd</string>"), holding(text("a\rb\tc\nd")),
         "<string>a&#xD;b\tc\nd</string>"},
        {"references and CDATA", xmlDoc("<string>&lt;<![CDATA[<&>]]>&#x1F600;&#233;</string>"),
         holding(text("<<&>\xF0\x9F\x98\x80\xC3\xA9")), "<string>&lt;&lt;&amp;&gt;\xF0\x9F\x98\x80\xC3\xA9</string>"},
    };
    QTemporaryDir dir;
    QStringList all, strict;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSError* error = nullptr;
        id read = NSPropertyListSerialization::propertyListWithBytes(c.file, 0, nullptr, &error);
        ASSERT_NE(read, nullptr) << (error ? error->localizedDescription().toStdString() : "");
        EXPECT_TRUE(sameValue(read, c.expected)) << read->description().toStdString();
        QByteArray xml;
        ASSERT_TRUE(NSPropertyListSerialization::xmlBytes(read, xml));
        EXPECT_TRUE(xml.contains(c.written)) << xml.toStdString();
        EXPECT_TRUE(sameValue(parse(xml), c.expected));
        const QString file = dir.filePath(QString::number(all.size()) + ".plist");
        testfiles::writeFile(file, xml);
        all << file;
        if (c.plistlib)
            strict << file;
    }
    // What plistlib reads of the written text is the original text.
    const QString textFile = dir.filePath("textFile.plist");
    ASSERT_TRUE(writeToURL(holding(NSString::stringWithString(QStringLiteral("\uFEFFa\rb\tc\nd<&>"))),
                           NSURL::fileURLWithPath(textFile), true));
    const ReaderRun lint = xmllint(all << textFile);
    EXPECT_EQ(lint.exitCode, 0) << lint.output.toStdString();
    const ReaderRun py = plistlib(strict << textFile);
    EXPECT_EQ(py.exitCode, 0) << py.output.toStdString();
    EXPECT_TRUE(py.output.endsWith("{'v': '\\ufeffa\\rb\\tc\\nd<&>'}\n")) << py.output.toStdString();
}

// A number, date or text that the file spells wrongly or out of range makes
// the file unreadable with an error that says so, never a clamped, zero or
// sign-flipped value.
TEST(PropertyList, BadValuesAreRefusedWithTheReason) {
    AutoreleasePool pool;
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {xmlDoc("<integer>99999999999999999999999</integer>"), "out of range"},
        {xmlDoc("<integer>18446744073709551616</integer>"), "out of range"},
        {xmlDoc("<integer>-9223372036854775809</integer>"), "out of range"},
        {xmlDoc("<integer>12abc</integer>"), "is not an integer"},
        {xmlDoc("<integer/>"), "is not an integer"},
        {xmlDoc("<real>twelve</real>"), "is not a number"},
        {xmlDoc("<real>1e999</real>"), "out of range"},
        {xmlDoc("<date>yesterday</date>"), "is not a date"},
        {xmlDoc("<date>2021-02-29T00:00:00Z</date>"), "is not a date"},
        {xmlDoc("<date>2021-01-01T24:00:00Z</date>"), "is not a date"},
        {xmlDoc("<date>999999999999-01-01T00:00:00Z</date>"), "out of range"},
        {xmlDoc("<data>not*base64</data>"), "Base64"},
        {xmlDoc("<string>&bogus;</string>"), "is unknown"},
        {xmlDoc("<string>&#xD800;</string>"), "stands for no character"},
        {xmlDoc("<string>\xC3\x28</string>"), "not valid UTF-8"},
        {xmlDoc("<string>a<b/></string>"), "markup where text belongs"},
        {xmlDoc("<strin>a</strin>"), "has no place"},
        {"<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>", "Entity declarations"},
        {"<plist><dict><key>k</key></dict></plist>", "has no value"},
        {"<plist><string>a</string><string>b</string></plist>", "more than one object"},
        {"<plist><array></dict></plist>", "closes <array>"},
        {"<plist/>", "empty"},
        {binaryDoc(1, 4, BinaryPlist::be(1, 8) + BinaryPlist::be(0, 8)), "out of range"},
        {binaryDate(std::nan("")), "no date"},
        {binaryDate(1e300), "no date"},
        {utf16("<plist><string>a</string></plist>", false) + QByteArray(1, 'x'), "UTF-16"},
    };
    for (const auto& [bytes, reason] : cases) {
        NSError* error = nullptr;
        EXPECT_EQ(NSPropertyListSerialization::propertyListWithBytes(bytes, 0, nullptr, &error), nullptr) << reason;
        ASSERT_NE(error, nullptr) << reason;
        EXPECT_TRUE(error->localizedDescription().contains(QLatin1String(reason)))
            << error->localizedDescription().toStdString();
    }
    // The line of the fault is named.
    NSError* error = nullptr;
    NSPropertyListSerialization::propertyListWithBytes("<plist>\n<dict>\n<key>a</key>\n<integer>x</integer>", 0,
                                                       nullptr, &error);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->localizedDescription().contains("Line 4:")) << error->localizedDescription().toStdString();
}

// Lists whose objects refer to shared ones many times over: the read
// counts what it would make (each container at every place it is built,
// each leaf once) and refuses a bomb before making it, in moments and
// without its memory, while a list that shares much but expands to little
// reads whole, as other readers read it, mutable containers included.
TEST(PropertyList, SharedObjectsAreCountedAtEveryPlaceTheyAreBuilt) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool reads;
    };
    const std::vector<Case> cases = {
        {"2^40 nodes of doubled arrays", testsupport::binaryPlistOfDoublings(), false},
        {"one dictionary of 500 entries, 15,000 times", testsupport::binaryPlistOfOneDictionaryManyTimes(), false},
        // Its copies would take about 290 MB: just past the bound, which
        // counts no less than the read makes.
        {"one dictionary of 500 entries, 7,500 times", testsupport::binaryPlistOfOneDictionaryManyTimes(7500), false},
        {"one array of 1,000 references, 4,200 times", testsupport::binaryPlistOfOneArrayManyTimes(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 48 * 1024);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + ".plist");
        testfiles::writeFile(path, c.bytes);
        for (unsigned long options : {0ul, 2ul}) {
            SCOPED_TRACE(options);
            AutoreleasePool pool;
            ASSERT_TRUE(testsupport::resetPeakResident());
            const qint64 before = testsupport::peakResidentBytes();
            QElapsedTimer timer;
            timer.start();
            NSError* error = nullptr;
            id root = NSPropertyListSerialization::propertyListWithContentsOfFile(path, options, &error);
            EXPECT_LT(testsupport::peakResidentBytes() - before, qint64(300) * 1024 * 1024);
            EXPECT_LT(timer.elapsed(), 30000);
            if (!c.reads) {
                EXPECT_EQ(root, nullptr);
                ASSERT_NE(error, nullptr);
                EXPECT_TRUE(error->localizedDescription().contains("would expand to more than 256 MiB"))
                    << error->localizedDescription().toStdString();
                continue;
            }
            ASSERT_NE(root, nullptr) << (error ? error->localizedDescription().toStdString() : std::string());
            auto* outer = dynamic_cast<NSArray*>(root);
            ASSERT_NE(outer, nullptr);
            ASSERT_EQ(outer->count(), 4200);
            auto* last = dynamic_cast<NSArray*>(outer->objectAtIndex(4199));
            ASSERT_NE(last, nullptr);
            ASSERT_EQ(last->count(), 1000);
            EXPECT_EQ(static_cast<NSString*>(last->objectAtIndex(999))->string(), QStringLiteral("v"));
        }
    }
}

// A dictionary built at every place it is referred to shares its leaves:
// each is made once, and every copy of the dictionary holds the same ones.
TEST(PropertyList, LeavesOfAContainerBuiltManyTimesAreMadeOnce) {
    AutoreleasePool pool;
    const QByteArray bytes = testsupport::binaryPlistOfOneDictionaryManyTimes(3);
    for (unsigned long options : {0ul, 1ul}) {
        SCOPED_TRACE(options);
        auto* top = dynamic_cast<NSArray*>(parse(bytes, options));
        ASSERT_NE(top, nullptr);
        ASSERT_EQ(top->count(), 3);
        auto* first = dynamic_cast<NSDictionary*>(top->objectAtIndex(0));
        auto* third = dynamic_cast<NSDictionary*>(top->objectAtIndex(2));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(third, nullptr);
        ASSERT_EQ(first->count(), 500);
        EXPECT_EQ(toQString(third->objectForKey("key499")), "value499");
        EXPECT_EQ(first->objectForKey("key7"), third->objectForKey("key7"));
        // Mutable containers are containers of their own at each place.
        EXPECT_NE(first, third);
    }
}

// XML 1.0 reads CR LF and a lone CR in text as one LF; a CR given as a
// character reference stays a CR.
TEST(PropertyList, LineEndsInXmlTextReadAsLineFeeds) {
    AutoreleasePool pool;
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"<plist><string>a\r\nb</string></plist>", "a\nb"},
        {"<plist><string>a\rb\r</string></plist>", "a\nb\n"},
        {"<plist><string>a\r\n&amp;\r\rb</string></plist>", "a\n&\n\nb"},
        {"<plist><string>a&#13;\nb</string></plist>", "a\r\nb"},
        {"<plist><string><![CDATA[x\r\ny]]>\r</string></plist>", "x\ny\n"},
        {"<plist>\r\n<dict>\r\n<key>k\r\n</key>\r\n<string>v</string></dict></plist>", QString()},
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        id o = parse(bytes);
        ASSERT_NE(o, nullptr);
        if (want.isNull()) {
            auto* d = static_cast<NSDictionary*>(o);
            EXPECT_NE(d->objectForKey(QStringLiteral("k\n")), nullptr);
        } else {
            EXPECT_EQ(toQString(o), want);
        }
    }
}

// XML 1.0 has no form for most control characters, U+FFFE and U+FFFF: the
// write fails and names the key, rather than writing a file that strict
// readers refuse or read as other text. A file that holds one as a
// reference (older writers made them) still reads.
TEST(PropertyList, TextXmlCannotCarryFailsTheWriteNamingTheKey) {
    AutoreleasePool pool;
    QTemporaryDir dir;
    NSURL* url = NSURL::fileURLWithPath(dir.filePath("t.plist"));
    ASSERT_TRUE(writeToURL(holding(NSString::stringWithString("old")), url, true));
    struct Case {
        QString key, value, where;
    };
    const std::vector<Case> cases = {
        {"name", QStringLiteral("a\u0001b"), QStringLiteral("The value of \u201couter/name\u201d holds the character U+0001")},
        {"name", QStringLiteral("a\uFFFE"), QStringLiteral("U+FFFE")},
        {"name", QString(QChar(0xD800)), QStringLiteral("U+D800")},
        {QStringLiteral("bad\uFFFF"), "v", QStringLiteral("The key \u201couter/bad\uFFFD\u201d holds the character U+FFFF")},
    };
    for (const Case& c : cases) {
        NSDictionary* d = holding(holding(NSString::stringWithString(c.value), c.key), "outer");
        NSError* error = nullptr;
        EXPECT_EQ(NSPropertyListSerialization::dataWithPropertyList(d, NSPropertyListSerialization::XMLFormat_v1_0, &error),
                  nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->localizedDescription().contains(c.where)) << error->localizedDescription().toStdString();
        QString why;
        EXPECT_FALSE(writeToURL(d, url, true, &why));
        EXPECT_TRUE(why.contains(c.where)) << why.toStdString();
    }
    EXPECT_EQ(toQString(dictionaryWithContentsOfURL(url)->objectForKey("v")), "old");
    auto* old = dynamic_cast<NSDictionary*>(parse(xmlDoc("<string>a&#x1;b</string>")));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(toQString(old->objectForKey("v")), QStringLiteral("a\u0001b"));
}

// The rule that says which text XML can carry is the writer's own: text is
// written, and reads back the same, exactly when the rule finds nothing in it.
TEST(PropertyList, TextIsWrittenExactlyWhenEveryCharacterCanBeCarried) {
    AutoreleasePool pool;
    struct Case {
        const char* name;
        QString text;
        qsizetype first; // -1: carriable
    };
    const std::vector<Case> cases = {
        {"tab, line feed, carriage return", QStringLiteral("a\tb\nc\rd"), -1},
        {"a pair, the last characters before the surrogates and after",
         QStringLiteral("\U0001F600\uD7FF\uE000\uFFFD"), -1},
        {"zero", QString(QChar(0)) + QStringLiteral("a"), 0},
        {"other control character", QStringLiteral("ab\u001F"), 2},
        {"U+FFFE, U+FFFF", QStringLiteral("a\uFFFE\uFFFF"), 1},
        {"high half alone at the end", QStringLiteral("ab") + QChar(0xD83D), 2},
        {"high half before another pair", QString(QChar(0xD83D)) + QStringLiteral("\U0001F600"), 0},
        {"low half alone", QStringLiteral("\U0001F600") + QChar(0xDE00), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uncarriableCharacter(c.text), c.first);
        QByteArray xml;
        const bool written = NSPropertyListSerialization::xmlBytes(holding(NSString::stringWithString(c.text)), xml);
        EXPECT_EQ(written, c.first < 0);
        if (written)
            EXPECT_EQ(toQString(dynamic_cast<NSDictionary*>(parse(xml))->objectForKey("v")), c.text);
    }
    // From a place on: the search starts there.
    const QString two = QStringLiteral("\u0001a\u0002");
    EXPECT_EQ(uncarriableCharacter(two, 1), 2);
    EXPECT_EQ(uncarriableCharacter(two, 3), -1);
}

// Saves never write through a link unless the caller asks, and reads never
// block on what is no regular file.
TEST(PropertyList, SavesReplaceLinksAndReadsRefuseSpecialFiles) {
    AutoreleasePool pool;
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath("elsewhere.txt");
    testfiles::writeFile(elsewhere, "precious");
    const QString link = dir.filePath("Info.plist");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    NSDictionary* d = holding(NSString::stringWithString("new"));
    ASSERT_TRUE(writeToURL(d, NSURL::fileURLWithPath(link), false));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(toQString(dictionaryWithContentsOfURL(NSURL::fileURLWithPath(link))->objectForKey("v")), "new");
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "precious");
    f.close();
    // A dangling link makes no file where it points.
    const QString dangling = dir.filePath("dangling.plist");
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere/target.plist"), dangling));
    ASSERT_TRUE(writeToURL(d, NSURL::fileURLWithPath(dangling), true));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
    // Asked to, the save goes to the file the link points to, and the link stays.
    const QString target = dir.filePath("target.plist");
    testfiles::writeFile(target, "old");
    const QString through = dir.filePath("through.plist");
    ASSERT_TRUE(QFile::link(target, through));
    ASSERT_TRUE(writeToURL(d, NSURL::fileURLWithPath(through), true, nullptr, SavedLink::WriteThrough));
    EXPECT_TRUE(QFileInfo(through).isSymLink());
    EXPECT_NE(dictionaryWithContentsOfURL(NSURL::fileURLWithPath(target)), nullptr);
    // No temporary file is left beside the saves.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 5);

    // A pipe gives the open error at once, where a plain open would wait for a writer.
    const QString pipe = dir.filePath("pipe.plist");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(dictionaryWithContentsOfURL(NSURL::fileURLWithPath(pipe)), nullptr);
    NSError* error = nullptr;
    EXPECT_EQ(NSPropertyListSerialization::propertyListWithContentsOfFile(pipe, 0, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->localizedDescription().contains("pipe.plist")) << error->localizedDescription().toStdString();
    EXPECT_EQ(dictionaryWithContentsOfURL(NSURL::fileURLWithPath("/dev/zero")), nullptr);
    // A bundle whose Info.plist is a pipe reads as one without an Info.plist.
    const QString bundle = dir.filePath("Pipe.app");
    ASSERT_TRUE(QDir().mkpath(bundle + "/Contents"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(bundle + "/Contents/Info.plist").constData(), 0600), 0);
    NSBundle* b = NSBundle::bundleWithPath(bundle);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->bundleIdentifier().isEmpty());
    // And one whose icon is a pipe shows the generic icon.
    const QString iconBundle = dir.filePath("Icon.app");
    testfiles::writeFile(iconBundle + "/Contents/Info.plist", xmlDoc("<string>x</string>").replace("<key>v</key>", "<key>CFBundleIconFile</key>"));
    ASSERT_TRUE(QDir().mkpath(iconBundle + "/Contents/Resources"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(iconBundle + "/Contents/Resources/Icon.png").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(iconBundle + "/Contents/Resources/x.png").constData(), 0600), 0);
    EXPECT_NE(iconForFile(iconBundle), nullptr);
}

// Keys are written in the order of their UTF-16 code units, however many
// characters they share and whatever their lengths or scripts; what is
// written reads back equal. A list that turns out unwritable after much of
// it went to the file leaves the old file and no temporary beside it.
TEST(PropertyList, WrittenKeysAreInOrderAndAFailedLongWriteLeavesTheOldFile) {
    AutoreleasePool pool;
    QTemporaryDir dir;
    NSURL* url = NSURL::fileURLWithPath(dir.filePath("keys.plist"));
    const std::vector<std::pair<const char*, std::vector<QString>>> keySets = {
        {"few", {"b", "a", "c"}},
        {"shared prefix, numbered",
         [] {
             std::vector<QString> k;
             for (int i = 499; i >= 0; --i)
                 k.push_back(QStringLiteral("entry%1").arg(i * 7919 % 500));
             return k;
         }()},
        {"prefix of one another, scripts",
         [] {
             std::vector<QString> k = {QStringLiteral("key"), QStringLiteral("keyA"), QStringLiteral("ke"),
                                       QStringLiteral("key\u00e9"), QStringLiteral("key\U0001F600"),
                                       QStringLiteral("key\uFB01"), QStringLiteral("keyAAAAB"), QStringLiteral("keyAAAA")};
             for (int i = 0; i < 40; ++i)
                 k.push_back(QStringLiteral("key%1x").arg(QChar(0x4E00 + (i * 13) % 40)));
             return k;
         }()},
    };
    for (const auto& [name, keys] : keySets) {
        SCOPED_TRACE(name);
        auto* d = NSMutableDictionary::dictionary();
        for (const QString& k : keys)
            d->setObject(NSString::stringWithString(k), k);
        QString why;
        ASSERT_TRUE(writeToURL(d, url, true, &why)) << why.toStdString();
        QFile f(url->path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList written;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.trimmed().startsWith("<key>"))
                written << QString::fromUtf8(line.trimmed().mid(5).chopped(6));
        QStringList sorted(keys.begin(), keys.end());
        sorted.removeDuplicates();
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(written, sorted);
        NSDictionary* back = dictionaryWithContentsOfURL(url);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(back->isEqual(d));
    }

    // Far more than the writer holds before it writes to the file, with a
    // value no XML can carry at its end.
    ASSERT_TRUE(writeToURL(holding(NSString::stringWithString("old")), url, true));
    auto* large = NSMutableDictionary::dictionary();
    for (int i = 0; i < 20000; ++i)
        large->setObject(NSString::stringWithString(QString(40, QLatin1Char('x'))), QStringLiteral("k%1").arg(i, 5, 10, QLatin1Char('0')));
    large->setObject(NSString::stringWithString(QStringLiteral("a\u0001b")), QStringLiteral("z"));
    QString why;
    EXPECT_FALSE(writeToURL(large, url, true, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("U+0001"))) << why.toStdString();
    EXPECT_EQ(toQString(dictionaryWithContentsOfURL(url)->objectForKey("v")), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keys.plist")});
}

// A list many times larger than what the writer holds before it writes to
// the file is saved as its XML text, byte for byte, as a new file and over
// an old one: every piece in its place, once. Text that XML escapes and
// characters of several UTF-8 lengths fall on the pieces' edges somewhere.
TEST(PropertyList, ALargeListIsSavedAsItsText) {
    AutoreleasePool pool;
    auto* records = NSMutableArray::array();
    for (int i = 0; i < 12000; ++i) {
        auto* r = NSMutableDictionary::dictionary();
        r->setObject(NSString::stringWithString(QStringLiteral("record %1 \u00e9\u4e2d\U0001F600 <a & b>\r").arg(i)),
                     QStringLiteral("name"));
        r->setObject(NSNumber::numberWithLongLong(i * 7919LL), QStringLiteral("n"));
        r->setObject(NSNumber::numberWithDouble(i / 8.0), QStringLiteral("ratio"));
        auto* tags = NSMutableArray::array();
        for (int t = 0; t < i % 4; ++t)
            tags->addObject(NSString::stringWithString(QString(t + 1, QChar(u'a' + i % 26))));
        r->setObject(tags, QStringLiteral("tags"));
        records->addObject(r);
    }
    QByteArray xml;
    ASSERT_TRUE(NSPropertyListSerialization::xmlBytes(records, xml));
    ASSERT_GT(xml.size(), 2 * 1024 * 1024);
    QTemporaryDir dir;
    NSURL* url = NSURL::fileURLWithPath(dir.filePath("records.plist"));
    for (const char* round : {"new file", "over the old one"}) {
        SCOPED_TRACE(round);
        QString why;
        ASSERT_TRUE(writeToURL(records, url, true, &why)) << why.toStdString();
        QFile f(url->path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        ASSERT_EQ(saved.size(), xml.size());
        EXPECT_TRUE(saved == xml);
    }
    EXPECT_TRUE(arrayWithContentsOfURL(url)->isEqual(records));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("records.plist")});
}

// A key that comes again in a dictionary replaces its value and keeps its
// first place, whether it is the same string object of a binary file or
// another one of the same text, and however often the dictionaries inside
// hold the same key between its two places. Keys that many dictionaries
// share stay whole after the dictionaries that read them are gone.
TEST(PropertyList, RepeatedKeysAcrossNestedDictionariesReadOnce) {
    auto plistOf = [](const QByteArray& root) { return "<plist version=\"1.0\">" + root + "</plist>"; };
    // {a: {a: 1, b: {a: 2}}, b: 3, a: 4} in XML, and in a binary file whose
    // second outer "a" is a string object of its own.
    const QByteArray xml = plistOf("<dict><key>a</key><dict><key>a</key><integer>1</integer><key>b</key><dict>"
                                  "<key>a</key><integer>2</integer></dict></dict><key>b</key><integer>3</integer>"
                                  "<key>a</key><integer>4</integer></dict>");
    BinaryPlist p;
    const int a = p.string("a"), b = p.string("b"), otherA = p.string("a");
    const int deepest = p.dict({a}, {p.integer(2)});
    const int inner = p.dict({a, b}, {p.integer(1), deepest});
    const QByteArray binary = p.build(uint64_t(p.dict({a, b, otherA}, {inner, p.integer(3), p.integer(4)})));
    QString keptKey;
    for (const auto& [name, bytes] : {std::pair{"XML", xml}, std::pair{"binary", binary}}) {
        for (unsigned long options : {NSPropertyListSerialization::Immutable, NSPropertyListSerialization::MutableContainers}) {
            SCOPED_TRACE(std::string(name) + (options ? " mutable" : ""));
            AutoreleasePool pool;
            auto* d = dynamic_cast<NSDictionary*>(parse(bytes, options));
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->keys(), (QStringList{"a", "b"}));
            EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey("a"))->longLongValue(), 4);
            EXPECT_EQ(static_cast<NSNumber*>(d->objectForKey("b"))->longLongValue(), 3);
            keptKey = d->keys().first();
        }
    }
    // The dictionaries and their files are gone; the text is still there.
    EXPECT_EQ(keptKey, QStringLiteral("a"));
    EXPECT_EQ(keptKey.toUtf8(), QByteArray("a"));

    // Empty containers of a read with mutable containers are each their own.
    AutoreleasePool pool;
    auto* m = dynamic_cast<NSMutableDictionary*>(
        parse(plistOf("<dict><key>x</key><array/><key>y</key><array></array><key>p</key><dict/><key>q</key><dict/></dict>"),
              NSPropertyListSerialization::MutableContainers));
    ASSERT_NE(m, nullptr);
    static_cast<NSMutableArray*>(m->objectForKey("x"))->addObject(NSBoolean::yes());
    static_cast<NSMutableDictionary*>(m->objectForKey("p"))->setObject(NSBoolean::yes(), QStringLiteral("k"));
    EXPECT_EQ(static_cast<NSArray*>(m->objectForKey("y"))->count(), 0);
    EXPECT_EQ(static_cast<NSDictionary*>(m->objectForKey("q"))->count(), 0);

    // The inner dictionaries of a well-formed file keep their own entries.
    auto* d = dynamic_cast<NSDictionary*>(parse(plistOf("<dict><key>a</key><dict><key>a</key><integer>1</integer>"
                                                       "<key>b</key><dict><key>a</key><integer>2</integer></dict>"
                                                       "</dict></dict>")));
    ASSERT_NE(d, nullptr);
    auto* held = static_cast<NSDictionary*>(d->objectForKey("a"));
    EXPECT_EQ(held->keys(), (QStringList{"a", "b"}));
    EXPECT_EQ(static_cast<NSNumber*>(static_cast<NSDictionary*>(held->objectForKey("b"))->objectForKey("a"))->longLongValue(), 2);
}

// Text is written as it reads back, wherever in it a character XML must
// escape, one beyond ASCII, or a tab, line end or carriage return stands:
// the plain run before it goes in eight characters at a time.
TEST(PropertyList, EveryCharacterOfTextReadsBackWhereverItStands) {
    AutoreleasePool pool;
    const QString specials[] = {QStringLiteral("&"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("\t"),
                                QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\u00e9"),
                                QStringLiteral("\u4e00"), QStringLiteral("\U0001F600"), QStringLiteral("\u007f"),
                                QStringLiteral("\uffef"), QStringLiteral(" ")};
    auto* all = NSMutableDictionary::dictionary();
    for (const QString& special : specials) {
        for (int at = 0; at <= 20; ++at) {
            const QString text = QString(at, QLatin1Char('x')) + special + QString(20 - at, QLatin1Char('y'));
            all->setObject(NSString::stringWithString(text), QStringLiteral("k%1").arg(all->count()));
            all->setObject(NSString::stringWithString(QStringLiteral("v")), text);
        }
    }
    QByteArray xml;
    ASSERT_TRUE(NSPropertyListSerialization::xmlBytes(all, xml));
    auto* back = dynamic_cast<NSDictionary*>(parse(xml));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqual(all));
    // And libplist reads the same texts.
    plist_t other = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &other);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(plist_dict_get_size(other), uint32_t(all->count()));
    plist_t first = plist_dict_get_item(other, "k0");
    ASSERT_NE(first, nullptr);
    char* value = nullptr;
    plist_get_string_val(first, &value);
    EXPECT_EQ(QString::fromUtf8(value), QStringLiteral("&") + QString(20, QLatin1Char('y')));
    std::free(value);
    plist_free(other);
    // A control character is still refused wherever it stands.
    for (int at : {0, 7, 8, 9, 15, 16}) {
        const QString text = QString(at, QLatin1Char('x')) + QChar(0x01) + QString(10, QLatin1Char('y'));
        QByteArray refused;
        QString why;
        EXPECT_FALSE(NSPropertyListSerialization::xmlBytes(holding(NSString::stringWithString(text)), refused, &why)) << at;
        EXPECT_TRUE(why.contains(QStringLiteral("U+0001"))) << why.toStdString();
    }
}

// A string a binary file refers to from many containers is one object that
// each holder counts once: it goes with the last of them.
TEST(PropertyList, ALeafSharedByManyContainersGoesWithTheLastOfThem) {
    const int64_t before = Object::liveObjects();
    {
        AutoreleasePool pool;
        BinaryPlist p;
        const int shared = p.string("shared");
        std::vector<int> arrays;
        for (int i = 0; i < 1000; ++i)
            arrays.push_back(p.array({shared, shared}));
        auto* root = dynamic_cast<NSArray*>(parse(p.build(uint64_t(p.array(arrays)))));
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->count(), 1000);
        id leaf = static_cast<NSArray*>(root->objectAtIndex(0))->objectAtIndex(0);
        EXPECT_EQ(toQString(leaf), QStringLiteral("shared"));
        EXPECT_EQ(static_cast<NSArray*>(root->objectAtIndex(999))->objectAtIndex(1), leaf);
        EXPECT_EQ(leaf->retainCount(), 2000u);
    }
    EXPECT_EQ(Object::liveObjects(), before);
}

// Dictionaries that share their keys (the records of a list read from one
// file) are written each with its keys in order, whatever order each holds
// them in, and keys that XML escapes are escaped in every one.
TEST(PropertyList, RecordsSharingTheirKeysAreEachWrittenInOrder) {
    AutoreleasePool pool;
    // Keys of one length, so that only their texts tell them apart; the
    // records hold them in every order, some of them one key fewer.
    const QByteArray entries[] = {"<key>zeta</key><integer>1</integer>", "<key>a&amp;bc</key><string>x</string>",
                                  "<key>mid1</key><true/>"};
    std::vector<std::vector<int>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0},
                                            {0, 1},    {1, 0},    {2, 1},    {1, 2}};
    QByteArray records = "<array>";
    std::vector<QStringList> expected;
    for (int round = 0; round < 4; ++round) {
        for (const std::vector<int>& order : orders) {
            records += "<dict>";
            QStringList keys;
            for (int k : order) {
                records += entries[k];
                keys << QStringList{"zeta", "a&amp;bc", "mid1"}[k];
            }
            records += "</dict>";
            keys.sort();
            expected.push_back(keys);
        }
    }
    records += "</array>";
    auto* list = dynamic_cast<NSArray*>(parse("<plist version=\"1.0\">" + records + "</plist>"));
    ASSERT_NE(list, nullptr);
    QByteArray xml;
    ASSERT_TRUE(NSPropertyListSerialization::xmlBytes(list, xml));
    QList<QStringList> written{{}};
    for (const QByteArray& line : xml.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith("<key>"))
            written.last() << QString::fromUtf8(t.mid(5).chopped(6));
        else if (t == "</dict>")
            written << QStringList();
    }
    written.removeLast();
    ASSERT_EQ(written.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(written[qsizetype(i)], expected[i]) << i;
    EXPECT_TRUE(parse(xml)->isEqual(list));
}

// The objects of a read are made together, yet each keeps a life of its
// own: parts kept after the root has gone stay whole, the mutable ones take
// changes, and parts released on several threads at once go with their
// last reference, every one of them.
TEST(PropertyList, PartsOfAReadOutliveItAndGoOnAnyThread) {
    QByteArray xml = "<plist version=\"1.0\"><array>";
    constexpr int kRecords = 3000;
    for (int i = 0; i < kRecords; ++i)
        xml += "<dict><key>name</key><string>record " + QByteArray::number(i) + "</string><key>n</key><integer>" +
               QByteArray::number(i) + "</integer><key>when</key><date>2001-01-01T00:00:10Z</date><key>blob</key>"
               "<data>AAECAw==</data><key>list</key><array><real>" + QByteArray::number(i) + ".5</real></array></dict>";
    xml += "</array></plist>";
    const QByteArray forms[] = {xml, toBinary(xml)};
    const int64_t before = Object::liveObjects();
    for (const QByteArray& bytes : forms) {
        for (unsigned long options : {NSPropertyListSerialization::Immutable, NSPropertyListSerialization::MutableContainers}) {
            SCOPED_TRACE(testing::Message() << (bytes.startsWith("bplist") ? "binary" : "XML") << ", options " << options);
            std::vector<id> kept;
            {
                AutoreleasePool pool;
                auto* root = dynamic_cast<NSArray*>(parse(bytes, options));
                ASSERT_NE(root, nullptr);
                ASSERT_EQ(root->count(), kRecords);
                // Every third record, so that each block of objects keeps some and loses others.
                for (int i = 0; i < kRecords; i += 3)
                    kept.push_back(root->objectAtIndex(i)->retain());
            }
            for (size_t k = 0; k < kept.size(); ++k) {
                auto* record = dynamic_cast<NSDictionary*>(kept[k]);
                ASSERT_NE(record, nullptr);
                EXPECT_EQ(toQString(record->objectForKey("name")), QStringLiteral("record %1").arg(3 * k));
                EXPECT_EQ(static_cast<NSNumber*>(record->objectForKey("n"))->longLongValue(), int64_t(3 * k));
                EXPECT_EQ(static_cast<NSDate*>(record->objectForKey("when"))->timeIntervalSinceReferenceDate(), 10.0);
                EXPECT_EQ(static_cast<NSData*>(record->objectForKey("blob"))->byteArray(), QByteArray("\0\1\2\3", 4));
                auto* list = static_cast<NSArray*>(record->objectForKey("list"));
                EXPECT_EQ(static_cast<NSNumber*>(list->objectAtIndex(0))->doubleValue(), double(3 * k) + 0.5);
                if (options == NSPropertyListSerialization::MutableContainers) {
                    auto* changing = dynamic_cast<NSMutableDictionary*>(record);
                    ASSERT_NE(changing, nullptr);
                    changing->setObject(list, QStringLiteral("again"));
                    changing->removeObjectForKey(QStringLiteral("list"));
                    for (int more = 0; more < 20; ++more)
                        dynamic_cast<NSMutableArray*>(list)->addObject(record->objectForKey("name"));
                    EXPECT_EQ(static_cast<NSArray*>(record->objectForKey("again"))->count(), 21);
                }
            }
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&kept, t] {
                    for (size_t k = size_t(t); k < kept.size(); k += 4)
                        kept[k]->release();
                });
            for (std::thread& t : threads)
                t.join();
            EXPECT_EQ(Object::liveObjects(), before);
        }
    }
}
