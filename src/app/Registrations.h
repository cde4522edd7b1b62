#pragma once
// The program's one list of what each subsystem above the shell puts in
// place at start-up: its windows, panes and services, each registered by
// its own subsystem.
namespace app {

// Before the application object is made.
void registerParts();

} // namespace app
