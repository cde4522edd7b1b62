#pragma once
// The PKZip container as ditto -c -k writes it: local headers, data
// descriptors, the central directory and the end records, laid out field
// for field as the archives made before the writer compressed in parallel
// (so archives keep their form whatever compresses their data). The data
// itself comes ready-made from the caller, stored or as a raw deflate
// stream; this class only frames it and writes it out in the order given.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace commands {

struct ZipEntryInfo {
    std::string name; // as stored; a folder's ends with "/"
    mode_t mode = 0;  // type and permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t mtime = 0;
    std::optional<int64_t> atime;
    std::optional<int64_t> ctime;
};

enum class ZipMethod : uint16_t { Store = 0, Deflate = 8 };

class ZipWriter {
public:
    // Writes through fd from its current offset; fd stays the caller's.
    explicit ZipWriter(int fd);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool addFolder(const ZipEntryInfo& info);
    bool addLink(const ZipEntryInfo& info, std::string_view target);

    // A regular file: its header, then its data in pieces, then its CRC-32.
    bool beginFile(const ZipEntryInfo& info, ZipMethod method, uint64_t size);
    bool writeData(const char* data, size_t size);
    // The same without copying: the bytes are written from where they are,
    // with what gathers around them, and keep (of keptBytes in all) holds
    // them until then.
    bool writeData(const char* data, size_t size, std::shared_ptr<const void> keep, size_t keptBytes);
    bool endFile(uint32_t crc);
    // Drops what was written since beginFile and starts the entry again
    // with another method (a stream that came out larger than its input).
    bool restartFile(ZipMethod method);

    // The central directory and the end records; nothing is added after.
    bool finish();

    // The errno of the write that failed.
    int error() const { return m_error; }

private:
    struct Open {
        ZipEntryInfo info;
        ZipMethod method = ZipMethod::Store;
        uint64_t size = 0;
        uint64_t offset = 0;
        uint64_t written = 0;
        bool zip64 = false;
    };

    const std::string& localHeader(const Open& entry, uint32_t crc, uint16_t flags, uint64_t compressed);
    uint32_t entryTime(int64_t seconds);
    void addCentral(const Open& entry, uint32_t crc, uint16_t flags, uint64_t compressed);
    bool put(const char* data, size_t size);
    bool put(const std::string& data) { return put(data.data(), data.size()); }
    bool flush();
    // Writes what is gathered, then size bytes at data.
    bool writeOut(const char* data, size_t size);
    void startWriteback();

    // Hands the file's bytes to the disk on a thread of its own: starting
    // the writeback of a range is work of the processor (mapping blocks,
    // building requests) that would otherwise hold up the writing. Now and
    // then it also syncs what is written, so that the metadata of the
    // blocks allocated so far reaches the disk while the archive grows
    // rather than all in the caller's sync at the end.
    class Writeback {
    public:
        explicit Writeback(int fd) : m_fd(fd) {}
        ~Writeback();
        // Whether the thread runs; without it the writer hands ranges over itself.
        bool start();
        // The bytes from..end are written and go to the disk next.
        void hand(uint64_t from, uint64_t end);
        // Stops the thread; the errno of a sync of its that failed, or 0.
        // A failure told to one sync is not told to the next, so it is
        // the writer's to report.
        int stop();

    private:
        void run();
        int m_fd;
        std::mutex m_mutex;
        std::condition_variable m_wake;
        // Guarded by m_mutex: what is still to be handed over (none while
        // from >= end), whether the writer is done, and a sync's failure.
        uint64_t m_from = 0;
        uint64_t m_end = 0;
        bool m_stopping = false;
        int m_error = 0;
        std::thread m_thread;
    };

    int m_fd;
    uint64_t m_start = 0;
    uint64_t m_offset = 0; // bytes written through this writer
    uint64_t m_writtenBack = 0; // the file's bytes handed to the disk so far
    std::unique_ptr<Writeback> m_writeback;
    // What is gathered and not yet written, in order: runs of m_buffer
    // (headers, small data copied) and data of the caller's, held by m_keep.
    struct Part {
        const char* data; // nullptr: m_buffer from at on
        size_t at;
        size_t size;
    };
    std::vector<char> m_buffer;
    std::vector<Part> m_parts;
    std::vector<std::shared_ptr<const void>> m_keep;
    size_t m_gathered = 0; // bytes in m_parts
    size_t m_keptBytes = 0; // held by m_keep
    std::string m_central;
    std::string m_header; // the header or descriptor being written
    std::optional<std::pair<int64_t, uint32_t>> m_lastTime;
    uint64_t m_entries = 0;
    std::optional<Open> m_open;
    int m_error = 0;
};

} // namespace commands
