#pragma once
// Items of one folder whose names differ only in letter case: a Mac volume
// holds only one of them, and the run's tables, which ignore letter case,
// cannot tell them apart.
#include "wraprun/RunContext.h"

namespace wraprun {

// Walks the copy (links not entered), reports each pair as a critical error
// and records both in letterCaseClashes, so no later step acts on either.
void checkLetterCase(RunContext& run);

} // namespace wraprun
