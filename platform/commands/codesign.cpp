// codesign: signs code with an identity of the identity store (or ad hoc),
// shows and verifies signatures.
//
//   codesign -s <identity|-> [-f] [-i id] [--deep] [--dryrun] [--timestamp=none]
//            [--entitlements file] [-o runtime] [-v...] path ...
//   codesign -d [-v...] [--entitlements -] [-r-] path ...
//   codesign --verify [-v...] [--deep] [--strict] path ...
//
// Exit codes: 0 success, 1 failure, 2 bad arguments, 3 a requirement not satisfied.
//
// A wrap starts this tool many times, so its start is kept to what the C++
// library costs: this front links nothing else. It reads the command line,
// answers what needs no signing (the usage), and loads the signing module,
// which brings in Qt, OpenSSL and the rest, only for a call that does work.
// A call that shows or verifies is first offered to the light module, which
// answers, without Qt, what it can settle (unsigned code) and leaves the
// rest to the signing module. Both lie beside this program (their names are
// fixed by the build) and are found through the kernel's record of the
// program's file: never through the environment, the arguments or the
// working folder.
#include "CodesignCall.h"
#include "framework/Descriptors.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fputs("Usage: codesign -s identity [-fv*] [-o flags] [-r reqs] [-i ident] path ... # sign\n"
               "       codesign -v [-v*] [-R=<req string>|-R <req file path>] path|[+]pid ... # verify\n"
               "       codesign -d [options] path ... # display contents\n",
               stderr);
    return 2;
}

int cantLoad(const std::string& why) {
    std::fprintf(stderr, "codesign: the signing module can't be loaded: %s\n", why.c_str());
    return 1;
}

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

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

// The whole of size bytes at `at`, or false (an error or the file ended first).
bool readAt(int fd, void* to, size_t size, off_t at) {
    return fw::readFully(fd, static_cast<char*>(to), size, at) == ssize_t(size);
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
        why = path + ": it has no " + entryName + " (a module of another build of codesign)";
    return entry;
}

int runSigningModule(const commands::CodesignCall& call, int& argc, char** argv) {
    std::string why;
    void* entry = moduleEntry(CRATELOOM_CODESIGN_MODULE, CRATELOOM_CODESIGN_ENTRY_NAME, why);
    if (!entry)
        return cantLoad(why);
    return reinterpret_cast<commands::CodesignEntry>(entry)(call, argc, argv);
}

// What the light module answers of a call that shows or verifies (see
// CodesignLight.cpp), or kCodesignNotAnswered. A light module that can't be
// loaded answers nothing: the signing module answers every call as well.
int runLightModule(const commands::CodesignCall& call) {
    if ((call.operation != commands::CodesignOperation::Display && call.operation != commands::CodesignOperation::Verify) ||
        call.deep)
        return commands::kCodesignNotAnswered;
    std::string why;
    void* entry = moduleEntry(CRATELOOM_CODESIGN_LIGHT_MODULE, CRATELOOM_CODESIGN_LIGHT_ENTRY_NAME, why);
    if (!entry)
        return commands::kCodesignNotAnswered;
    return reinterpret_cast<commands::CodesignLightEntry>(entry)(call);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const std::optional<commands::CodesignCall> call = commands::readCodesignCall(arguments);
    if (!call)
        return usage();
    if (const int code = runLightModule(*call); code != commands::kCodesignNotAnswered)
        return code;
    return runSigningModule(*call, argc, argv);
}
