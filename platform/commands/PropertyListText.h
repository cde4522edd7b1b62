#pragma once
// Property lists for the defaults tool: RAII over libplist nodes, reading a
// file (XML or binary), writing XML atomically, and the old-style text in
// which defaults prints values.
#include <memory>
#include <optional>
#include <string>

#include "framework/Plist.h"

namespace commands {

using Plist = fw::PlistNode;

enum class PlistRead { Ok, Missing, Unreadable, NotAPropertyList };
// Reads the file into `root`, which is a dictionary on success.
PlistRead readPlistFile(const std::string& path, Plist& root, std::string& problem);
// Writes XML through a temporary file renamed over the old one.
bool writePlistFile(const std::string& path, plist_t root, std::string& problem);

// "{\n    key = value;\n}", "(\n    a,\n    b\n)", strings quoted when they
// hold anything but letters, digits and "._-/$".
std::string describePlist(plist_t node, int indent = 0);
// A value printed on its own: a string without quotes, else describePlist.
std::string describeTopValue(plist_t node);

} // namespace commands
