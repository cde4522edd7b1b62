#include "ExtendedAttributes.h"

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
    if (linuxName.size() <= kUserPrefix.size() || linuxName.compare(0, kUserPrefix.size(), kUserPrefix) != 0)
        return std::nullopt;
    return linuxName.substr(kUserPrefix.size());
}

int listAttributes(const std::string& path, bool follow, std::vector<std::string>& macNames) {
    macNames.clear();
    std::string buffer;
    for (;;) {
        const ssize_t size = follow ? ::listxattr(path.c_str(), nullptr, 0) : ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0)
            return errno;
        buffer.resize(size_t(size));
        if (size == 0)
            break;
        const ssize_t got = follow ? ::listxattr(path.c_str(), buffer.data(), buffer.size())
                                   : ::llistxattr(path.c_str(), buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(size_t(got));
            break;
        }
        if (errno != ERANGE) // the list grew in between: ask again
            return errno;
    }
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

int readAttribute(const std::string& path, const std::string& macName, bool follow, std::string& value) {
    const std::string name = linuxAttributeName(macName);
    for (;;) {
        const ssize_t size = follow ? ::getxattr(path.c_str(), name.c_str(), nullptr, 0)
                                    : ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(size_t(size));
        if (size == 0)
            return 0;
        const ssize_t got = follow ? ::getxattr(path.c_str(), name.c_str(), value.data(), value.size())
                                   : ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(size_t(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
}

int writeAttribute(const std::string& path, const std::string& macName, const std::string& value, bool follow) {
    const std::string name = linuxAttributeName(macName);
    const int rc = follow ? ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0)
                          : ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
    return rc == 0 ? 0 : errno;
}

int removeAttribute(const std::string& path, const std::string& macName, bool follow) {
    const std::string name = linuxAttributeName(macName);
    const int rc = follow ? ::removexattr(path.c_str(), name.c_str()) : ::lremovexattr(path.c_str(), name.c_str());
    return rc == 0 ? 0 : errno;
}

} // namespace commands
