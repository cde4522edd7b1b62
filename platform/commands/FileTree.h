#pragma once
// Depth-first walks that never follow a symbolic link below the starting
// item, so a link inside a tree cannot lead a tool out of it.
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace commands {

// The names in a folder, sorted, without "." and "..". Returns 0 or errno.
int listFolder(const std::string& path, std::vector<std::string>& names);

struct TreeWalk {
    // Called for each item before its contents; a folder is entered when
    // this returns true.
    std::function<bool(const std::string& path, const struct stat& st)> visit;
    // Called when an item cannot be examined or a folder cannot be read.
    std::function<void(const std::string& path, int err)> failed;
};
// Visits `root` (following it when it is a link and `followRoot` is set)
// and, when `recursive`, everything below it.
void walkTree(const std::string& root, bool recursive, bool followRoot, const TreeWalk& walk);

} // namespace commands
