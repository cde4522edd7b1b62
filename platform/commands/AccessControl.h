#pragma once
// Access-control lists beyond the owner/group/other mode bits (libacl).
#include <string>

namespace commands {

// Leaves only the entries that the mode bits express and drops a folder's
// default list. A file system without ACL support has nothing to remove.
// Returns 0 or an errno value.
int removeAccessControl(const std::string& path);
// Copies the access list (and a folder's default list) from one item to
// another. Nothing to copy, or no support on either side, is not an error.
int copyAccessControl(const std::string& from, const std::string& to, bool isFolder);

} // namespace commands
