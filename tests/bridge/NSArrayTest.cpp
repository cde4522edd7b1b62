/*
 * Checks the array binding and the helpers that turn lists into text and back. Native arrays,
 * mostly immutable ones, are wrapped in bindings, changed or queried, and read back through the
 * binding or a dictionary that holds them. Mutability belongs to the wrapped object, so changing
 * an immutable array means first swapping in a mutable one. The tests hold an autorelease pool
 * open while they use native objects.
 */
#include <gtest/gtest.h>

#include "bridge/NSArray.h"
#include "bridge/NSDictionary.h"
#include "bridge/NSHelpers.h"
#include "framework/Exceptions.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"

namespace mac = macos;

namespace {
// The array is handed to the current autorelease pool, so a pool must be open and a binding that
// keeps the array has to retain it.
mac::id immutableOf(const QStringList& texts) {
    std::vector<mac::id> items;
    for (const QString& t : texts)
        items.push_back(mac::NSString::stringWithString(t));
    return mac::NSArray::make(items)->autorelease();
}
} // namespace

TEST(NSArray, MutabilityAndMakeMutable) {
    mac::AutoreleasePool pool;
    for (bool retain : {true, false}) {
        // With no object given, the binding makes its own empty mutable array, whatever retain
        // says.
        NSArray made(nullptr, retain);
        EXPECT_TRUE(made.Mutable());
        EXPECT_EQ(made.count(), 0);
        made.addString("x");
        EXPECT_EQ(made.count(), 1);
    }
    NSArray held(immutableOf({"a", "b"}), true);
    EXPECT_FALSE(held.Mutable());
    EXPECT_THROW(held.addString("c"), fw::ObjCException);

    // Taken from a dictionary, made mutable, and stored back.
    NSDictionary d;
    d.setValueForKey(held.Handle, "list");
    auto list = d.value("list").object<NSArray>();
    // The binding now holds a mutable copy while the dictionary keeps the original. Its count
    // therefore stays 2 until the list is stored back.
    list->makeMutable();
    EXPECT_TRUE(list->Mutable());
    list->addString("c");
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->stringAtIndex(1), "b");
    EXPECT_EQ(d.value("list").object<NSArray>()->count(), 2);
    d.value("list", fw::Variant(list));
    EXPECT_EQ(d.value("list").object<NSArray>()->count(), 3);

    list->addSingle(1.5f);
    EXPECT_DOUBLE_EQ(static_cast<mac::NSNumber*>(list->objectAtIndex(3))->doubleValue(), 1.5);
    EXPECT_EQ(list->stringAtIndex(3), "1.5");
}

TEST(NSArray, IndexesStringsAndObjects) {
    mac::AutoreleasePool pool;
    NSArray a(immutableOf({"One", "two", "one", "three"}), true);
    // Valid indexes run from 0 to 3, so -1 and 4 are the nearest wrong ones.
    for (int64_t bad : {int64_t(-1), a.count()}) {
        EXPECT_THROW(a.objectAtIndex(bad), fw::OutOfBoundsException);
        EXPECT_THROW(a.stringAtIndex(bad), fw::OutOfBoundsException);
    }
    EXPECT_TRUE(a.hasStringValue("TWO"));
    EXPECT_FALSE(NSArray(nullptr, true).hasStringValue(""));
    // Matching ignores case, so both "One" and "one" go. The result is a new array and the source
    // keeps its four items.
    auto removed = a.removeStringValue("ONE");
    EXPECT_TRUE(removed->Mutable());
    EXPECT_EQ(NSHelpers::arrayAsString(removed, ","), "two,three");
    EXPECT_EQ(a.count(), 4);

    NSArray target(nullptr, true);
    fw::SystemLogCapture log;
    // An empty binding and a null reference are each logged and skipped, not thrown.
    target.addObject(std::make_shared<NSObject>(nullptr, true));
    target.addObject(nullptr);
    EXPECT_EQ(log.count(), 2);
    EXPECT_TRUE(log.contains("NSArray.addObject object is NIL"));
    EXPECT_EQ(target.count(), 0);
    target.addObject(std::make_shared<NSObject>(mac::NSString::stringWithString("s"), true));
    target.addObjectRef(reinterpret_cast<intptr_t>(mac::NSNumber::numberWithInt(7)));
    EXPECT_EQ(target.stringAtIndex(1), "7");
    EXPECT_FALSE(target.OLD_writeToFolderitem(nullptr, true));
    EXPECT_FALSE(NSArray::OLD_arrayWithContentsOfFolderitem(nullptr));
}

TEST(NSHelpers, ListsAsText) {
    mac::AutoreleasePool pool;
    EXPECT_FALSE(NSHelpers::NSArrayFromString("", ","));
    EXPECT_FALSE(NSHelpers::NSArrayFromString(" \t\n", ","));
    // A lone separator gives an empty array, whereas blank text gives none at all.
    auto none = NSHelpers::NSArrayFromString(",", ",");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0);
    // Items are trimmed and blank ones dropped, which also lets text joined with ", " be split
    // again at ",".
    auto three = NSHelpers::NSArrayFromString(" a , b,, c ", ",");
    EXPECT_EQ(NSHelpers::arrayAsString(three, "|"), "a|b|c");

    EXPECT_EQ(NSHelpers::arrayAsString(NSArray::make(), ", "), "");
    auto one = NSArray::make();
    one->addString("only");
    EXPECT_EQ(NSHelpers::arrayAsString(one, ", "), "only");
    auto shown = NSHelpers::arrayAsString(three, ", ");
    EXPECT_EQ(NSHelpers::arrayAsString(NSHelpers::NSArrayFromString(shown, ","), ", "), shown);
}
