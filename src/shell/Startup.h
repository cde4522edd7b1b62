#pragma once
// The start-up wiring shared by the program and its tests: the file types,
// the application object for the layers below, the windows that window
// restoration makes by class identifier, the settings document's default
// services, and the block plug-in.
class App;

namespace shell {

// Before the application object exists.
void initFileTypes();
// Once the application object exists.
void registerApplication(class App& app);

} // namespace shell
