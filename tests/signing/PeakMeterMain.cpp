// Runs one program and prints its peak resident size in KiB, exiting with
// its exit code: peak-meter <program> [arguments...]
//
// A test program can't measure its own child: the kernel counts the memory
// the child shared with its parent until the exec as the child's, so a large
// test process makes every tool it starts look large. This meter is small, and
// the tool it starts inherits only the meter's own few pages.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2)
        return 125;
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0)
        return 126;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return 127;
    std::printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
