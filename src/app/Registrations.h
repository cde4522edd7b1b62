#pragma once
// The program's one list of what each subsystem above the shell puts in
// place at start-up: its windows, panes and services, each registered by
// its own subsystem.
#include <QStringList>

namespace app {

// Before the application object is made.
void registerParts();

// Every hook and maker that a lower layer declares for the layers above
// (the shell's and the settings document's services, the signing
// services, the editor's parts, the native layer's services) that nothing
// filled, by name. Empty once the program's start-up is through.
QStringList unfilledHooks();

} // namespace app
