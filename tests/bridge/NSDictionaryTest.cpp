/*
 * Checks the dictionary binding against plain entries, nested containers, property-list files and
 * the framework's own dictionary. Values enter through the binding or from a plist, are converted
 * to native objects, and come back as framework values or as bindings on the same native object.
 * Dictionaries read from a file are immutable; a mutable copy frees only the outermost level.
 * Reading something unsuitable gives null and a failed write gives false, while changing an
 * immutable dictionary throws.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "bridge/CrateloomNSXojoBridge.h"
#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "bridge/NSURL.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/AppKit.h"
#include "macos/Foundation.h"
#include "macos/NSURL.h"

namespace mac = macos;

namespace {

// Ten entries covering the plist kinds the tests compare: both booleans, an empty array, text,
// integer, real, date, an array of strings, an array of dictionaries and a nested dictionary.
const char* kEntitlements = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>com.apple.security.app-sandbox</key><true/>
	<key>com.apple.security.files.user-selected.read-only</key><false/>
	<key>com.apple.security.temporary-exception.files</key><array/>
	<key>@count</key><string>an entry, not a property</string>
	<key>build</key><integer>12</integer>
	<key>scale</key><real>1.5</real>
	<key>released</key><date>2020-03-29T01:30:00Z</date>
	<key>names</key><array><string>a</string><string>b</string></array>
	<key>types</key><array><dict><key>ext</key><string>txt</string></dict></array>
	<key>nested</key><dict><key>inner</key><string>v</string></dict>
</dict>
</plist>
)";

// Gives a test its own temporary folder, which is deleted with the object, so file handles from
// write() are only useful while it lives.
struct Files {
    QTemporaryDir dir;
    fw::FileRef write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return fw::FileHandle::make(dir.filePath(name));
    }
    // A file that can't be opened reads as empty bytes, so a comparison with expected content
    // fails instead of crashing.
    QByteArray read(const fw::FileRef& file) {
        QFile f(file->nativePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST(NSDictionary, StoringLookingUpAndRemoving) {
    mac::AutoreleasePool pool;
    NSDictionary d;
    EXPECT_EQ(d.count(), 0);
    EXPECT_TRUE(d.allKeys().isEmpty());
    EXPECT_EQ(d.DictionaryValue()->count(), 0);

    EXPECT_TRUE(d.lookup("k", "fallback") == fw::Variant("fallback"));
    d.value("k", int32_t(3));
    EXPECT_TRUE(d.lookup("k", "fallback") == fw::Variant(int32_t(3)));
    {
        fw::SystemLogCapture log;
        // Storing a nil value removes the existing entry and logs one line; it doesn't store a
        // null.
        d.value("k", fw::Variant());
        EXPECT_EQ(log.count(), 1);
    }
    EXPECT_FALSE(d.hasKey("k"));
    EXPECT_TRUE(d.lookup("k", "fallback") == fw::Variant("fallback"));

    // Keys are exact: letter case counts and "@" keys are plain entries.
    d.value("Name", "x");
    d.value("@count", "y");
    EXPECT_FALSE(d.hasKey("name"));
    EXPECT_THROW(d.value("name"), fw::KeyNotFoundException);
    EXPECT_EQ(d.value("@count").toText(), "y");
    EXPECT_EQ(d.count(), 2);

    // A null handle removes its key as well, leaving only "@count". Removing a key that isn't
    // there changes nothing, so the count stays 1.
    d.setValueForKey(nullptr, "Name");
    EXPECT_FALSE(d.hasKey("Name"));
    d.remove("missing");
    EXPECT_EQ(d.count(), 1);
    // Unsigned 64-bit values have no conversion here. The throw comes before anything is stored,
    // so the count is unchanged.
    EXPECT_THROW(d.value("bad", uint64_t(1)), fw::UnsupportedFormatException);
    EXPECT_EQ(d.count(), 1);
    EXPECT_THROW(NSDictionary(std::shared_ptr<NSDictionary>()), fw::NilObjectException);
}

TEST(NSDictionary, NestedContainersAreLiveBindings) {
    mac::AutoreleasePool pool;
    auto d = NSDictionary::make();
    auto inner = NSDictionary::make();
    d->value("inner", fw::Variant(inner));
    auto got = d->value("inner").object<NSDictionary>();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Handle, inner->Handle);
    // The binding wraps the stored object itself, so this write shows up in a fresh lookup without
    // storing anything back.
    got->value("set", true);
    EXPECT_TRUE(d->value("inner").object<NSDictionary>()->value("set") == fw::Variant(true));

    // A copy shares the values it was made from.
    NSDictionary copy(d);
    EXPECT_EQ(copy.valueForKey("inner"), inner->Handle);

    mac::id mutableDict = mac::NSMutableDictionary::dictionary();
    // The class of the native object decides the result: containers and URLs become bindings,
    // while a string becomes plain text.
    EXPECT_TRUE(CrateloomNSXojoBridge::toXojo(mutableDict).object<NSDictionary>());
    EXPECT_TRUE(CrateloomNSXojoBridge::toXojo(mac::NSString::stringWithString("s")) == fw::Variant("s"));
    EXPECT_TRUE(CrateloomNSXojoBridge::toXojo(mac::NSURL::fileURLWithPath("/tmp")).object<NSURL>());
    EXPECT_TRUE(CrateloomNSXojoBridge::toXojo(mac::NSArray::array()).object<NSArray>());
}

TEST(NSDictionary, ReadsFilesImmutably) {
    mac::AutoreleasePool pool;
    Files files;
    auto xml = NSDictionary::dictionaryWithContentsOfFolderItem(files.write("e.plist", kEntitlements));
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->value("@count").toText(), "an entry, not a property");
    EXPECT_THROW(xml->value("new", "v"), fw::ObjCException);

    auto copy = xml->mutableCopy();
    ASSERT_TRUE(copy);
    copy->value("new", "v");
    EXPECT_TRUE(copy->hasKey("new"));
    EXPECT_FALSE(xml->hasKey("new"));
    // Only the outer dictionary became mutable. The nested one is still shared with the immutable
    // original and refuses changes.
    EXPECT_THROW(copy->value("nested").object<NSDictionary>()->value("x", "y"), fw::ObjCException);

    // The root has to be a dictionary. A well-formed plist with an array at its root gives null,
    // just like an empty file, a missing one or a null handle.
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFolderItem(
        files.write("a.plist", "<plist><array><string>x</string></array></plist>")));
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFolderItem(files.write("empty.plist", "")));
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFolderItem(fw::FileHandle::make(files.dir.filePath("none"))));
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFolderItem(nullptr));

    EXPECT_TRUE(NSDictionary::dictionaryWithString(kEntitlements));
    EXPECT_FALSE(NSDictionary::dictionaryWithString("<plist><array/></plist>"));
    EXPECT_FALSE(NSDictionary::dictionaryWithString("not a plist"));
}

TEST(NSDictionary, FrameworkDictionaryRoundTripKeepsKinds) {
    mac::AutoreleasePool pool;
    Files files;
    auto read = NSDictionary::dictionaryWithContentsOfFolderItem(files.write("in.plist", kEntitlements));
    ASSERT_TRUE(read);
    auto fd = read->DictionaryValue();
    EXPECT_EQ(fd->count(), 10);
    EXPECT_TRUE(fd->value("com.apple.security.app-sandbox") == fw::Variant(true));
    // Plist integers come back as 64-bit values, so the expected variant has to be of that width.
    EXPECT_TRUE(fd->value("build") == fw::Variant(int64_t(12)));
    ASSERT_TRUE(fd->value("com.apple.security.temporary-exception.files").array());
    EXPECT_EQ(fd->value("names").array()->texts(), (QStringList{"a", "b"}));
    // The element kind is worked out from the contents, so an array of dictionaries stays typed as
    // one.
    EXPECT_EQ(fd->value("types").array()->elementKind(), fw::Array::ElementKind::Dictionary);
    ASSERT_TRUE(fd->value("nested").dictionary());
    // The trailing Z means UTC: midnight of that day is 1585440000, and 01:30 adds 5400 seconds.
    // Reading it as local time would give another number in most zones.
    EXPECT_EQ(fd->value("released").get<fw::Date>().secondsSince1970(), 1585445400.0);

    auto back = NSDictionary::fromDictionary(fd);
    const fw::FileRef out = fw::FileHandle::make(files.dir.filePath("out.plist"));
    ASSERT_TRUE(back->writeToFolderitem(out, true));
    const QByteArray text = files.read(out);
    EXPECT_TRUE(text.startsWith("<?xml"));
    // Booleans must be written as true and false elements; as integers they would change kind on
    // the next read.
    EXPECT_TRUE(text.contains("<key>com.apple.security.app-sandbox</key>\n\t<true/>"));
    EXPECT_TRUE(text.contains("<key>com.apple.security.files.user-selected.read-only</key>\n\t<false/>"));
    EXPECT_TRUE(text.contains("<key>com.apple.security.temporary-exception.files</key>\n\t<array/>"));
    EXPECT_TRUE(text.contains("<date>2020-03-29T01:30:00Z</date>"));

    auto again = NSDictionary::dictionaryWithContentsOfFolderItem(out);
    ASSERT_TRUE(again);
    // Comparing the native dictionaries covers all entries at once, including the nested ones and
    // those not checked singly above.
    EXPECT_TRUE(mac::messageTarget<mac::NSDictionary>(again->Handle, "isEqual:")->isEqual(read->Handle));
}

TEST(NSDictionary, FailedWriteKeepsTheOldFile) {
    mac::AutoreleasePool pool;
    Files files;
    const fw::FileRef file = files.write("keep.plist", kEntitlements);
    // A URL and a color can be stored in a dictionary but are not property-list types, so the
    // write has to fail.
    for (mac::id bad : std::vector<mac::id>{mac::NSURL::fileURLWithPath("/tmp"),
                                            mac::NSColor::colorWithCalibratedRed(1, 0, 0, 1)}) {
        NSDictionary d;
        d.value("fine", "text");
        d.setValueForKey(bad, "bad");
        EXPECT_FALSE(d.writeToFolderitem(file, true));
        // One good entry stands beside the bad one, yet not a byte of the old file may change: a
        // failed write is all or nothing.
        EXPECT_EQ(files.read(file), QByteArray(kEntitlements));
    }
    NSDictionary ok;
    // The missing parent folders are not created; the write just returns false.
    EXPECT_FALSE(ok.writeToFolderitem(fw::FileHandle::make(files.dir.filePath("no/such/folder/x.plist")), true));
    EXPECT_FALSE(ok.writeToFolderitem(nullptr, true));
}

TEST(NSDictionary, FromDictionaryNestsAndSkipsNil) {
    mac::AutoreleasePool pool;
    auto fd = fw::Dictionary::make();
    auto inner = fw::Dictionary::make();
    inner->setValue("a", int32_t(1));
    fd->setValue("inner", fw::Variant(inner));
    // A plist has no null, so this entry is logged and left out, and only "inner" is counted.
    fd->setValue("nothing", fw::Variant());
    fw::SystemLogCapture log;
    auto d = NSDictionary::fromDictionary(fd);
    EXPECT_EQ(d->count(), 1);
    EXPECT_TRUE(log.contains("XojoObject is Nil"));
    // The nested framework dictionary must have been converted too, since the stored handle has to
    // answer as a native dictionary.
    EXPECT_TRUE(mac::messageTarget<mac::NSDictionary>(d->valueForKey("inner"), "count"));
}
