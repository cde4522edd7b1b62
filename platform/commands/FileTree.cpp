#include "FileTree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>

#include "ToolSupport.h"

namespace commands {

int listFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir)
        return errno;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0)
        return errno;
    std::sort(names.begin(), names.end());
    return 0;
}

namespace {
void walkBelow(const std::string& path, const struct stat& st, bool recursive, const TreeWalk& walk) {
    const bool enter = walk.visit(path, st);
    if (!recursive || !enter || !S_ISDIR(st.st_mode))
        return;
    std::vector<std::string> names;
    if (const int err = listFolder(path, names)) {
        walk.failed(path, err);
        return;
    }
    for (const auto& name : names) {
        const std::string child = joinPath(path, name);
        struct stat childStat {};
        if (::lstat(child.c_str(), &childStat) != 0) {
            walk.failed(child, errno);
            continue;
        }
        walkBelow(child, childStat, recursive, walk);
    }
}
} // namespace

void walkTree(const std::string& root, bool recursive, bool followRoot, const TreeWalk& walk) {
    struct stat st {};
    const int rc = followRoot ? ::stat(root.c_str(), &st) : ::lstat(root.c_str(), &st);
    if (rc != 0) {
        walk.failed(root, errno);
        return;
    }
    walkBelow(root, st, recursive, walk);
}

} // namespace commands
