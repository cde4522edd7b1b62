#include "shell/BlockPlugin.h"

#include <QDir>
#include <QLibrary>

#include "framework/SystemLog.h"

namespace BlockPlugin {
namespace {

struct Entries {
    CreateBlockFn create = nullptr;
    ReleaseBlockFn release = nullptr;
    bool tried = false;
};

Entries& entries() {
    static Entries e;
    return e;
}

} // namespace

void load(const QString& folder) {
    Entries& e = entries();
    if (e.tried)
        return;
    e.tried = true;
    QLibrary library(QDir(folder).filePath(QStringLiteral("tessarine")));
    if (!library.load()) {
        fw::systemLog(QStringLiteral("BlockPlugin tessarine is not loaded (") + library.errorString() +
                      QStringLiteral("); the installer tester will not move installed copies to the Trash."));
        return;
    }
    auto create = reinterpret_cast<CreateBlockFn>(library.resolve("ObjCBlocks_CreateBlock"));
    auto release = reinterpret_cast<ReleaseBlockFn>(library.resolve("ObjCBlocks_ReleaseBlock"));
    if (!create || !release) {
        fw::systemLog(QStringLiteral("BlockPlugin tessarine lacks ") +
                      (!create ? QStringLiteral("ObjCBlocks.CreateBlock( theDelegate as Object ) as Ptr")
                               : QStringLiteral("ObjCBlocks.ReleaseBlock( theBlock as Ptr )")) +
                      QStringLiteral("; the installer tester will not move installed copies to the Trash."));
        return;
    }
    // Both or neither: a pair half resolved would leak every block.
    e.create = create;
    e.release = release;
}

bool available() { return entries().create && entries().release; }

void* CreateBlock(void* theDelegate) { return available() ? entries().create(theDelegate) : nullptr; }

void ReleaseBlock(void* theBlock) {
    if (available() && theBlock)
        entries().release(theBlock);
}

} // namespace BlockPlugin
