/*
 * Settles whether a path holds code with no signature, answering false wherever an open, a read or
 * a shape it relies on falls short. provablyUnsigned vets the path's spelling, then sends a
 * regular file to fileUnsigned and a folder to bundleUnsigned. The latter finds the main
 * executable through mainExecutable and ends in fileUnsigned too. The functions share no state,
 * and each descriptor closes with its Opened.
 */
#include "signing/UnsignedCode.h"

#include "signing/SignatureReading.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace signing::reading {

namespace {

// Every Info.plist the signing library reads is bounded so.
constexpr off_t kMaxInfoPlistBytes = off_t(8) << 20;

} // namespace

std::optional<Opened> openRegular(const std::string& path) {
    Opened opened;
    // O_NONBLOCK matters for the open alone, which could otherwise wait for a FIFO's writer; it is
    // cleared once the file proves regular.
    opened.fd = fw::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    struct stat st {};
    if (!opened.fd.valid() || ::fstat(opened.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::fcntl(opened.fd.get(), F_SETFL, ::fcntl(opened.fd.get(), F_GETFL) & ~O_NONBLOCK);
    opened.size = uint64_t(st.st_size);
    return opened;
}

mode_t modeOf(const std::string& path, bool& failed) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return st.st_mode;
    // ENOENT gives 0 with failed false, EACCES gives 0 with failed true; a successful look leaves
    // failed as it was.
    failed = errno != ENOENT;
    return 0;
}

std::optional<std::string> mainExecutable(const std::string& contents) {
    const std::string infoPath = contents + "/Info.plist";
    std::optional<Opened> info = openRegular(infoPath);
    if (!info || info->size > uint64_t(kMaxInfoPlistBytes))
        return std::nullopt;
    const std::optional<std::string> bytes = reading::readAt(info->fd.get(), 0, info->size);
    if (!bytes || bytes->size() != info->size)
        return std::nullopt;
    plist_t root = nullptr;
    // The 8 MiB bound above keeps this narrowing to 32 bits lossless.
    plist_from_memory(bytes->data(), uint32_t(bytes->size()), &root);
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    const plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text)
        return std::nullopt;
    // Copied, since text points into the tree that owner frees on return.
    const std::string name(text, size_t(length));
    // A slash or ".." could lead out of the MacOS folder, and a NUL would cut the path short at
    // c_str().
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || !reading::wellFormedUtf8(name))
        return std::nullopt;
    return contents + "/MacOS/" + name;
}

bool namesItsFile(const std::string& path) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0: the whole path is the name.
    // "a/b/" leaves it empty.
    const std::string last = path.substr(path.rfind('/') + 1);
    return !last.empty() && last != "." && last != "..";
}

bool fileUnsigned(const std::string& path) {
    std::optional<Opened> opened = openRegular(path);
    if (!opened)
        return false;
    const int fd = opened->fd.get();
    const uint64_t size = opened->size;
    // A disk image's signature lies at its trailer, which is read first.
    if (size >= uint64_t(kKolySize)) {
        // The size check keeps this unsigned subtraction from wrapping.
        const std::optional<std::string> trailer = readAt(fd, size - kKolySize, kKolySize);
        if (!trailer || trailer->size() != size_t(kKolySize) || isDiskImageTrailer(trailer->data()))
            return false;
    }
    const std::optional<std::string> first = readAt(fd, 0, 8);
    if (!first)
        return false;
    if (!looksLikeMachO(*first))
        return !readDetachedParts(path.c_str());
    // Malformed or unreadable images fail with other verdicts, so they answer false, as signed
    // ones do.
    return readMachOSignatures(fd, size).failure == Verdict::NotSigned;
}

bool bundleUnsigned(const std::string& path) {
    // One flag serves three looks: the first two must succeed to get further, so at the seal it
    // speaks for that look alone.
    bool failed = false;
    const std::string contents = path + "/Contents";
    if (!S_ISDIR(modeOf(contents, failed)))
        return false;
    const std::optional<std::string> executable = mainExecutable(contents);
    if (!executable || !S_ISREG(modeOf(*executable, failed)))
        return false;
    // A seal (even one that can't be read) is the signing library's to judge.
    if (modeOf(contents + "/_CodeSignature/CodeResources", failed) != 0 || failed)
        return false;
    return fileUnsigned(*executable);
}

bool provablyUnsigned(const std::string& path) {
    if (path.empty() || !wellFormedUtf8(path) || !namesItsFile(path))
        return false;
    bool failed = false;
    const mode_t mode = modeOf(path, failed);
    if (S_ISREG(mode))
        return fileUnsigned(path);
    // A failed look gives mode 0 and a link is neither kind, so both end false without consulting
    // failed.
    return S_ISDIR(mode) && bundleUnsigned(path);
}

} // namespace signing::reading
