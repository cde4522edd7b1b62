#include "packaging/ByteSource.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace packaging {

std::optional<QByteArray> ByteSource::read(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) const {
    if (length > limit || !contains(offset, length))
        return std::nullopt;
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

std::shared_ptr<FileSource> FileSource::open(const QString& path, QString& error) {
    auto opened = fw::openRegularFile(path);
    if (opened.error) {
        error = opened.error->message;
        return nullptr;
    }
    return std::shared_ptr<FileSource>(new FileSource(std::move(opened.fd), std::uint64_t(opened.size)));
}

bool FileSource::readAt(std::uint64_t offset, char* buffer, std::size_t length) const {
    if (!contains(offset, length))
        return false;
    while (length) {
        const ssize_t got = ::pread(m_fd.get(), buffer, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;  // the file shrank under us
        buffer += got;
        offset += std::uint64_t(got);
        length -= std::size_t(got);
    }
    return true;
}

}  // namespace packaging
