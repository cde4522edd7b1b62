#pragma once
// How far a long tool run has got, told to the program that started it.
// The program names a file in the tool's environment (kEnvironmentName);
// the tool writes "done total" at its start as it goes, at most about
// twenty times a second, and the program reads it while it waits. Without
// that variable nothing is written. Counts are bytes the tool has worked
// through; the total may grow when the tool learns more.
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

namespace fw {

class ToolProgress {
public:
    static constexpr const char* kEnvironmentName = "CRATELOOM_PROGRESS_FILE";

    // The report of this process.
    static ToolProgress& shared();

    // Whether the program asked for a report: work done only for it can be skipped.
    bool active() const { return m_fd >= 0; }
    void setTotal(std::uint64_t bytes);
    // The total as the bytes of the regular files at or below root (links
    // not followed), counted only when a report is asked for; returns it.
    std::uint64_t setTotalFromTree(const QString& root, unsigned times = 1);
    // Any thread.
    void add(std::uint64_t bytes);
    void set(std::uint64_t done);
    // Writes what is known now, whatever the time since the last write.
    void flush();

private:
    ToolProgress();
    void maybeWrite(bool force);

    int m_fd = -1;
    std::atomic<std::uint64_t> m_done{0};
    std::atomic<std::uint64_t> m_total{0};
    std::atomic<std::int64_t> m_lastWriteMs{0};
};

// The bytes of the regular files at or below root, links not followed (a
// regular file alone: its size).
std::uint64_t regularFileBytes(const QString& root);

struct ToolProgressReading {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
// What a tool last wrote into its report file; nothing while it has written
// nothing readable.
std::optional<ToolProgressReading> readToolProgress(const QString& path);

} // namespace fw
