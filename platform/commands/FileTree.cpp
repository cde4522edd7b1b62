#include "FileTree.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "ToolSupport.h"
#include "framework/SafeFiles.h"

namespace commands {

namespace {

// The sorted names of the folder that dir reads (none: errno says why no
// listing could be made).
int readNames(fw::FolderListing dir, std::vector<std::string>& names) {
    names.clear();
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

} // namespace

int listFolder(const std::string& path, std::vector<std::string>& names) {
    return readNames(fw::FolderListing(::opendir(path.c_str())), names);
}

namespace {
void walkBelow(const std::string& path, const struct stat& st, bool recursive, const TreeWalk& walk) {
    const bool enter = walk.visit(path, st);
    if (!recursive || !enter || !S_ISDIR(st.st_mode))
        return;
    // Each entry is looked at by its name in the open folder rather than by
    // its whole path from the root, which the kernel would resolve part by
    // part for every item of a large tree. The folder is closed before its
    // subfolders are entered, so the depth of a tree never costs a
    // descriptor a level.
    struct Entry {
        std::string path;
        struct stat st {};
        int err = 0;
    };
    std::vector<Entry> entries;
    {
        const fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            walk.failed(path, errno);
            return;
        }
        std::vector<std::string> names;
        if (const int err = readNames(fw::listFolder(fw::UniqueFd(::dup(fd.get()))), names)) {
            walk.failed(path, err);
            return;
        }
        entries.reserve(names.size());
        for (const auto& name : names) {
            Entry e;
            e.path = joinPath(path, name);
            if (::fstatat(fd.get(), name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0)
                e.err = errno;
            entries.push_back(std::move(e));
        }
    }
    for (const Entry& e : entries) {
        if (e.err) {
            walk.failed(e.path, e.err);
            continue;
        }
        walkBelow(e.path, e.st, recursive, walk);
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
