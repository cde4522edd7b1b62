/*
 * Gives the tools their error lines and their path handling. The path helpers work on the text
 * alone, except that absolutePath asks for the working directory when given a relative path, and
 * makeFolders looks at the disk and changes it. Messages pass from complainAbout through errorText
 * to complain, which does the printing.
 */
#include "ToolSupport.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace commands {

std::string errorText(int err) {
    // strerror may share one buffer between threads; the tools' workers
    // report errors side by side.
    char buffer[256];
    // This is the GNU form, which returns a pointer either to buffer or to a fixed text; the
    // returned string copies it before buffer goes away.
    return strerror_r(err, buffer, sizeof buffer);
}

void complain(std::string_view tool, std::string_view message) {
    // The views need not end in a null byte, so their lengths are passed along.
    std::fprintf(stderr, "%.*s: %.*s\n", int(tool.size()), tool.data(), int(message.size()), message.data());
}

void complainAbout(std::string_view tool, std::string_view path, int err) {
    std::string message(path);
    message += ": ";
    message += errorText(err);
    complain(tool, message);
}

std::string baseName(std::string_view path) {
    // Stops at one character, so "/" and "//" both give "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1)
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string parentPath(const std::string& absolute) {
    const auto slash = absolute.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : absolute.substr(0, slash);
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out += '/';
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    out += name;
    return out;
}

std::string absolutePath(std::string_view path) {
    std::string full;
    if (!path.empty() && path.front() == '/') {
        full = path;
    } else {
        std::vector<char> buffer(4096);
        while (!getcwd(buffer.data(), buffer.size())) {
            if (errno != ERANGE)
                return std::string(path);
            buffer.resize(buffer.size() * 2);
        }
        full = joinPath(buffer.data(), path);
    }
    // The parts are views into full, which must not change until they are joined again. ".." drops
    // the part before it and does nothing at the root: "/a/./b/../../../c" gives "/c".
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

int makeFolders(const std::string& path, unsigned mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Looks for the slash before the last component, past trailing ones: for "/a/b/" it is the one
    // at 2, so the parent is "/a". A slash at 0 means the parent is the root, which needs no
    // making.
    const auto slash = path.find_last_not_of('/') == std::string::npos
                           ? std::string::npos
                           : path.rfind('/', path.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0) {
        if (const int err = makeFolders(path.substr(0, slash), mode))
            return err;
    }
    // Another worker or process may have made the folder since the stat above, so EEXIST is no
    // failure.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

void useUtf8Locale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    // Replaces only the character type; the other categories stay as the environment set them.
    if (!codeset || std::strcmp(codeset, "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace commands
