// What every tool the program (or one of its tools) starts is told between
// fork and exec, so none outlives its starter.
#pragma once

#include <sys/types.h>

namespace fw {

// To be called in the child, after fork and before exec (it makes only
// async-signal-safe calls). The child is killed when the thread that forked
// it ends, which includes the death of the whole starter, killed or not;
// the setting survives the exec of the tool (except a set-user-ID one).
// starter is the starting process's pid, read before the fork: when it has
// already gone by now, the child ends at once rather than run orphaned.
void endWithStarter(pid_t starter) noexcept;

}  // namespace fw
