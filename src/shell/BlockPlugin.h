#pragma once
// The block plug-in "tessarine", loaded once at start-up when the program's
// bundle has it. Its two entry points are resolved by name; a missing
// library or entry is logged once, and the features that need it (the
// installer tester's moves to the Trash) are off: no call ever goes through
// an unresolved entry. Main thread.
#include <QString>

namespace BlockPlugin {

using CreateBlockFn = void* (*)(void* theDelegate);
using ReleaseBlockFn = void (*)(void* theBlock);

// Looks for the library in the folder (the bundle's Frameworks folder).
void load(const QString& folder);
bool available();
// nullptr (and nothing done) while the plug-in is not available.
void* CreateBlock(void* theDelegate);
void ReleaseBlock(void* theBlock);

} // namespace BlockPlugin
