#pragma once
// The check of a folder of the copy for what a signature must not cover:
// access control lists and extended attributes removed, Finder files
// deleted, broken and self-referring links deleted, each finding reported.
#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace wraprun {

// No hidden flag and no resource fork on Linux: every item counts as visible
// and every fork as empty.
void sierraCheckContents(RunContext& run, const fw::FileRef& folder);

} // namespace wraprun
