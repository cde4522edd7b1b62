#pragma once
// The inside-out signing of the copy: every piece of code of a bundle is
// signed before the bundle that holds it, the copy itself last.
#include "framework/FileHandle.h"
#include "wraprun/RunContext.h"

namespace wraprun {

// The main walk: signs what the scanner listed, help books, and sweeps the
// code folders. Items marked Requires Identity are signed even where the
// walk would pass over them, with the forced flag.
void codeSignFile(RunContext& run, const fw::FileRef& item);
// The sweep of a code folder: signs every file the walk has not signed.
void forceCodesignItem(RunContext& run, const fw::FileRef& item);

} // namespace wraprun
