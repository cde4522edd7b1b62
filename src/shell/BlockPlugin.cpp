#include "shell/BlockPlugin.h"

#include <QDir>
#include <QLibrary>
#include <atomic>
#include <cstring>

#include "shell/PluginInterface.h"
#include "framework/SystemLog.h"

namespace BlockPlugin {

struct Delegate {
    // First, where the plug-in finds it.
    PluginDelegateInvoker invoker;
    std::atomic<int> references{1};
    std::function<void(void*, void*)> run;
};

namespace {

void* invokeDelegate(void* delegate, void* first, void* second) {
    auto* d = static_cast<Delegate*>(delegate);
    if (d && d->run)
        d->run(first, second);
    return nullptr;
}

struct Entries {
    ObjCBlocksCreateFn create = nullptr;
    ObjCBlocksReleaseFn release = nullptr;
    QString missingIn; // the folder whose library could not be loaded
    QLibrary* library = nullptr;
    uintptr_t version = 0;
    std::vector<const PluginModuleDefinition*> modules;
};

Entries& entries() {
    static Entries e;
    return e;
}

void registerVersion(uintptr_t version) { entries().version = version; }

void registerModule(const PluginModuleDefinition* module) {
    if (module)
        entries().modules.push_back(module);
}

PluginDelegateInvoker delegateInvoker(void* delegate) {
    return delegate ? static_cast<Delegate*>(delegate)->invoker : nullptr;
}

void lockObject(void* object) { lockDelegate(static_cast<Delegate*>(object)); }
void unlockObject(void* object) { unlockDelegate(static_cast<Delegate*>(object)); }

void* hostLookup(const char* name) {
    if (!name)
        return nullptr;
    struct Row {
        const char* name;
        void* entry;
    };
    static const Row table[] = {
        {PLUGIN_HOST_REGISTER_VERSION, reinterpret_cast<void*>(&registerVersion)},
        {PLUGIN_HOST_REGISTER_MODULE, reinterpret_cast<void*>(&registerModule)},
        {PLUGIN_HOST_GET_DELEGATE_INVOKER, reinterpret_cast<void*>(&delegateInvoker)},
        {PLUGIN_HOST_LOCK_OBJECT, reinterpret_cast<void*>(&lockObject)},
        {PLUGIN_HOST_UNLOCK_OBJECT, reinterpret_cast<void*>(&unlockObject)},
    };
    for (const Row& row : table) {
        if (std::strcmp(row.name, name) == 0)
            return row.entry;
    }
    return nullptr;
}

// The method of a registered module under its look-up key.
void* boundMethod(const QString& key) {
    for (const PluginModuleDefinition* module : entries().modules) {
        if (!module->name || !module->methods)
            continue;
        // A table that claims more methods than any module has is not read.
        const uintptr_t count = module->methodCount <= 64 ? module->methodCount : 0;
        for (uintptr_t i = 0; i < count; ++i) {
            const PluginMethodDefinition& m = module->methods[i];
            if (m.declaration && m.function &&
                QString::fromUtf8(module->name) + QLatin1Char('.') + QString::fromUtf8(m.declaration) == key)
                return m.function;
        }
    }
    return nullptr;
}

void unavailable(const QString& why) {
    fw::systemLog(QStringLiteral("BlockPlugin tessarine ") + why +
                  QStringLiteral("; the installer tester will not move installed copies to the Trash."));
}

} // namespace

QString createBlockKey() { return QStringLiteral(OBJC_BLOCKS_MODULE "." OBJC_BLOCKS_CREATE); }
QString releaseBlockKey() { return QStringLiteral(OBJC_BLOCKS_MODULE "." OBJC_BLOCKS_RELEASE); }

Delegate* makeDelegate(std::function<void(void*, void*)> run) {
    auto* d = new Delegate;
    d->invoker = &invokeDelegate;
    d->run = std::move(run);
    return d;
}

void lockDelegate(Delegate* delegate) {
    if (delegate)
        delegate->references.fetch_add(1, std::memory_order_relaxed);
}

void unlockDelegate(Delegate* delegate) {
    if (delegate && delegate->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete delegate;
}

void load(const QString& folder) {
    Entries& e = entries();
    // Once loaded, it stays; a folder without it is not asked twice, but
    // another folder may yet hold it (a process whose main bundle changes).
    const QString cleanFolder = QDir::cleanPath(folder);
    if (e.library || e.missingIn == cleanFolder)
        return;
    // Kept loaded for the program's lifetime: blocks it made may be alive
    // until the very end.
    auto* library = new QLibrary(QDir(folder).filePath(QStringLiteral("tessarine")));
    if (!library->load()) {
        unavailable(QStringLiteral("is not loaded (") + library->errorString() + QLatin1Char(')'));
        e.missingIn = cleanFolder;
        delete library;
        return;
    }
    e.library = library;
    auto entry = reinterpret_cast<PluginMainEntry>(library->resolve(PLUGIN_MAIN_SYMBOL));
    if (!entry) {
        unavailable(QStringLiteral("lacks its entry " PLUGIN_MAIN_SYMBOL));
        return;
    }
    entry(&hostLookup);
    auto create = reinterpret_cast<ObjCBlocksCreateFn>(boundMethod(createBlockKey()));
    auto release = reinterpret_cast<ObjCBlocksReleaseFn>(boundMethod(releaseBlockKey()));
    if (!create || !release) {
        unavailable(QStringLiteral("lacks ") + (!create ? createBlockKey() : releaseBlockKey()));
        return;
    }
    // Both or neither: a pair half bound would leak every block.
    e.create = create;
    e.release = release;
}

bool available() { return entries().create && entries().release; }

void* CreateBlock(Delegate* theDelegate) {
    if (!available() || !theDelegate)
        return nullptr;
    // The program's own reference for the length of the call.
    lockDelegate(theDelegate);
    void* block = entries().create(theDelegate);
    unlockDelegate(theDelegate);
    return block;
}

void ReleaseBlock(void* theBlock) {
    if (available() && theBlock)
        entries().release(theBlock);
}

} // namespace BlockPlugin
