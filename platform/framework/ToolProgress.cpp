/*
 * Passes a tool's byte counts to the program that started it through one fixed-size record in a
 * file. In the tool, the setters store into atomic counters and call maybeWrite, which limits how
 * often the record is rewritten in place. The other side reads it with readToolProgress, which
 * accepts only a complete record. Without a file the counters still move but nothing is written.
 */
#include "framework/ToolProgress.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fw {

namespace {
// Two fixed-width numbers, so that each write replaces the last one whole.
constexpr int kRecordSize = 42;

// The steady clock ignores changes to the system time, which could otherwise hold writes back.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

ToolProgress& ToolProgress::shared() {
    static ToolProgress report;
    return report;
}

ToolProgress::ToolProgress() {
    // Only a regular file that is already there: the caller made it.
    if (const char* path = std::getenv(kEnvironmentName); path && *path)
        m_fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

void ToolProgress::setTotal(std::uint64_t bytes) {
    m_total = bytes;
    maybeWrite(false);
}

// With 3000 bytes in the tree and times 2, the total becomes 6000 but 3000 is returned.
std::uint64_t ToolProgress::setTotalFromTree(const QString& root, unsigned times) {
    if (!active())
        return 0;
    const std::uint64_t bytes = regularFileBytes(root);
    setTotal(bytes * times);
    return bytes;
}

std::uint64_t regularFileBytes(const QString& root) {
    std::uint64_t bytes = 0;
    const QFileInfo top(root);
    if (top.isFile() && !top.isSymLink()) {
        bytes = std::uint64_t(top.size());
    } else if (top.isDir()) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Clamped so that a negative size can't wrap to a huge unsigned one.
            bytes += std::uint64_t(std::max<qint64>(0, it.fileInfo().size()));
        }
    }
    return bytes;
}

void ToolProgress::add(std::uint64_t bytes) {
    m_done += bytes;
    maybeWrite(false);
}

void ToolProgress::set(std::uint64_t done) {
    m_done = done;
    maybeWrite(false);
}

void ToolProgress::flush() { maybeWrite(true); }

void ToolProgress::maybeWrite(bool force) {
    if (m_fd < 0)
        return;
    const std::int64_t now = nowMs();
    std::int64_t last = m_lastWriteMs.load();
    // After a write at 1000 ms, a call at 1049 is skipped and one at 1050 may write. The counters
    // keep what was skipped, but the last counts need flush() to be sure of reaching the file.
    if (!force && now - last < 50)
        return;
    // One writer at a time; the others have just been told.
    if (!m_lastWriteMs.compare_exchange_strong(last, now) && !force)
        return;
    char record[kRecordSize + 1];
    // 20 digits, a space, 20 digits and a newline make 42 bytes, and 20 digits hold the largest
    // 64-bit value. The terminating null stays out of the file.
    std::snprintf(record, sizeof record, "%20llu %20llu\n", static_cast<unsigned long long>(m_done.load()),
                  static_cast<unsigned long long>(m_total.load()));
    [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, record, kRecordSize, 0);
}

std::optional<ToolProgressReading> readToolProgress(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray record = file.read(kRecordSize);
    if (record.size() != kRecordSize || !record.endsWith('\n'))
        return std::nullopt;
    // Collapses the padding, so the split gives just the two numbers.
    const QList<QByteArray> parts = record.simplified().split(' ');
    if (parts.size() != 2)
        return std::nullopt;
    bool doneOk = false, totalOk = false;
    ToolProgressReading reading{parts[0].toULongLong(&doneOk), parts[1].toULongLong(&totalOk)};
    if (!doneOk || !totalOk)
        return std::nullopt;
    return reading;
}

} // namespace fw
