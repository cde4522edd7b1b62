// codesign's light module: what the front hands a call that shows or
// verifies (see codesign.cpp) before it loads the signing module, which
// brings Qt and costs a call several times a bare process start. It stands
// on the C++ library, the signature readers and the property-list library,
// and answers the calls whose answer those settle: a file or an application
// bundle whose code carries no signature at all. For any other path of the
// call (signed code, a disk image, a link, a damaged header, a name that is
// not UTF-8...) it answers nothing and prints nothing, and the signing
// module answers the whole call as it always has: so the light road never
// words a message of its own, and what it prints is byte for byte what the
// signing module prints for those paths.
#include "CodesignCall.h"
#include "framework/Descriptors.h"
#include "signing/SignatureReading.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace reading = signing::reading;
using commands::CodesignCall;
using commands::CodesignOperation;

namespace {

// Every Info.plist the signing module reads is bounded so.
constexpr off_t kMaxInfoPlistBytes = off_t(8) << 20;

// Whether the bytes are well-formed UTF-8. The signing module decodes file
// names and property-list strings as UTF-8 and prints or opens what it
// decoded; only for well-formed bytes is that the bytes themselves.
bool wellFormedUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > s.size())
            return false;
        uint32_t point = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3f);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// A file opened as the signing module opens what it reads: a regular file,
// its final link refused, no wait on a FIFO or a device.
struct Opened {
    fw::UniqueFd fd;
    uint64_t size = 0;
};
std::optional<Opened> openRegular(const std::string& path) {
    Opened opened;
    opened.fd = fw::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    struct stat st {};
    if (!opened.fd.valid() || ::fstat(opened.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ::fcntl(opened.fd.get(), F_SETFL, ::fcntl(opened.fd.get(), F_GETFL) & ~O_NONBLOCK);
    opened.size = uint64_t(st.st_size);
    return opened;
}

// Whether the regular file carries no signature where the signing module
// looks for one first: a disk image's trailer, the first image of a Mach-O
// file, or a data file's extended attributes. False (not answered here)
// for a signature, or anything the module would find wanting first.
bool fileUnsigned(const std::string& path) {
    std::optional<Opened> opened = openRegular(path);
    if (!opened)
        return false;
    const int fd = opened->fd.get();
    const uint64_t size = opened->size;
    if (size >= uint64_t(reading::kKolySize)) {
        const std::optional<std::string> trailer = reading::readAt(fd, size - reading::kKolySize, reading::kKolySize);
        if (!trailer || trailer->size() != size_t(reading::kKolySize) || reading::isDiskImageTrailer(trailer->data()))
            return false;
    }
    const std::optional<std::string> first = reading::readAt(fd, 0, 8);
    if (!first)
        return false;
    if (!reading::looksLikeMachO(*first))
        return !reading::readCodeAttribute(path.c_str(), reading::kXattrCodeDirectory);
    std::string why;
    const std::optional<reading::MachOFile> container = reading::parseContainer(
        size, [fd](uint64_t at, uint64_t length) { return reading::readAt(fd, at, length); }, why);
    if (!container)
        return false;
    // The module stops at the first image without a signature; one that
    // follows a signed image is left to it, which judges that one first.
    const std::optional<std::string> head = reading::readImageHead(fd, container->slices.front());
    if (!head)
        return false;
    const std::optional<reading::MachOImage> image = reading::parseMachOHead(*head, container->slices.front().size, why);
    return image && !image->codeSignatureCommand;
}

// How the path's file is: 0 absent, else its st_mode (the final link not followed).
mode_t modeOf(const std::string& path, bool& failed) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return st.st_mode;
    failed = errno != ENOENT;
    return 0;
}

// An application bundle's main executable, as its Info.plist names it;
// nothing when the bundle is of another shape or its Info.plist is anything
// but a property-list dictionary naming a plain, well-formed file name.
std::optional<std::string> mainExecutable(const std::string& contents) {
    const std::string infoPath = contents + "/Info.plist";
    std::optional<Opened> info = openRegular(infoPath);
    if (!info || info->size > uint64_t(kMaxInfoPlistBytes))
        return std::nullopt;
    const std::optional<std::string> bytes = reading::readAt(info->fd.get(), 0, info->size);
    if (!bytes || bytes->size() != info->size)
        return std::nullopt;
    plist_t root = nullptr;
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
    const std::string name(text, size_t(length));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || !wellFormedUtf8(name))
        return std::nullopt;
    return contents + "/MacOS/" + name;
}

// Whether the folder is an application bundle (a Contents folder) whose main
// executable carries no signature and which has no seal of its resources.
bool bundleUnsigned(const std::string& path) {
    bool failed = false;
    const std::string contents = path + "/Contents";
    if (!S_ISDIR(modeOf(contents, failed)))
        return false;
    const std::optional<std::string> executable = mainExecutable(contents);
    if (!executable || !S_ISREG(modeOf(*executable, failed)))
        return false;
    // A seal (even one the module can't read) is the module's to judge.
    if (modeOf(contents + "/_CodeSignature/CodeResources", failed) != 0 || failed)
        return false;
    return fileUnsigned(*executable);
}

bool answersUnsigned(const std::string& path) {
    if (path.empty() || !wellFormedUtf8(path))
        return false;
    bool failed = false;
    const mode_t mode = modeOf(path, failed);
    if (S_ISREG(mode))
        return fileUnsigned(path);
    if (S_ISDIR(mode))
        return bundleUnsigned(path);
    return false;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int CRATELOOM_CODESIGN_LIGHT_ENTRY(const CodesignCall& o) noexcept {
    try {
        if ((o.operation != CodesignOperation::Display && o.operation != CodesignOperation::Verify) || o.deep)
            return commands::kCodesignNotAnswered;
        // The whole call or nothing: the module would answer the other paths.
        for (const std::string& path : o.paths)
            if (!answersUnsigned(path))
                return commands::kCodesignNotAnswered;
        // What the module prints for each, showing or verifying alike.
        for (const std::string& path : o.paths) {
            const std::string line = path + ": " + reading::kNotSignedMessage + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return 1;
    } catch (...) {
        return commands::kCodesignNotAnswered;
    }
}
