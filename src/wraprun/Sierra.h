#pragma once
// The clean of a folder tree before it is signed: access control lists and
// extended attributes removed, Finder ".DS_Store" files deleted, with a log
// of what was looked at and done.
#include <QString>

#include "framework/FileHandle.h"

namespace wraprun {

// Linux keeps no hidden flag and no resource fork: every item counts as
// visible and every fork as empty, so no name is ever changed here.
QString cleanContents(const fw::FileRef& folder);

// Registers the signing subsystem's services with the settings document.
void registerSigningHooks();

} // namespace wraprun
