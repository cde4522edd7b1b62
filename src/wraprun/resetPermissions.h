#pragma once
// The permission reset of the wrapped copy: folders and listed executables
// get 755, every other file 644.
#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace wraprun {

// display: report each change as a run message (else in the log only).
// Modes are compared with their set-user-ID, set-group-ID and sticky bits;
// links are never changed nor followed (a Linux link has no mode of its own).
void resetPermissions(RunContext& run, const fw::FileRef& item, bool display);

} // namespace wraprun
