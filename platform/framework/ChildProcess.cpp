#include "framework/ChildProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace fw {

void endWithStarter(pid_t starter) noexcept {
    // SIGKILL rather than a signal a tool might catch or ignore: what a tool
    // writes goes through the atomic save, which a kill leaves untorn.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A starter that died before the line above sent nothing; the child has
    // been handed to another parent by then.
    if (::getppid() != starter)
        ::_exit(127);
}

}  // namespace fw
