/*
 * Checks an Objective-C style object model: lookup of classes and selectors by name, reference
 * counts, and containers that refuse bad changes. The factory methods hand out autoreleased
 * objects, so each test keeps an AutoreleasePool open while it uses them. The count of live
 * objects is shared by the whole process, so it is compared with a reading taken first rather than
 * with fixed numbers.
 */
#include <gtest/gtest.h>

#include "macos/Foundation.h"

using namespace macos;

TEST(Runtime, ClassesAndSelectorsByName) {
    const Class* md = NSClassFromString(QStringLiteral("NSMutableDictionary"));
    ASSERT_NE(md, nullptr);
    EXPECT_TRUE(md->isSubclassOf(NSClassFromString(QStringLiteral("NSDictionary"))));
    EXPECT_EQ(NSClassFromString(QStringLiteral("NoSuchClass")), nullptr);
    // Both routes to a name must give the same selector, because selectors are compared as values.
    EXPECT_EQ(sel_registerName("count"), NSSelectorFromString(QStringLiteral("count")));

    AutoreleasePool pool;
    NSArray* a = NSArray::array();
    EXPECT_TRUE(a->respondsToSelector(NSSelectorFromString(QStringLiteral("count"))));
    EXPECT_FALSE(a->respondsToSelector(NSSelectorFromString(QStringLiteral("addObject:"))));
    EXPECT_TRUE(NSMutableArray::array()->respondsToSelector(NSSelectorFromString(QStringLiteral("addObject:"))));
    EXPECT_TRUE(a->isKindOfClass(Object::classObject()));
}

TEST(Runtime, AutoreleasePoolReleasesOnce) {
    const int64_t before = Object::liveObjects();
    NSString* kept = nullptr;
    {
        AutoreleasePool pool;
        kept = NSString::stringWithString(QStringLiteral("x"));
        // The string now has two owners, this test and the pool. Draining the pool takes one away,
        // which leaves the count of 1 checked below, while "y" had only the pool and goes.
        kept->retain();
        NSString::stringWithString(QStringLiteral("y"));
        EXPECT_EQ(Object::liveObjects(), before + 2);
    }
    EXPECT_EQ(Object::liveObjects(), before + 1);
    EXPECT_EQ(kept->retainCount(), 1u);
    kept->release();
    EXPECT_EQ(Object::liveObjects(), before);
}

TEST(Runtime, ImmutableContainersRefuseChanges) {
    AutoreleasePool pool;
    NSArray* a = NSArray::array();
    EXPECT_THROW(messageTarget<NSMutableArray>(a, "addObject:"), NSException);
    NSMutableArray* m = NSMutableArray::array();
    EXPECT_THROW(m->addObject(nullptr), NSException);
    // The refused null must not have taken a slot: the array is still empty, so even index 0 is
    // out of range.
    EXPECT_THROW(m->objectAtIndex(0), NSException);
}

TEST(Runtime, BooleansStayApartFromCharNumbers) {
    AutoreleasePool pool;
    NSNumber* b = NSNumber::numberWithBool(true);
    NSNumber* c = NSNumber::numberWithChar(1);
    EXPECT_TRUE(b->isKindOfClass(NSBoolean::classObject()));
    EXPECT_FALSE(c->isKindOfClass(NSBoolean::classObject()));
    // A boolean reports the type code of a char, so only its class tells it from a number.
    EXPECT_EQ(b->objCType(), QStringLiteral("c"));
}

TEST(Runtime, DictionaryKeysAreExact) {
    AutoreleasePool pool;
    NSMutableDictionary* d = NSMutableDictionary::dictionary();
    d->setObject(NSString::stringWithString(QStringLiteral("v")), QStringLiteral("@count"));
    EXPECT_EQ(toQString(d->valueForKey(QStringLiteral("@count"))), QStringLiteral("v"));
    EXPECT_EQ(d->valueForKey(QStringLiteral("@COUNT")), nullptr);
    // Setting null through setValue removes the entry instead of storing a null.
    d->setValue(nullptr, QStringLiteral("@count"));
    EXPECT_EQ(d->count(), 0);
}

// Small dictionaries are searched in order and larger ones through an index:
// lookups, replacements and removals must agree on both sides of the switch.
TEST(Runtime, DictionaryLookupAcrossSizes) {
    AutoreleasePool pool;
    auto* d = NSMutableDictionary::dictionary();
    std::vector<NSNumber*> values;
    for (int i = 0; i < 40; ++i)
        values.push_back(NSNumber::numberWithInt(i));
    // Every earlier key is looked up again after each insertion, so a fault shows at the very size
    // where it begins.
    for (int i = 0; i < 40; ++i) {
        d->setObject(values[size_t(i)], QStringLiteral("k%1").arg(i));
        ASSERT_EQ(d->count(), i + 1);
        for (int j = 0; j <= i; ++j)
            ASSERT_EQ(d->objectForKey(QStringLiteral("k%1").arg(j)), values[size_t(j)]) << i << " " << j;
        EXPECT_EQ(d->objectForKey(QStringLiteral("K%1").arg(i)), nullptr);
    }
    d->setObject(values[0], QStringLiteral("k20")); // replaced in place
    EXPECT_EQ(d->count(), 40);
    EXPECT_EQ(d->keys().at(20), "k20");
    // Takes out 39, 37 and so on down to 1, leaving the 20 even keys.
    for (int i = 39; i >= 0; i -= 2)
        d->removeObjectForKey(QStringLiteral("k%1").arg(i));
    ASSERT_EQ(d->count(), 20);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(d->objectForKey(QStringLiteral("k%1").arg(i)),
                  i % 2 ? nullptr : (i == 20 ? values[0] : values[size_t(i)]))
            << i;
    // The copy must have its own entries: removing k0 from it leaves k0 in d.
    auto* copy = NSMutableDictionary::dictionaryWithDictionary(d);
    copy->removeObjectForKey(QStringLiteral("k0"));
    EXPECT_EQ(copy->objectForKey(QStringLiteral("k2")), values[2]);
    EXPECT_EQ(d->objectForKey(QStringLiteral("k0")), values[0]);
    EXPECT_TRUE(d->isEqual(NSDictionary::dictionaryWithDictionary(d)));
}
