/*
 * Takes file capabilities away from a process, and runs test bodies in forked children so that
 * such lasting restrictions stay out of the test program. Both child runners take one path: fork,
 * apply the restriction, run the body, and pass its result back as the exit status. A QProcess
 * gets the same drop in its child, before the program starts.
 */
#include "support/Privileges.h"

#include "framework/SafeFiles.h"

#include <QProcess>

#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

constexpr int kDropped[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

int waitForChild(pid_t child) {
    int status = 0;
    if (fw::waitForPid(child, &status) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An exit status keeps only eight bits, so body should return 0 to 255: 256 would arrive as 0. A
// failed fork gives -1, just as death by a signal does.
int inChild(const std::function<void()>& prepare, const std::function<int()>& body) {
    // Output still buffered here would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        prepare();
        int code = 0;
        try {
            code = body();
        } catch (...) {
            code = 125;
        }
        // _exit skips the exit handlers and static destructors inherited from the parent, and the
        // stdio flush with them, so the flush comes first.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return waitForChild(child);
}

}  // namespace

void dropFileCapabilities() {
    // Bounding set first: that needs CAP_SETPCAP, which the capset below keeps.
    for (int cap : kDropped) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (int cap : kDropped) {
        // Each capability is one bit in an array of 32-bit words: CAP_FOWNER is 3, so it clears
        // bit 3 of word 0.
        const unsigned mask = ~(1u << (cap % 32));
        data[cap / 32].effective &= mask;
        data[cap / 32].permitted &= mask;
        data[cap / 32].inheritable &= mask;
    }
    if (::syscall(SYS_capset, &header, data) != 0) {
        // Without the drop a permission test would pass for the wrong reason.
        static const char message[] = "dropFileCapabilities: capset failed\n";
        (void)!::write(2, message, sizeof message - 1);
        ::_exit(126);
    }
}

int inChildWithoutFileCapabilities(const std::function<int()>& body) {
    return inChild(dropFileCapabilities, body);
}

int inChildWithFileSizeLimit(off_t maxBytes, const std::function<int()>& body) {
    return inChild(
        [maxBytes] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(maxBytes), static_cast<rlim_t>(maxBytes)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        body);
}

void startWithoutFileCapabilities(QProcess& process) {
    process.setChildProcessModifier([] { dropFileCapabilities(); });
}

}  // namespace testsupport
