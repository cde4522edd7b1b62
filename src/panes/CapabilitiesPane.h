#pragma once
// What the program's start-up needs of the Capabilities editing: the one
// call that plugs the pane, the migration list and the entitlement names in.
#include <memory>

#include "framework/Dictionary.h"

namespace panes {
void registerCapabilitiesPane();
} // namespace panes

namespace capabilities {
// The readable names of the entitlement keys: a new table on every call,
// 43 entries, looked up ignoring letter case.
std::shared_ptr<fw::Dictionary> humanReadableKeys();
} // namespace capabilities
