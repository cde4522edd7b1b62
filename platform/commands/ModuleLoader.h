#pragma once
// The tools' fronts (codesign, spctl) start on the C++ library alone and
// load the module that does a call's work only when the call needs it. The
// modules lie beside the front's program file (their names are fixed by the
// build) and are found through the kernel's record of that file: never
// through the environment, the arguments or the working folder.
#include <string>

namespace commands {

// A module's place: the folder of this program's file, links resolved;
// empty when that folder is unknown.
std::string modulePath(const char* module);

// Why the file can't be a module to load, or nothing.
std::string unloadable(const std::string& path);

// The entry of the module beside this program, or nothing with the reason
// it can't be had in `why`.
void* moduleEntry(const char* module, const char* entryName, std::string& why);

} // namespace commands
