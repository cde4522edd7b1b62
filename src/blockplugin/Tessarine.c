// The block plug-in: turns a delegate of the program into a heap block that
// a framework method can keep and call later, as a completion handler. It
// needs only the block runtime; every entry of the program it calls is
// looked up by name through the function the program hands its entry, and
// a missing one is never called.
#include <Block.h>

#include "shell/PluginInterface.h"

#define EXPORTED __attribute__((visibility("default")))

// The class a block made on the stack carries; the runtime replaces it in
// the heap copy.
extern void* _NSConcreteStackBlock[];

static PluginHostLookup g_lookup;
static PluginRegisterModuleFn g_registerModule;
static PluginGetDelegateInvokerFn g_getDelegateInvoker;
static PluginLockObjectFn g_lockObject;
static PluginUnlockObjectFn g_unlockObject;

// Looks an entry up on first use; a null answer is kept as null, so it is
// asked again next time.
static void* lookUp(void** cache, const char* name) {
    if (!*cache && g_lookup)
        *cache = g_lookup(name);
    return *cache;
}
#define LOOK_UP(cache, name) (lookUp((void**)&(cache), (name)), (cache))

static void* invokeDelegate(void* block, void* first, void* second) {
    const ObjCDelegateBlock* self = (const ObjCDelegateBlock*)block;
    // The delegate takes the block's place; the arguments stay as passed.
    if (!self->invoker)
        return 0;
    return self->invoker(self->delegate, first, second);
}

static void copyHelper(void* destination, const void* source) {
    ObjCDelegateBlock* to = (ObjCDelegateBlock*)destination;
    const ObjCDelegateBlock* from = (const ObjCDelegateBlock*)source;
    PluginLockObjectFn lock = LOOK_UP(g_lockObject, PLUGIN_HOST_LOCK_OBJECT);
    if (lock)
        lock(from->delegate);
    to->delegate = from->delegate;
    to->invoker = from->invoker;
}

static void disposeHelper(const void* block) {
    const ObjCDelegateBlock* self = (const ObjCDelegateBlock*)block;
    PluginUnlockObjectFn unlock = LOOK_UP(g_unlockObject, PLUGIN_HOST_UNLOCK_OBJECT);
    if (unlock)
        unlock(self->delegate);
}

static const ObjCBlockDescriptor g_descriptor = {0, sizeof(ObjCDelegateBlock), copyHelper, disposeHelper};

static void* CreateBlock(void* theDelegate) {
    // Without a way to keep the delegate alive the block would outlive it.
    if (!theDelegate || !LOOK_UP(g_lockObject, PLUGIN_HOST_LOCK_OBJECT))
        return 0;
    ObjCDelegateBlock literal;
    literal.isa = _NSConcreteStackBlock;
    literal.flags = kObjCBlockHasCopyDispose;
    literal.reserved = 0;
    literal.invoke = (ObjCBlockInvoke)invokeDelegate;
    literal.descriptor = &g_descriptor;
    literal.delegate = theDelegate;
    PluginGetDelegateInvokerFn getInvoker = LOOK_UP(g_getDelegateInvoker, PLUGIN_HOST_GET_DELEGATE_INVOKER);
    literal.invoker = getInvoker ? getInvoker(theDelegate) : 0;
    return _Block_copy(&literal);
}

static PluginMethodDefinition g_methods[2] = {
    {0, 0, OBJC_BLOCKS_CREATE, kPluginMethodFlags, 0, 0},
    {0, 0, OBJC_BLOCKS_RELEASE, kPluginMethodFlags, 0, 0},
};

static const PluginModuleDefinition g_module = {kPluginInterfaceVersion, OBJC_BLOCKS_MODULE, g_methods, 2, {0}};

EXPORTED void REALPluginMain(PluginHostLookup lookup) {
    g_lookup = lookup;
    g_methods[0].function = (void*)CreateBlock;
    g_methods[1].function = (void*)_Block_release;
    PluginRegisterVersionFn registerVersion =
        lookup ? (PluginRegisterVersionFn)lookup(PLUGIN_HOST_REGISTER_VERSION) : 0;
    if (registerVersion)
        registerVersion(kPluginInterfaceVersion);
    PluginRegisterModuleFn registerModule = LOOK_UP(g_registerModule, PLUGIN_HOST_REGISTER_MODULE);
    if (registerModule)
        registerModule(&g_module);
}
