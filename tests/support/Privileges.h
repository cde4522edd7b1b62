// Runs code the way an ordinary user would meet file permissions. Tests run as
// root in CI, where permission bits bind nobody; dropping the capabilities that
// bypass them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) makes the
// kernel refuse access exactly as it would for a user, wherever the clone lies.
#pragma once

#include <sys/types.h>

#include <functional>

class QProcess;

namespace testsupport {

// Drops the three file capabilities from this process for good (bounding,
// inheritable, effective and permitted sets), so programs it executes don't
// regain them. Uses only system calls: safe between fork and exec.
void dropFileCapabilities();

// Runs body in a forked child without the file capabilities and returns the
// child's exit status (body's result), or -1 when the child died by a signal.
int inChildWithoutFileCapabilities(const std::function<int()>& body);

// Runs body in a forked child whose files may grow to at most maxBytes, so a
// write fails part-way as on a full disk (SIGXFSZ ignored: the write returns
// EFBIG). Returns the child's exit status, or -1 on a signal.
int inChildWithFileSizeLimit(off_t maxBytes, const std::function<int()>& body);

// Makes every program the process starts run without the file capabilities.
void startWithoutFileCapabilities(QProcess& process);

}  // namespace testsupport
