#include <gtest/gtest.h>

#include "macos/Foundation.h"

using namespace macos;

TEST(Runtime, ClassesAndSelectorsByName) {
    const Class* md = NSClassFromString(QStringLiteral("NSMutableDictionary"));
    ASSERT_NE(md, nullptr);
    EXPECT_TRUE(md->isSubclassOf(NSClassFromString(QStringLiteral("NSDictionary"))));
    EXPECT_EQ(NSClassFromString(QStringLiteral("NoSuchClass")), nullptr);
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
    EXPECT_THROW(m->objectAtIndex(0), NSException);
}

TEST(Runtime, BooleansStayApartFromCharNumbers) {
    AutoreleasePool pool;
    NSNumber* b = NSNumber::numberWithBool(true);
    NSNumber* c = NSNumber::numberWithChar(1);
    EXPECT_TRUE(b->isKindOfClass(NSBoolean::classObject()));
    EXPECT_FALSE(c->isKindOfClass(NSBoolean::classObject()));
    EXPECT_EQ(b->objCType(), QStringLiteral("c"));
}

TEST(Runtime, DictionaryKeysAreExact) {
    AutoreleasePool pool;
    NSMutableDictionary* d = NSMutableDictionary::dictionary();
    d->setObject(NSString::stringWithString(QStringLiteral("v")), QStringLiteral("@count"));
    EXPECT_EQ(toQString(d->valueForKey(QStringLiteral("@count"))), QStringLiteral("v"));
    EXPECT_EQ(d->valueForKey(QStringLiteral("@COUNT")), nullptr);
    d->setValue(nullptr, QStringLiteral("@count"));
    EXPECT_EQ(d->count(), 0);
}
