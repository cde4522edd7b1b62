/*
 * Bounded random reads: read checks the range and the caller's limit, then fills a fresh buffer
 * through the subclass's readAt, which copies from memory or reads the open file at an offset.
 */
#include "packaging/ByteSource.h"

#include <cstring>

namespace packaging {

std::optional<QByteArray> ByteSource::read(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) const {
    if (length > limit || !contains(offset, length))
        return std::nullopt;
    // Allocated only after both checks, so a wrong length can't ask for more than limit; the bytes
    // start uninitialised, so a failed readAt must discard them.
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (length && !readAt(offset, out.data(), std::size_t(length)))
        return std::nullopt;
    return out;
}

bool MemorySource::readAt(std::uint64_t offset, char* buffer, std::size_t length) const {
    if (!contains(offset, length))
        return false;
    std::memcpy(buffer, m_bytes.constData() + offset, length);
    return true;
}

fw::Expected<std::shared_ptr<FileSource>> FileSource::open(const QString& path) {
    auto opened = fw::openRegularFile(path);
    if (opened.error)
        return fw::failure(*opened.error);
    return std::shared_ptr<FileSource>(new FileSource(std::move(opened.fd), std::uint64_t(opened.size)));
}

bool FileSource::readAt(std::uint64_t offset, char* buffer, std::size_t length) const {
    if (!contains(offset, length))
        return false;
    // Short: the file shrank under us.
    return fw::readFully(m_fd.get(), buffer, length, off_t(offset)) == ssize_t(length);
}

}  // namespace packaging
