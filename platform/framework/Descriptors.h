// Plain file descriptors: the one owner of a descriptor and the one loop
// around each call a signal may interrupt. Nothing here needs more than the
// C library, so a tool that must start without the program's libraries (the
// codesign front) uses the same code.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace fw {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);
    // Closes now: 0, or the errno of the close (where a late write error of
    // the file shows).
    int close();

private:
    int m_fd = -1;
};

// The one loop around read and write that a signal's interruption restarts.
// Both work at the descriptor's position, or at the offset `at` when it is
// given (pread/pwrite, the position unchanged).
// Writes all size bytes: true, or false with errno set.
bool writeFully(int fd, const char* data, size_t size, off_t at = -1);
// Reads until size bytes are in or the file ends: the count, or -1 with errno set.
ssize_t readFully(int fd, char* data, size_t size, off_t at = -1);
// Writes the count parts in order, in one call where the kernel takes them
// all (writev, or pwritev at `at`): true, or false with errno set. The parts
// are used up on the way.
bool writeFully(int fd, struct iovec* parts, int count, off_t at = -1);
// One read, restarted when a signal interrupts it: what has arrived (at
// most size bytes), 0 at the end, or -1 with errno set (EAGAIN: nothing yet
// on a non-blocking descriptor). For the pipes of running tools, where what
// is there now matters rather than a full buffer.
ssize_t readSome(int fd, char* data, size_t size);
// waitpid and waitid, restarted when a signal interrupts them: what the
// call answers, or -1 with errno set. Nothing but the call and errno, so a
// forked child or a signal handler may use them as it may the calls.
pid_t waitForPid(pid_t pid, int* status, int options = 0);
int waitForId(idtype_t type, id_t id, siginfo_t* info, int options);

// How far copyFileRange got, and why it stopped.
struct RangeCopy {
    std::uint64_t copied = 0;
    // 0: all of length went, or the end of `from` came first. EXDEV, ENOSYS,
    // EINVAL, EOPNOTSUPP: the kernel can't copy between these two files, and
    // the caller reads and writes the rest itself.
    int error = 0;
};
// Copies length bytes (-1: up to the end of `from`) inside the kernel
// (copy_file_range), the bytes never passing through here: at offset in
// both files, or from and at both descriptors' positions (moved on) when
// offset is -1. Loops to the end, restarting where a signal interrupts.
RangeCopy copyFileRange(int from, int to, off_t offset, off_t length);

// The names of a file's extended attributes as the kernel lists them (each
// ended by a NUL), from list(buffer, size): listxattr, llistxattr or
// flistxattr of the file. The list takes its size and then the list, asked
// again when it grew in between; a short list, the usual one, fits the
// first buffer and takes one call. 0, or the errno.
template <typename List>
int attributeNames(List list, std::string& names) {
    names.assign(256, '\0');
    for (;;) {
        const ssize_t got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(size_t(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno;
        names.resize(std::max(size_t(size), names.size() * 2));
    }
}

} // namespace fw
