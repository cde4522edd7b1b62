// ditto: copies files and folders with a choice of metadata, and makes and
// expands zip archives.
//
//   ditto [options] source ... destination
//   ditto -c -k [--sequesterRsrc] [--keepParent] source archive
//   ditto -x -k [--sequesterRsrc] archive destination
//
// Copy options: --rsrc/--norsrc (resource forks), --extattr/--noextattr
// (extended attributes), --qtn/--noqtn (quarantine), --acl/--noacl, and
// --arch name (thin universal binaries; may repeat). -V prints each item.
// It prints nothing when all went well.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "framework/Parallel.h"
#include "framework/SafeFiles.h"
#include "framework/ToolProgress.h"
#include "AccessControl.h"
#include "ExtendedAttributes.h"
#include "FileTree.h"
#include "ToolSupport.h"
#include "UniversalBinary.h"
#include "ZipArchive.h"

namespace {

constexpr const char* kTool = "ditto";
const std::string kQuarantine = "com.apple.quarantine";
const std::set<std::string> kResourceMetadata = {"com.apple.ResourceFork", "com.apple.FinderInfo"};

struct CopyOptions {
    bool resources = true;
    bool extendedAttributes = true;
    bool quarantine = true;
    bool accessControl = true;
    bool verbose = false;
    std::vector<std::string> architectures;
};

int usage() {
    std::fputs("usage: ditto [ <options> ] src [ ... src ] dst\n"
               "       ditto -c -k [ <options> ] src archive\n"
               "       ditto -x -k [ <options> ] archive dst\n"
               "    with several sources, dst is a folder that receives each of them\n"
               "    <options> are any of:\n"
               "    -V                      print a line for every item copied\n"
               "    -c                      create an archive at dst (with -k: PKZip)\n"
               "    -x                      extract the archive src into dst (with -k: PKZip)\n"
               "    -k                      the archive is PKZip\n"
               "    --keepParent            archive a folder under its own name\n"
               "    --sequesterRsrc         keep metadata in __MACOSX in PKZip archives\n"
               "    --rsrc, --norsrc        copy resource forks or not\n"
               "    --extattr, --noextattr  copy extended attributes or not\n"
               "    --qtn, --noqtn          copy quarantine information or not\n"
               "    --acl, --noacl          copy access control lists or not\n"
               "    --arch arch             thin universal binaries to arch\n",
               stderr);
    return 1;
}

class Copier {
public:
    explicit Copier(CopyOptions options) : m_options(std::move(options)) {}

    // Copies from to to. Folders, links and pipes are made as the walk
    // meets them; the bytes of regular files are copied on worker threads
    // in runs while it goes on, and each folder's own metadata is set at
    // the end, deepest first, since every item put into a folder changes
    // its times.
    bool copy(const std::string& from, const std::string& to) {
        bool ok = visit(from, to);
        ok = copyQueuedFiles() && ok;
        for (const Item& folder : m_folders)
            ok = copyMetadata(folder.from, folder.to, folder.st) && ok;
        m_folders.clear();
        return ok;
    }

private:
    struct Item {
        std::string from, to;
        struct stat st;
    };
    // Files queued before their bytes are copied: a run of this many keeps
    // every worker busy without holding the list of a whole large tree.
    static constexpr size_t kRun = 4096;

    bool visit(const std::string& from, const std::string& to) {
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0)
            return failed(from, errno);
        if (m_options.verbose)
            std::fprintf(stderr, "copying %s\n", from.c_str());
        if (S_ISDIR(st.st_mode))
            return copyFolder(from, to, st);
        if (S_ISLNK(st.st_mode))
            return copyLink(from, to, st);
        if (S_ISREG(st.st_mode)) {
            m_files.push_back({from, to, st});
            return m_files.size() < kRun || copyQueuedFiles();
        }
        if (S_ISFIFO(st.st_mode)) {
            if (!removeItem(to) || ::mkfifo(to.c_str(), st.st_mode & 07777) != 0)
                return failed(to, errno);
            return copyMetadata(from, to, st);
        }
        commands::complain(kTool, from + ": not copied: devices and sockets are not copied");
        return false;
    }

    bool copyQueuedFiles() {
        std::vector<char> copied(m_files.size(), 0);
        const std::vector<size_t> order = interleaved();
        fw::forEachParallel(order.size(), [&](size_t k) {
            const size_t i = order[k];
            copied[i] = copyFile(m_files[i].from, m_files[i].to, m_files[i].st);
        }, fw::Waits::Files);
        m_files.clear();
        return std::find(copied.begin(), copied.end(), 0) == copied.end();
    }

    // The order the workers take the queued files in: one of each folder in
    // turn. The file system locks a folder while it adds a name to it, so
    // workers making files in the same folder mostly wait for each other.
    std::vector<size_t> interleaved() const {
        std::vector<size_t> rank(m_files.size());
        std::unordered_map<std::string_view, size_t> made;
        for (size_t i = 0; i < m_files.size(); ++i) {
            const std::string_view to = m_files[i].to;
            rank[i] = made[to.substr(0, to.rfind('/'))]++;
        }
        std::vector<size_t> order(m_files.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
        return order;
    }

    bool failed(const std::string& path, int err) {
        commands::complainAbout(kTool, path, err);
        return false;
    }

    // An item of another kind is replaced; an existing folder is merged into.
    bool removeItem(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return ::unlink(path.c_str()) == 0;
    }

    bool copyFolder(const std::string& from, const std::string& to, const struct stat& st) {
        struct stat existing {};
        if (::lstat(to.c_str(), &existing) == 0) {
            if (!S_ISDIR(existing.st_mode)) {
                commands::complain(kTool, to + ": cannot replace a file with a folder");
                return false;
            }
        } else if (::mkdir(to.c_str(), 0700) != 0) {
            return failed(to, errno);
        }
        std::vector<std::string> names;
        if (const int err = commands::listFolder(from, names))
            return failed(from, err);
        bool ok = true;
        for (const auto& name : names) {
            if (isSaveLeftover(from, name))
                continue;
            ok = visit(commands::joinPath(from, name), commands::joinPath(to, name)) && ok;
        }
        // Set last, so that a read-only folder could still be filled.
        m_folders.push_back({from, to, st});
        return ok;
    }

    // A file a killed save left beside its target is no content of the
    // folder: copied, it would travel on into what is signed and shipped.
    static bool isSaveLeftover(const std::string& folder, const std::string& name) {
        struct stat st {};
        return fw::isSaveTemporary(name) && ::lstat(commands::joinPath(folder, name).c_str(), &st) == 0 &&
               S_ISREG(st.st_mode);
    }

    bool copyLink(const std::string& from, const std::string& to, const struct stat& st) {
        std::vector<char> target(size_t(st.st_size) + 1 > 4096 ? size_t(st.st_size) + 1 : 4096);
        const ssize_t length = ::readlink(from.c_str(), target.data(), target.size() - 1);
        if (length < 0)
            return failed(from, errno);
        target[size_t(length)] = '\0';
        if (!removeItem(to) || ::symlink(target.data(), to.c_str()) != 0)
            return failed(to, errno);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return true;
    }

    bool readAll(int fd, std::string& data) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = fw::readFully(fd, buffer.data(), buffer.size());
            if (got < 0)
                return false;
            data.append(buffer.data(), size_t(got));
            if (size_t(got) < buffer.size())
                return true;
        }
    }

    static bool writeAll(int fd, const char* data, size_t size) { return fw::writeFully(fd, data, size); }

    bool copyFile(const std::string& from, const std::string& to, const struct stat& st) {
        // The walk saw a regular file, but its bytes are copied later: one
        // replaced meanwhile by a pipe would hold the open (and the copy)
        // up, so nothing but a regular file is opened for reading.
        const fw::CheckedOpen opened = fw::openNativeRegularFile(QByteArray::fromStdString(from), fw::FinalLink::Refuse);
        if (opened.error) {
            if (opened.error->code)
                return failed(from, opened.error->code);
            commands::complain(kTool, from + ": not copied: it is no longer a regular file");
            return false;
        }
        const int in = opened.fd.get();

        // A universal binary is read whole only when it is to be thinned,
        // and one at a time: the workers don't each hold a large binary.
        std::optional<std::string> thinned;
        std::unique_lock<std::mutex> thinning(m_thinning, std::defer_lock);
        if (!m_options.architectures.empty()) {
            char head[8];
            if (::pread(in, head, sizeof head, 0) == ssize_t(sizeof head) && commands::looksUniversal(head, sizeof head)) {
                thinning.lock();
                std::string contents;
                if (!readAll(in, contents))
                    return failed(from, errno);
                std::string slices;
                if (commands::thinUniversalBinary(contents, m_options.architectures, slices) == commands::Thinning::Thinned)
                    thinned = std::move(slices);
            }
        }
        // The destination is replaced rather than written through, so a link
        // standing at its place is never followed. Into a new folder (the
        // common case) the file is made at once; only an existing item is
        // removed first.
        constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        fw::UniqueFd outFd(::open(to.c_str(), kCreate, 0600));
        if (!outFd.valid() && errno == EEXIST) {
            if (!removeItem(to))
                return failed(to, errno);
            outFd = fw::UniqueFd(::open(to.c_str(), kCreate, 0600));
        }
        if (!outFd.valid())
            return failed(to, errno);
        const int out = outFd.get();
        if (thinned ? !writeAll(out, thinned->data(), thinned->size()) : !copyStream(in, out)) {
            // A copy cut short (a full disk) is not left to pass for the file.
            const int err = errno;
            ::unlink(to.c_str());
            return failed(to, err);
        }
        // The source's bytes are done, however many of them were kept.
        fw::ToolProgress::shared().add(std::uint64_t(std::max<off_t>(0, st.st_size)));
        return copyMetadata(from, to, st, out);
    }

    // Copies the bytes of in to out, holes as holes: only the parts that
    // hold data are copied, and the size is set at the end, so a sparse
    // file stays sparse as the platform's copy keeps it.
    bool copyStream(int in, int out) {
        off_t at = 0;
        for (;;) {
            const off_t data = ::lseek(in, at, SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                break; // nothing but a hole from here on
            if (data < 0 && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            if (data < 0) {
                // A file system that can't tell holes: everything is data.
                if (!copyRange(in, out, at, -1))
                    return false;
                break;
            }
            const off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || !copyRange(in, out, data, hole - data))
                return false;
            at = hole;
        }
        // The size the last hole (if any) adds; a file that changed size
        // meanwhile is taken as it now is. A copy whose data reached the end
        // has its size already (setting it again costs as much as a write).
        struct stat st {};
        if (::fstat(in, &st) != 0)
            return false;
        return at == st.st_size || ::ftruncate(out, st.st_size) == 0;
    }

    // Copies length bytes (-1: up to the end) at offset of in to the same
    // offset of out. The kernel copies between the files itself where it
    // can, without passing the bytes through here; where it can't (other
    // file systems, older kernels) the bytes are read and written.
    bool copyRange(int in, int out, off_t offset, off_t length) {
        const fw::RangeCopy kernel = fw::copyFileRange(in, out, offset, length);
        const int error = kernel.error;
        if (error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP)
            return readAndWrite(in, out, offset + off_t(kernel.copied), length < 0 ? -1 : length - off_t(kernel.copied));
        if (error)
            errno = error;
        return error == 0;
    }

    bool readAndWrite(int in, int out, off_t at, off_t length) {
        std::vector<char> buffer(1 << 16);
        while (length != 0) {
            const size_t want = length < 0 ? buffer.size() : size_t(std::min<off_t>(length, off_t(buffer.size())));
            const ssize_t got = fw::readFully(in, buffer.data(), want, at);
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            if (!writeAllAt(out, buffer.data(), size_t(got), at))
                return false;
            at += got;
            if (length > 0)
                length -= got;
        }
        return true;
    }

    static bool writeAllAt(int fd, const char* data, size_t size, off_t offset) {
        return fw::writeFully(fd, data, size, offset);
    }

    bool keepsAttribute(const std::string& name) const {
        if (name == kQuarantine)
            return m_options.quarantine;
        if (kResourceMetadata.count(name))
            return m_options.resources;
        return m_options.extendedAttributes;
    }

    // Whether any attribute is copied: without, the source's are not listed.
    bool keepsAttributes() const { return m_options.quarantine || m_options.resources || m_options.extendedAttributes; }

    // Copies what the options keep of from's metadata to to. created: the
    // descriptor of the file this copy made at to (it has no attributes to
    // remove; its mode and times are set through it), or -1.
    bool copyMetadata(const std::string& from, const std::string& to, const struct stat& st, int created = -1) {
        bool ok = true;
        std::vector<std::string> names;
        if (keepsAttributes())
            if (const int err = commands::listAttributes(from, false, names); err && err != ENOTSUP)
                ok = failed(from, err);
        // Remove what the destination had and the options leave out.
        std::vector<std::string> present;
        if (created < 0 && commands::listAttributes(to, false, present) == 0)
            for (const auto& name : present)
                if (!keepsAttribute(name))
                    commands::removeAttribute(to, name, false);
        for (const auto& name : names) {
            if (!keepsAttribute(name))
                continue;
            std::string value;
            if (const int err = commands::readAttribute(from, name, false, value))
                ok = failed(from, err);
            else if (const int err = commands::writeAttribute(to, name, value, false))
                ok = failed(to, err);
        }
        if ((created < 0 ? ::chmod(to.c_str(), st.st_mode & 07777) : ::fchmod(created, st.st_mode & 07777)) != 0)
            ok = failed(to, errno);
        if (m_options.accessControl) {
            if (const int err = commands::copyAccessControl(from, to, S_ISDIR(st.st_mode)))
                ok = failed(to, err);
        } else if (const int err = commands::removeAccessControl(to)) {
            ok = failed(to, err);
        }
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if ((created < 0 ? ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) : ::futimens(created, times)) != 0)
            ok = failed(to, errno);
        return ok;
    }

    CopyOptions m_options;
    std::vector<Item> m_files;
    std::vector<Item> m_folders;
    std::mutex m_thinning;
};

// A folder's contents are merged into `to`; a file is copied to `to`, or
// into it when it is a folder.
bool copyOne(Copier& copier, const std::string& from, std::string to) {
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) {
        commands::complainAbout(kTool, from, errno);
        return false;
    }
    struct stat target {};
    const bool targetIsFolder = ::stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    if (S_ISDIR(source.st_mode)) {
        // Copying a folder into itself would never end.
        const std::string absFrom = commands::absolutePath(from);
        const std::string absTo = commands::absolutePath(to);
        char resolvedFrom[PATH_MAX];
        if (absTo == absFrom || absTo.compare(0, absFrom.size() + 1, absFrom + "/") == 0 ||
            (::realpath(from.c_str(), resolvedFrom) &&
             absTo.compare(0, std::string(resolvedFrom).size() + 1, std::string(resolvedFrom) + "/") == 0)) {
            commands::complain(kTool, "cannot copy " + from + " into itself");
            return false;
        }
    } else if (targetIsFolder) {
        to = commands::joinPath(to, commands::baseName(from));
    }
    // Missing folders above the destination are made, as for the copy itself.
    const std::string parent = commands::parentPath(commands::absolutePath(to));
    if (const int err = commands::makeFolders(parent)) {
        commands::complainAbout(kTool, parent, err);
        return false;
    }
    return copier.copy(from, to);
}

} // namespace

int main(int argc, char** argv) {
    commands::useUtf8Locale();
    CopyOptions copyOptions;
    commands::ZipOptions zipOptions;
    bool create = false;
    bool extract = false;
    bool zip = false;
    std::vector<std::string> operands;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            operands.insert(operands.end(), argv + i + 1, argv + argc);
            break;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (arg == "--rsrc") copyOptions.resources = true;
            else if (arg == "--norsrc") copyOptions.resources = false;
            else if (arg == "--extattr") copyOptions.extendedAttributes = true;
            else if (arg == "--noextattr") copyOptions.extendedAttributes = false;
            else if (arg == "--qtn") copyOptions.quarantine = true;
            else if (arg == "--noqtn") copyOptions.quarantine = false;
            else if (arg == "--acl") copyOptions.accessControl = true;
            else if (arg == "--noacl") copyOptions.accessControl = false;
            else if (arg == "--keepParent") zipOptions.keepParent = true;
            else if (arg == "--sequesterRsrc") zipOptions.sequesterResources = true;
            else if (arg == "--arch") {
                if (i + 1 >= argc)
                    return usage();
                const std::string arch = argv[++i];
                if (!commands::knownArchitecture(arch)) {
                    commands::complain(kTool, "unknown architecture " + arch);
                    return 1;
                }
                copyOptions.architectures.push_back(arch);
            } else {
                commands::complain(kTool, "unknown option " + arg);
                return usage();
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            for (size_t j = 1; j < arg.size(); ++j) {
                switch (arg[j]) {
                case 'c': create = true; break;
                case 'x': extract = true; break;
                case 'k': zip = true; break;
                case 'V':
                case 'v': copyOptions.verbose = zipOptions.verbose = arg[j] == 'V'; break;
                default:
                    commands::complain(kTool, std::string("unknown option -") + arg[j]);
                    return usage();
                }
            }
            continue;
        }
        operands.push_back(arg);
    }

    if (operands.size() < 2 || ((create || extract) && operands.size() != 2))
        return usage();
    if (create && extract) {
        commands::complain(kTool, "-c and -x cannot be combined");
        return usage();
    }
    if ((create || extract) && !zip) {
        commands::complain(kTool, "only PKZip archives (-k) are supported");
        return 1;
    }
    if (create) {
        // The bytes to archive, for the program that waits on the archive.
        fw::ToolProgress::shared().setTotalFromTree(QString::fromLocal8Bit(operands[0].c_str()));
        const int code = commands::createZip(operands[0], operands[1], zipOptions);
        fw::ToolProgress::shared().flush();
        return code;
    }
    if (extract)
        return commands::extractZip(operands[0], operands[1], zipOptions);

    const std::string destination = operands.back();
    operands.pop_back();
    if (operands.size() > 1) {
        // Several sources go into one folder, made when missing.
        struct stat target {};
        if (::stat(destination.c_str(), &target) == 0 && !S_ISDIR(target.st_mode)) {
            commands::complain(kTool, destination + ": with several sources the destination must be a folder");
            return 1;
        }
        if (const int err = commands::makeFolders(commands::absolutePath(destination))) {
            commands::complainAbout(kTool, destination, err);
            return 1;
        }
    }
    // The bytes to copy, for the program that waits on the copy.
    if (fw::ToolProgress::shared().active()) {
        std::uint64_t total = 0;
        for (const auto& source : operands)
            total += fw::regularFileBytes(QString::fromLocal8Bit(source.c_str()));
        fw::ToolProgress::shared().setTotal(total);
    }
    Copier copier(copyOptions);
    bool ok = true;
    for (const auto& source : operands)
        ok = copyOne(copier, source, destination) && ok;
    fw::ToolProgress::shared().flush();
    return ok ? 0 : 1;
}
