#pragma once
// What the program and its plug-in libraries agree on: the entry a plug-in
// exports, the look-up function the program hands it, and the records a
// plug-in registers its module with. Plain C types only, so that a plug-in
// built without Qt or the program's headers reads them the same way. Every
// field is pointer-sized: the records are read by offset on the host's side.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The interface version a plug-in registers and the program accepts.
enum { kPluginInterfaceVersion = 13 };
// A method's flags word: a plain shared method of the module.
enum { kPluginMethodFlags = 0x40 };

// Given the name of an entry point of the program, its address, or null when
// the program has none of that name.
typedef void* (*PluginHostLookup)(const char* name);
// The one symbol a plug-in library exports.
typedef void (*PluginMainEntry)(PluginHostLookup lookup);
#define PLUGIN_MAIN_SYMBOL "REALPluginMain"

// One method of a module: its function, its declaration (the text the
// program binds it by, after the module's name and a full stop) and flags.
typedef struct PluginMethodDefinition {
    void* function;
    uintptr_t reserved1;
    const char* declaration;
    uintptr_t flags;
    uintptr_t reserved4;
    uintptr_t reserved5;
} PluginMethodDefinition;

// A module as a plug-in registers it: its name and its method table.
typedef struct PluginModuleDefinition {
    uintptr_t version;
    const char* name;
    const PluginMethodDefinition* methods;
    uintptr_t methodCount;
    uintptr_t reserved[20];
} PluginModuleDefinition;

// The program's entry points, by these names.
typedef void (*PluginRegisterVersionFn)(uintptr_t version);
typedef void (*PluginRegisterModuleFn)(const PluginModuleDefinition* module);
// A delegate's invoker: the function that runs the delegate, called with the
// delegate followed by the delegate's own parameters.
typedef void* (*PluginDelegateInvoker)(void* delegate, void* first, void* second);
typedef PluginDelegateInvoker (*PluginGetDelegateInvokerFn)(void* delegate);
typedef void (*PluginLockObjectFn)(void* object);
typedef void (*PluginUnlockObjectFn)(void* object);

#define PLUGIN_HOST_REGISTER_VERSION "RegisterPluginVersion"
#define PLUGIN_HOST_REGISTER_MODULE "PluginRegisterModule"
#define PLUGIN_HOST_GET_DELEGATE_INVOKER "PluginGetDelegateInvoker"
#define PLUGIN_HOST_LOCK_OBJECT "REALLockObject"
#define PLUGIN_HOST_UNLOCK_OBJECT "REALUnlockObject"

// The block module: its name and the declarations of its two methods.
#define OBJC_BLOCKS_MODULE "ObjCBlocks"
#define OBJC_BLOCKS_CREATE "CreateBlock( theDelegate as Object ) as Ptr"
#define OBJC_BLOCKS_RELEASE "ReleaseBlock( theBlock as Ptr )"

typedef void* (*ObjCBlocksCreateFn)(void* theDelegate);
typedef void (*ObjCBlocksReleaseFn)(const void* theBlock);

// A block made by the block module, as it is laid out on x86-64 (the
// runtime's own header, then the two captured words): 48 bytes. Whoever is
// handed one calls it with its invoke function, the block first.
typedef void (*ObjCBlockInvoke)(void* block, void* first, void* second);
typedef struct ObjCBlockDescriptor {
    uintptr_t reserved;
    uintptr_t size;
    void (*copy)(void* destination, const void* source);
    void (*dispose)(const void* block);
} ObjCBlockDescriptor;
typedef struct ObjCDelegateBlock {
    void* isa;
    int32_t flags;
    int32_t reserved;
    ObjCBlockInvoke invoke;
    const ObjCBlockDescriptor* descriptor;
    void* delegate;
    PluginDelegateInvoker invoker;
} ObjCDelegateBlock;

// A block that has copy and dispose helpers (and nothing else flagged).
enum { kObjCBlockHasCopyDispose = 1 << 25 };

#ifdef __cplusplus
}
#endif
