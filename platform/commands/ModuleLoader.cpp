#include "ModuleLoader.h"
#include "framework/Descriptors.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace commands {

namespace {

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

// The whole of size bytes at `at`, or false (an error or the file ended first).
bool readAt(int fd, void* to, size_t size, off_t at) {
    return fw::readFully(fd, static_cast<char*>(to), size, at) == ssize_t(size);
}

} // namespace

// A module's place: the folder of this program's file, links resolved.
std::string modulePath(const char* module) {
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || size_t(n) >= self.size())
        return {};
    self.resize(size_t(n));
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos)
        return {};
    return self.substr(0, slash + 1) + module;
}

// Why the file can't be the module, or nothing. The loader maps what a
// shared object's headers claim without comparing it with the file's size,
// and then faults on the first page past the end: a module cut short (a copy
// that stopped half-way) is refused here, with a reason, before it is loaded.
// What lies inside the claimed extent is trusted as the program itself is.
std::string unloadable(const std::string& path) {
    const fw::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid())
        return path + ": " + std::strerror(errno);
    const int fd = file.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return path + ": not a regular file";
    const auto size = static_cast<unsigned long long>(st.st_size);
    ElfW(Ehdr) header {};
    if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != kNativeClass || header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)))
        return path + ": not a shared object of this system";
    const unsigned long long headersEnd = header.e_phoff + 1ull * header.e_phnum * sizeof(ElfW(Phdr));
    if (header.e_phnum == 0 || header.e_phoff > size || headersEnd > size)
        return path + ": damaged (its program headers lie outside the file)";
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment {};
        if (!readAt(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof(ElfW(Phdr)))))
            return path + ": damaged (its program headers can't be read)";
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return path + ": damaged (it is shorter than its segments)";
    }
    return {};
}

// The entry of the module beside this program, or the reason it can't be
// had. Never closed: the libraries a module brings keep threads and exit
// handlers.
void* moduleEntry(const char* module, const char* entryName, std::string& why) {
    const std::string path = modulePath(module);
    if (path.empty()) {
        why = "the folder of this program is unknown";
        return nullptr;
    }
    if (why = unloadable(path); !why.empty())
        return nullptr;
    void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded) {
        const char* error = ::dlerror();
        why = error ? std::string(error) : path;
        return nullptr;
    }
    void* entry = ::dlsym(loaded, entryName);
    if (!entry)
        why = path + ": it has no " + entryName + " (a module of another build of this tool)";
    return entry;
}

} // namespace commands
