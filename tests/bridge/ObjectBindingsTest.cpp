// The two roots of the Cocoa object bindings: each owns exactly one
// reference to its object, from construction to destruction.
#include <gtest/gtest.h>

#include "bridge/CocoaObject.h"
#include "bridge/NSObject.h"
#include "framework/SystemLog.h"
#include "macos/Foundation.h"
#include "macos/Runtime.h"

namespace {

// An object that tells when it is deallocated.
class Tracked final : public macos::Object {
public:
    explicit Tracked(bool& gone) : m_gone(gone) {}

protected:
    ~Tracked() override { m_gone = true; }

private:
    bool& m_gone;
};

template <class Binding>
void checkOwnership(const char* what) {
    SCOPED_TRACE(what);
    // Made by the caller (alloc/init) and handed over: the binding's reference is the only one.
    {
        bool gone = false;
        auto* owned = new Tracked(gone);
        {
            Binding adopted(owned, false);
            EXPECT_EQ(owned->retainCount(), 1u);
        }
        EXPECT_TRUE(gone);
    }
    // Autoreleased and kept with retain true: it outlives its pool and goes once with the binding.
    {
        bool gone = false;
        std::unique_ptr<Binding> kept;
        {
            macos::AutoreleasePool pool;
            auto* object = new Tracked(gone);
            object->autorelease();
            kept = std::make_unique<Binding>(object, true);
            EXPECT_EQ(object->retainCount(), 2u);
        }
        EXPECT_FALSE(gone);
        kept.reset();
        EXPECT_TRUE(gone);
    }
    // Two bindings each hold their own reference.
    {
        bool gone = false;
        auto* object = new Tracked(gone);
        auto first = std::make_unique<Binding>(object, true);
        auto second = std::make_unique<Binding>(object, true);
        EXPECT_EQ(object->retainCount(), 3u);
        first.reset();
        EXPECT_FALSE(gone);
        EXPECT_EQ(object->retainCount(), 2u);
        object->release(); // the caller's own
        EXPECT_FALSE(gone);
        second.reset();
        EXPECT_TRUE(gone);
    }
}

} // namespace

TEST(ObjectBindings, EachBindingOwnsExactlyOneReference) {
    checkOwnership<NSObject>("NSObject");
    checkOwnership<CocoaObject>("CocoaObject");
}

TEST(ObjectBindings, EmptyBindingsAnswerNothingAndOnlyCocoaObjectLogsIt) {
    fw::SystemLogCapture log;
    for (bool retain : {true, false}) {
        NSObject empty(nullptr, retain);
        EXPECT_EQ(empty.Handle, nullptr);
        EXPECT_EQ(empty.className(), QString());
        EXPECT_EQ(empty.description(), QString());
        EXPECT_TRUE(empty.xojoValue().isNil());
        EXPECT_FALSE(empty.respondsToSelector(QStringLiteral("count")));
    }
    EXPECT_EQ(log.count(), 0);
    {
        CocoaObject empty(nullptr, true);
        EXPECT_EQ(empty.ID(), nullptr);
        EXPECT_EQ(empty.retainCount(), 0);
        EXPECT_EQ(empty.description(), QString());
    }
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log.lines().first(), QStringLiteral("CocoaObject.Constructor NIL OBJECT PASSED IN."));

    macos::AutoreleasePool pool;
    macos::id text = macos::NSString::stringWithString(QStringLiteral("kept"));
    const int64_t before = int64_t(text->retainCount());
    const CocoaObject kept(text, true);
    EXPECT_EQ(kept.retainCount(), before + 1);
    EXPECT_EQ(kept.ID(), text);
}

TEST(ObjectBindings, ClassesAndSelectorsByName) {
    macos::AutoreleasePool pool;
    const NSObject array(macos::NSArray::array(), true);
    EXPECT_EQ(array.className(), QStringLiteral("NSArray"));
    EXPECT_TRUE(array.respondsToSelector(QStringLiteral("count")));
    EXPECT_FALSE(array.respondsToSelector(QStringLiteral("noClassAnswersThis:")));

    EXPECT_TRUE(NSObject::classAvailable(QStringLiteral("NSMutableDictionary")));
    EXPECT_FALSE(NSObject::classAvailable(QStringLiteral("NSMadeUpClassName")));
    EXPECT_EQ(NSObject::classFromString(QStringLiteral("NSMadeUpClassName")), nullptr);
    EXPECT_EQ(NSObject::alloc(QStringLiteral("NSMadeUpClassName")), nullptr);

    // alloc then init gives an object the caller owns: a binding adopts it.
    const int64_t live = macos::Object::liveObjects();
    {
        macos::id made = NSObject::init(NSObject::alloc(QStringLiteral("NSMutableDictionary")));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->retainCount(), 1u);
        const NSObject binding(made, false);
        EXPECT_EQ(binding.className(), QStringLiteral("NSMutableDictionary"));
        EXPECT_EQ(macos::Object::liveObjects(), live + 1);
    }
    EXPECT_EQ(macos::Object::liveObjects(), live);
}
