/*
 * Owns descriptors and wraps the system calls that a signal can interrupt. Each wrapper repeats
 * its call on EINTR; the full reads, writes and copies also carry on after a partial transfer,
 * from where it stopped. Other failures go back to the caller through errno or, for the range
 * copy, in its result.
 */
#include "framework/Descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fw {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

int UniqueFd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close() {
    if (m_fd < 0) return 0;
    // Ownership is given up before the call, so even when closing fails the destructor won't close
    // the same number again, which might by then belong to another file.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

bool writeFully(int fd, const char* data, size_t size, off_t at) {
    iovec whole{const_cast<char*>(data), size};
    return writeFully(fd, &whole, 1, at);
}

bool writeFully(int fd, struct iovec* parts, int count, off_t at) {
    for (;;) {
        // Dropping empty parts first means a call always has bytes to write, so a result of 0
        // below can't just mean there was nothing to do.
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0)
            return true;
        const ssize_t n = at < 0 ? ::writev(fd, parts, count) : ::pwritev(fd, parts, count, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) { // nothing taken: never wait for it
            errno = EIO;
            return false;
        }
        if (at >= 0) at += n;
        // A short write uses up whole parts and then trims one: with parts of 10 and 20 bytes and
        // n = 15, the first is dropped and the second starts 5 bytes further on with 15 left.
        for (size_t left = size_t(n); left;) {
            const size_t step = std::min(left, parts->iov_len);
            parts->iov_base = static_cast<char*>(parts->iov_base) + step;
            parts->iov_len -= step;
            left -= step;
            if (parts->iov_len == 0) {
                ++parts;
                --count;
            }
        }
    }
}

ssize_t readFully(int fd, char* data, size_t size, off_t at) {
    size_t have = 0;
    while (have < size) {
        const ssize_t n = at < 0 ? ::read(fd, data + have, size - have) : ::pread(fd, data + have, size - have, at + off_t(have));
        if (n < 0) {
            if (errno == EINTR) continue;
            // The count of bytes already read is not reported on an error.
            return -1;
        }
        if (n == 0) break;
        have += size_t(n);
    }
    return ssize_t(have);
}

ssize_t readSome(int fd, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

pid_t waitForPid(pid_t pid, int* status, int options) {
    for (;;) {
        const pid_t reaped = ::waitpid(pid, status, options);
        // With WNOHANG, 0 (no child has changed state yet) is an answer too and goes straight
        // back.
        if (reaped >= 0 || errno != EINTR)
            return reaped;
    }
}

int waitForId(idtype_t type, id_t id, siginfo_t* info, int options) {
    for (;;) {
        const int looked = ::waitid(type, id, info, options);
        if (looked == 0 || errno != EINTR)
            return looked;
    }
}

RangeCopy copyFileRange(int from, int to, off_t offset, off_t length) {
    // Bounded pieces: the kernel moves at most about 2 GiB a call anyway.
    constexpr off_t kChunk = off_t(1) << 30;
    off_t fromAt = offset, toAt = offset;
    // With null pointers the kernel uses and moves the descriptors' own positions; otherwise it
    // advances fromAt and toAt itself, so the loop never adds to them.
    off_t* const fromPosition = offset < 0 ? nullptr : &fromAt;
    off_t* const toPosition = offset < 0 ? nullptr : &toAt;
    RangeCopy result;
    // A negative length is never counted down, so that copy ends only at the end of the file or on
    // an error.
    while (length != 0) {
        const size_t chunk = size_t(length < 0 ? kChunk : std::min(length, kChunk));
        const ssize_t put = ::copy_file_range(from, fromPosition, to, toPosition, chunk, 0);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            // The bytes copied by earlier rounds stay counted, so the caller knows where to
            // resume.
            result.error = errno;
            break;
        }
        if (put == 0)
            break; // the end came first
        result.copied += std::uint64_t(put);
        if (length > 0)
            length -= put;
    }
    return result;
}

} // namespace fw
