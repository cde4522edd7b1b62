/*
 * Lists, reads, writes and removes extended attributes by their macOS names, adding the prefix on
 * the way to the system call and stripping it from listed names on the way back. The path and
 * descriptor forms differ only in the call they wrap in a lambda; two shared templates do the
 * buffer sizing and the splitting of names. Failures come back as errno values, so callers needn't
 * read errno themselves.
 */
#include "ExtendedAttributes.h"

#include "framework/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <sys/xattr.h>

namespace commands {

namespace {
constexpr std::string_view kUserPrefix = "user.";
}

std::string linuxAttributeName(const std::string& macName) {
    return std::string(kUserPrefix) + macName;
}

std::optional<std::string> macAttributeName(const std::string& linuxName) {
    // The size test also turns away a bare "user.", which would leave an empty macOS name.
    if (linuxName.size() <= kUserPrefix.size() || linuxName.compare(0, kUserPrefix.size(), kUserPrefix) != 0)
        return std::nullopt;
    return linuxName.substr(kUserPrefix.size());
}

namespace {

template <typename List>
int listWith(List list, std::vector<std::string>& macNames) {
    macNames.clear();
    std::string buffer;
    if (const int error = fw::attributeNames(list, buffer))
        return error;
    // Names are separated by NUL bytes: in "user.a\0security.b\0" the first ends at 6 and the next
    // starts at 7, and only "a" is kept. A last name without its NUL still counts.
    size_t start = 0;
    while (start < buffer.size()) {
        size_t end = buffer.find('\0', start);
        if (end == std::string::npos)
            end = buffer.size();
        if (auto mac = macAttributeName(buffer.substr(start, end - start)))
            macNames.push_back(std::move(*mac));
        start = end + 1;
    }
    return 0;
}

template <typename Get>
int readWith(Get get, std::string& value) {
    // The first call, with size 0, only asks for the length. The value can change before the
    // second: a shorter one is trimmed to what was read, a longer one fails with ERANGE and starts
    // over.
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(size_t(size));
        // A second call with size 0 would be another length query, not a read.
        if (size == 0)
            return 0;
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(size_t(got));
            return 0;
        }
        if (errno != ERANGE) // the value grew in between: ask again
            return errno;
    }
}

} // namespace

int listAttributes(const std::string& path, bool follow, std::vector<std::string>& macNames) {
    return listWith(
        [&](char* into, size_t size) {
            return follow ? ::listxattr(path.c_str(), into, size) : ::llistxattr(path.c_str(), into, size);
        },
        macNames);
}

int listAttributes(int fd, std::vector<std::string>& macNames) {
    return listWith([&](char* into, size_t size) { return ::flistxattr(fd, into, size); }, macNames);
}

int readAttribute(const std::string& path, const std::string& macName, bool follow, std::string& value) {
    const std::string name = linuxAttributeName(macName);
    return readWith(
        [&](char* into, size_t size) {
            return follow ? ::getxattr(path.c_str(), name.c_str(), into, size)
                          : ::lgetxattr(path.c_str(), name.c_str(), into, size);
        },
        value);
}

int readAttribute(int fd, const std::string& macName, std::string& value) {
    const std::string name = linuxAttributeName(macName);
    return readWith([&](char* into, size_t size) { return ::fgetxattr(fd, name.c_str(), into, size); }, value);
}

int writeAttribute(const std::string& path, const std::string& macName, const std::string& value, bool follow) {
    const std::string name = linuxAttributeName(macName);
    // Flags of 0 create the attribute or replace an existing one. The explicit length keeps NUL
    // bytes inside the value.
    const int rc = follow ? ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0)
                          : ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
    return rc == 0 ? 0 : errno;
}

int removeAttribute(const std::string& path, const std::string& macName, bool follow) {
    const std::string name = linuxAttributeName(macName);
    // Removing an attribute that isn't there is reported as ENODATA, not as success.
    const int rc = follow ? ::removexattr(path.c_str(), name.c_str()) : ::lremovexattr(path.c_str(), name.c_str());
    return rc == 0 ? 0 : errno;
}

} // namespace commands
