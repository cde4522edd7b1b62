#pragma once
// The host of the block plug-in "tessarine", loaded once at start-up when
// the program's bundle has it. The program hands the plug-in's entry a
// look-up function for its own entry points, the plug-in registers its
// module, and the two methods are bound from the module's table by their
// look-up keys. A missing library, entry or method is logged once, and the
// features that need it (the installer tester's moves to the Trash) are
// off: no call ever goes through an unresolved entry. Main thread.
#include <QString>
#include <functional>

namespace BlockPlugin {

// A delegate of the program as the plug-in sees it: a reference-counted
// object whose first word is its invoker, the function that runs it.
struct Delegate;

// A new delegate that runs `run` with the two pointer arguments a block is
// called with; it comes with one reference, the caller's.
Delegate* makeDelegate(std::function<void(void* first, void* second)> run);
// Adds and drops references; the last drop deletes the delegate. Any thread.
void lockDelegate(Delegate* delegate);
void unlockDelegate(Delegate* delegate);

// Looks for the library in the folder (the bundle's Frameworks folder).
void load(const QString& folder);
bool available();
// A heap block that runs the delegate when called, owned by the caller;
// nullptr (and nothing done) while the plug-in is not available. The block
// keeps its own reference to the delegate.
void* CreateBlock(Delegate* theDelegate);
// Gives up the caller's reference to a block; a null block does nothing.
void ReleaseBlock(void* theBlock);

// The look-up keys the methods are bound by.
QString createBlockKey();
QString releaseBlockKey();

} // namespace BlockPlugin
