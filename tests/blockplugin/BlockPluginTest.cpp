/*
 * Runs the block library through its C entry with a fake host, then through the program's own
 * BlockPlugin host, and checks how blocks are made, called, counted and freed. The fixture's
 * load() copies and opens the library, points TestHost::current at its host and passes
 * TestHost::lookup to the entry. The library answers by registering a version and a module, and
 * create and release are taken from that module's method table. The host's callbacks have no
 * context argument, so they reach their counters through the static pointer alone. A test
 * therefore changes host.offered before load() and uses create and release only after it.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <Block.h>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "shell/PluginInterface.h"
#include "shell/BlockPlugin.h"

namespace {

// A host of the plug-in's entry with counting entry points. The plug-in
// keeps its look-ups in process-wide words, so every test loads a copy of
// the library of its own.
struct TestHost {
    // The host the callbacks write to. They dereference it unchecked, so it has to be set for as
    // long as the library may call back: load() sets it before the entry runs and TearDown clears
    // it.
    static TestHost* current;

    // The names the look-up answers. Setting one to false makes that entry look absent to the
    // plug-in, which is how the tests play a host that lacks it.
    std::map<std::string, bool> offered{{PLUGIN_HOST_REGISTER_VERSION, true},
                                        {PLUGIN_HOST_REGISTER_MODULE, true},
                                        {PLUGIN_HOST_GET_DELEGATE_INVOKER, true},
                                        {PLUGIN_HOST_LOCK_OBJECT, true},
                                        {PLUGIN_HOST_UNLOCK_OBJECT, true}};
    uintptr_t version = 0;
    const PluginModuleDefinition* module = nullptr;
    int locks = 0;
    int unlocks = 0;

    // Gives null both for a name the map doesn't hold and for one switched off, so the plug-in
    // can't tell the two apart.
    static void* lookup(const char* name) {
        TestHost* h = current;
        const auto it = h->offered.find(name);
        if (it == h->offered.end() || !it->second)
            return nullptr;
        // Compared as a std::string because == on two C strings would compare their addresses. The
        // unary plus in the branches below turns each captureless lambda into a plain function
        // pointer, which a closure object can't be cast to.
        const std::string n = name;
        if (n == PLUGIN_HOST_REGISTER_VERSION)
            return reinterpret_cast<void*>(+[](uintptr_t v) { current->version = v; });
        if (n == PLUGIN_HOST_REGISTER_MODULE)
            return reinterpret_cast<void*>(+[](const PluginModuleDefinition* m) { current->module = m; });
        // Reads the invoker from the first word of the delegate.
        if (n == PLUGIN_HOST_GET_DELEGATE_INVOKER)
            return reinterpret_cast<void*>(+[](void* d) { return *static_cast<PluginDelegateInvoker*>(d); });
        if (n == PLUGIN_HOST_LOCK_OBJECT)
            return reinterpret_cast<void*>(+[](void*) { ++current->locks; });
        // Left for the unlock name, as the other four names of the map have returned above. A name
        // added to the map needs its own branch, or it would count as an unlock.
        return reinterpret_cast<void*>(+[](void*) { ++current->unlocks; });
    }
};
TestHost* TestHost::current = nullptr;

// A delegate as the host makes them: its invoker first.
struct CountingDelegate {
    // Must stay the first member: the host's invoker look-up reads the delegate's address as the
    // address of this pointer.
    PluginDelegateInvoker invoker = &CountingDelegate::invoke;
    int runs = 0;
    void* lastFirst = nullptr;
    void* lastSecond = nullptr;
    static void* invoke(void* self, void* first, void* second) {
        auto* d = static_cast<CountingDelegate*>(self);
        ++d->runs;
        d->lastFirst = first;
        d->lastSecond = second;
        return nullptr;
    }
};

// Calls a block the way compiled code does: through the invoke pointer in its own structure, with
// the block itself as the hidden first argument.
void callBlock(void* block, void* first, void* second) {
    auto* b = static_cast<ObjCDelegateBlock*>(block);
    b->invoke(block, first, second);
}

class PluginUnderTestHost : public ::testing::Test {
protected:
    // Must return void, as the ASSERT_ macros leave the function with a plain return.
    void load() {
        const QString copy = dir.filePath(QStringLiteral("libtessarine-%1.so").arg(++serial));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CRATELOOM_TESSARINE), copy));
        library = std::make_unique<QLibrary>(copy);
        ASSERT_TRUE(library->load()) << library->errorString().toStdString();
        auto entry = reinterpret_cast<PluginMainEntry>(library->resolve(PLUGIN_MAIN_SYMBOL));
        ASSERT_NE(entry, nullptr);
        // Has to come before the entry, which registers version and module during the call and so
        // writes through this pointer.
        TestHost::current = &host;
        entry(&TestHost::lookup);
        // Without a module there is no method table to read. create and release then stay null,
        // and the test must not call them.
        if (!host.module)
            return;
        // The order in the table is fixed: 0 creates, 1 releases. The registration test checks it
        // by the declarations.
        create = reinterpret_cast<ObjCBlocksCreateFn>(host.module->methods[0].function);
        release = reinterpret_cast<ObjCBlocksReleaseFn>(host.module->methods[1].function);
    }
    void TearDown() override { TestHost::current = nullptr; }

    // Counts on across the tests of the process, so no two copies share a file name.
    static inline int serial = 0;
    QTemporaryDir dir;
    TestHost host;
    std::unique_ptr<QLibrary> library;
    ObjCBlocksCreateFn create = nullptr;
    ObjCBlocksReleaseFn release = nullptr;
};

TEST_F(PluginUnderTestHost, RegistersTheBlockModuleWithItsTwoMethods) {
    load();
    // The version reaches the host twice, through the version entry and in the module record, and
    // both must say 13.
    EXPECT_EQ(host.version, 13u);
    ASSERT_NE(host.module, nullptr);
    EXPECT_EQ(host.module->version, 13u);
    EXPECT_STREQ(host.module->name, "ObjCBlocks");
    ASSERT_EQ(host.module->methodCount, 2u);
    // Compared to the last space, because the program's host binds a method by a key of module
    // name, dot and this very text.
    EXPECT_STREQ(host.module->methods[0].declaration, "CreateBlock( theDelegate as Object ) as Ptr");
    EXPECT_STREQ(host.module->methods[1].declaration, "ReleaseBlock( theBlock as Ptr )");
    EXPECT_EQ(host.module->methods[0].flags, 0x40u);
    // The release method is the block runtime's own.
    EXPECT_EQ(host.module->methods[1].function, reinterpret_cast<void*>(&_Block_release));
    // Only the entry is exported.
    EXPECT_EQ(library->resolve("CreateBlock"), nullptr);
}

TEST_F(PluginUnderTestHost, OneLockPerBlockAndTheUnlockAfterTheLastRelease) {
    load();
    CountingDelegate delegate;
    void* block = create(&delegate);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(host.locks, 1);
    EXPECT_EQ(static_cast<ObjCDelegateBlock*>(block)->delegate, &delegate);
    // A framework method that keeps the block copies it: one more reference.
    void* kept = _Block_copy(block);
    // Copying a heap block returns the same address and raises its count, here from 1 to 2. A
    // stack block would have come back at a new address.
    EXPECT_EQ(kept, block);
    release(block);
    // The count went from 2 to 1, so the delegate must still be locked for the calls below.
    EXPECT_EQ(host.unlocks, 0);
    int first = 1, second = 2;
    callBlock(kept, &first, &second);
    callBlock(kept, &first, &second);
    EXPECT_EQ(delegate.runs, 2);
    EXPECT_EQ(delegate.lastFirst, &first);
    EXPECT_EQ(delegate.lastSecond, &second);
    release(kept);
    // Still one lock after the copy: the lock belongs to the block, not to each reference. The
    // second release took the count from 1 to 0 and brought the single unlock.
    EXPECT_EQ(host.locks, 1);
    EXPECT_EQ(host.unlocks, 1);
    release(nullptr); // does nothing
    EXPECT_EQ(host.unlocks, 1);
}

TEST_F(PluginUnderTestHost, TwoBlocksAreIndependent) {
    load();
    CountingDelegate a, b;
    void* blockA = create(&a);
    void* blockB = create(&b);
    ASSERT_NE(blockA, blockB);
    callBlock(blockA, nullptr, nullptr);
    // Block A goes first while B is still to be called, so an unlock or a free that touched shared
    // state would show in B's runs. The differing totals, 1 and 2, would also reveal swapped
    // delegates.
    release(blockA);
    EXPECT_EQ(host.unlocks, 1);
    callBlock(blockB, nullptr, nullptr);
    callBlock(blockB, nullptr, nullptr);
    release(blockB);
    EXPECT_EQ(a.runs, 1);
    EXPECT_EQ(b.runs, 2);
    EXPECT_EQ(host.locks, 2);
    EXPECT_EQ(host.unlocks, 2);
}

TEST_F(PluginUnderTestHost, MissingHostEntriesAreNeverCalled) {
    // Without the invoker look-up a block is still made and released, and
    // calling it does nothing.
    host.offered[PLUGIN_HOST_GET_DELEGATE_INVOKER] = false;
    load();
    CountingDelegate delegate;
    void* block = create(&delegate);
    ASSERT_NE(block, nullptr);
    // The failed look-up is kept in the block as a null invoker, which the block's code has to
    // test before it calls the delegate.
    EXPECT_EQ(static_cast<ObjCDelegateBlock*>(block)->invoker, nullptr);
    callBlock(block, nullptr, nullptr);
    EXPECT_EQ(delegate.runs, 0);
    release(block);
    // Lock and unlock still balance, so a block that can't run its delegate doesn't keep it alive
    // either.
    EXPECT_EQ(host.locks, 1);
    EXPECT_EQ(host.unlocks, 1);
}

TEST_F(PluginUnderTestHost, NoBlockWithoutAWayToKeepTheDelegate) {
    host.offered[PLUGIN_HOST_LOCK_OBJECT] = false;
    load();
    CountingDelegate delegate;
    // A block may outlive its caller's hold on the delegate, so without the lock entry creation
    // must fail with null. The module is still registered here, which is why create can be called.
    EXPECT_EQ(create(&delegate), nullptr);
}

TEST_F(PluginUnderTestHost, AnEntryWithoutVersionOrModuleRegistrationRegistersNothing) {
    host.offered[PLUGIN_HOST_REGISTER_VERSION] = false;
    host.offered[PLUGIN_HOST_REGISTER_MODULE] = false;
    load();
    // Zero and null are the host's starting values, so neither callback ran, and the entry got
    // through two null look-ups.
    EXPECT_EQ(host.version, 0u);
    EXPECT_EQ(host.module, nullptr);
}

// The program's own host: it loads the plug-in from the bundle's folder,
// binds both methods by their keys, and its delegates live as long as a
// block holds them.
TEST(ProgramHost, BindsBothMethodsAndBlocksRunAndFreeTheirDelegates) {
    QTemporaryDir dir;
    // The host is given only the folder, so the copy must carry the file name it looks for there.
    ASSERT_TRUE(QFile::copy(QStringLiteral(CRATELOOM_TESSARINE), dir.filePath(QStringLiteral("libtessarine.so"))));
    BlockPlugin::load(dir.path());
    ASSERT_TRUE(BlockPlugin::available());
    EXPECT_EQ(BlockPlugin::createBlockKey(), QStringLiteral("ObjCBlocks.CreateBlock( theDelegate as Object ) as Ptr"));

    // A token for the delegate's life: the lambda below holds a copy, so watch expires when the
    // last delegate reference destroys the lambda.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    int runs = 0;
    void* seen = nullptr;
    BlockPlugin::Delegate* delegate = BlockPlugin::makeDelegate([alive, &runs, &seen](void* first, void*) {
        ++runs;
        seen = first;
    });
    // Drops the test's own reference, without which watch could not expire at the end.
    alive.reset();
    void* block = BlockPlugin::CreateBlock(delegate);
    ASSERT_NE(block, nullptr);
    BlockPlugin::unlockDelegate(delegate); // the caller's reference; the block keeps its own
    EXPECT_FALSE(watch.expired());
    int value = 7;
    callBlock(block, &value, nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, &value);
    BlockPlugin::ReleaseBlock(block);
    // The block's release gave back the last delegate reference, which destroyed the lambda and
    // its copy of the token.
    EXPECT_TRUE(watch.expired());
    BlockPlugin::ReleaseBlock(nullptr);
}

} // namespace
