#pragma once
// Copies for a run with ditto: no resource forks, access control lists,
// quarantine data or extended attributes, universal binaries thinned of the
// architectures the run removes (and of nothing else).
#include <QString>

#include "framework/Expected.h"
#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace wraprun {

// Copies source into destinationFolder under its own name; the error is
// what ditto printed, or why it was not started.
fw::Expected<void> copyFolder(RunContext& run, const fw::FileRef& source, const fw::FileRef& destinationFolder);
// Copies source to destination itself.
fw::Expected<void> copyItem(RunContext& run, const fw::FileRef& source, const fw::FileRef& destination);
// ditto's options for a copy that drops the removed architectures: every
// other architecture stays, so a copy without removals is not thinned.
QStringList dittoArguments(archBits removed);

} // namespace wraprun
