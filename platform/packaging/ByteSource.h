#pragma once
// Random access to the bytes of a package or disk image, from a file or from
// memory (the fuzzers and tests), so the readers never trust a size they
// have not checked against the real length.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "framework/Expected.h"
#include "framework/SafeFiles.h"

namespace packaging {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // False when the range is not wholly inside the source or reading fails.
    virtual bool readAt(std::uint64_t offset, char* buffer, std::size_t length) const = 0;

    // The range as bytes; nothing when it is outside the source or longer
    // than limit.
    std::optional<QByteArray> read(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) const;
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    std::uint64_t size() const override { return std::uint64_t(m_bytes.size()); }
    bool readAt(std::uint64_t offset, char* buffer, std::size_t length) const override;

private:
    QByteArray m_bytes;
};

// A regular file opened with the checked open (no pipes or devices). Its
// size is taken once, at open.
class FileSource final : public ByteSource {
public:
    static fw::Expected<std::shared_ptr<FileSource>> open(const QString& path);
    std::uint64_t size() const override { return m_size; }
    bool readAt(std::uint64_t offset, char* buffer, std::size_t length) const override;
    int fd() const { return m_fd.get(); }

private:
    FileSource(fw::UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
    fw::UniqueFd m_fd;
    std::uint64_t m_size;
};

}  // namespace packaging
