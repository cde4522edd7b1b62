#pragma once
// The cleaning of the copy by the document's rules: marked items, languages,
// extensions, old signatures, strays at the top of bundles; frameworks repaired.
#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace wraprun {

// True when item itself matches a removal rule (its parent deletes it). Links
// are tested and removed as links, never entered, measured or followed.
bool performCleaning(RunContext& run, const fw::FileRef& item);

} // namespace wraprun
