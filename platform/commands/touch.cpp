// touch: sets the access and modification times of files to now.
//
//   touch [-a] [-c] [-m] [-h] file ...
//
// -a the access time only, -m the modification time only (both when neither
// is given), -c creates no missing file, -h sets a link's own times rather
// than those of what it leads to. Exit 0, or 1 when a file failed.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ToolSupport.h"
#include "framework/SafeFiles.h"

namespace {

constexpr const char* kTool = "touch";

int usage() {
    std::fputs("usage: touch [-A [-][[hh]mm]SS] [-achm] [-r file] [-t [[CC]YY]MMDDhhmm[.SS]]\n"
               "       [-d YYYY-MM-DDThh:mm:SS[.frac][tz]] file ...\n",
               stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool access = false, modification = false, noCreate = false, linkItself = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-')
            break;
        for (size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case 'a': access = true; break;
            case 'm': modification = true; break;
            case 'c': noCreate = true; break;
            case 'h': linkItself = noCreate = true; break;
            default: return usage();
            }
        }
    }
    if (i >= argc)
        return usage();
    if (!access && !modification)
        access = modification = true;
    struct timespec times[2];
    times[0].tv_nsec = access ? UTIME_NOW : UTIME_OMIT;
    times[1].tv_nsec = modification ? UTIME_NOW : UTIME_OMIT;
    times[0].tv_sec = times[1].tv_sec = 0;
    int status = 0;
    for (; i < argc; ++i) {
        const char* path = argv[i];
        if (::utimensat(AT_FDCWD, path, times, linkItself ? AT_SYMLINK_NOFOLLOW : 0) == 0)
            continue;
        if (errno == ENOENT && !noCreate) {
            // A new file: made without following a link at its name, never
            // through a pipe or device, and its times are now already.
            if (fw::UniqueFd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)).valid())
                continue;
        } else if (errno == ENOENT) {
            continue; // -c: a missing file is no failure
        }
        commands::complainAbout(kTool, path, errno);
        status = 1;
    }
    return status;
}
