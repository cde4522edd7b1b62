#include "panes/LanguageScan.h"

#include "framework/SafeFiles.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace panes {

namespace {

struct Entry {
    QByteArray name;
    bool folder;
};

// The entries of one folder, opened without following a link to it. Read in
// one go and closed again, so a deep tree never holds a descriptor per level.
bool listFolder(const QByteArray& path, std::vector<Entry>& out) {
    const fw::FolderListing listing =
        fw::listFolder(fw::UniqueFd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)));
    if (!listing)
        return false;
    DIR* dir = listing.get();
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        bool folder = false;
        if (d->d_type == DT_DIR) {
            folder = true;
        } else if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                folder = S_ISDIR(st.st_mode);
        }
        out.push_back({QByteArray(d->d_name), folder});
    }
    return true;
}

// The extension is the last "."-separated part of the name, or the whole
// name when it has no ".".
bool hasExtension(const QByteArray& name, const QByteArray& dotExtension) {
    if (!name.contains('.'))
        return qstricmp(name.constData(), dotExtension.constData() + 1) == 0;
    return name.size() >= dotExtension.size() &&
           qstrnicmp(name.constData() + name.size() - dotExtension.size(), dotExtension.constData(),
                     size_t(dotExtension.size())) == 0;
}

} // namespace

ExtensionScan findItemsWithExtension(const QString& folder, const QString& extension, const std::atomic_bool* cancel) {
    ExtensionScan result;
    if (folder.isEmpty())
        return result;
    const QByteArray dotExtension = "." + extension.toUtf8();
    // Each frame is a folder already listed and the position reached in it;
    // the stack stands for the recursion, so depth costs memory, not stack.
    struct Frame {
        QByteArray path;
        std::vector<Entry> entries;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    {
        Frame root{QFile::encodeName(folder), {}, 0};
        if (!listFolder(root.path, root.entries))
            return result;
        stack.push_back(std::move(root));
    }
    while (!stack.empty()) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            return result;
        }
        Frame& top = stack.back();
        if (top.next >= top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& entry = top.entries[top.next++];
        ++result.visited;
        const QByteArray path = top.path + '/' + entry.name;
        if (hasExtension(entry.name, dotExtension))
            result.paths << QFile::decodeName(path);
        if (entry.folder) {
            Frame child{path, {}, 0};
            if (listFolder(child.path, child.entries) && !child.entries.empty())
                stack.push_back(std::move(child)); // invalidates top: nothing uses it after this
        }
    }
    return result;
}

} // namespace panes
