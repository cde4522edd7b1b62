#include "ZipWriter.h"

#include "framework/SafeFiles.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <libdeflate.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace commands {

namespace {

constexpr uint64_t k32Max = 0xffffffffu;
constexpr size_t kBufferSize = size_t(1) << 20;
// Data at least this large is written from the caller's memory, not copied.
constexpr size_t kDirectSize = size_t(64) << 10;
// At most this many parts go into one write (the system takes 1024), and
// the holders of the places they name hold at most about this much.
constexpr size_t kMaxParts = 1000;
constexpr size_t kMaxKept = size_t(4) << 20;
// How much is written between two hand-overs to the disk, and between two
// syncs of what was handed over.
constexpr uint64_t kWritebackStep = uint64_t(2) << 20;
constexpr uint64_t kSyncStep = uint64_t(4) << 20;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMadeByUnix = 3 << 8;

void le16(std::string& out, uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}
void le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xff);
}
void le64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out += char((v >> (8 * i)) & 0xff);
}

// Local time in the two-second steps of the format, held to the years it
// can name.
uint32_t dosTime(int64_t seconds) {
    const time_t t = time_t(seconds);
    struct tm tm {};
    if (!::localtime_r(&t, &tm) || tm.tm_year < 1980 - 1900)
        return 0x00210000u; // 1980-01-01 00:00:00
    if (tm.tm_year > 2107 - 1900)
        return 0xff9fbf7du; // 2107-12-31 23:59:58
    uint32_t dt = 0;
    dt += uint32_t((tm.tm_year - 80) & 0x7f) << 9;
    dt += uint32_t((tm.tm_mon + 1) & 0x0f) << 5;
    dt += uint32_t(tm.tm_mday & 0x1f);
    dt <<= 16;
    dt += uint32_t(tm.tm_hour & 0x1f) << 11;
    dt += uint32_t(tm.tm_min & 0x3f) << 5;
    dt += uint32_t(tm.tm_sec & 0x3e) >> 1;
    return dt;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

uint16_t nameFlags(const std::string& name) { return isAscii(name) ? 0 : kFlagUtf8; }

uint16_t versionNeeded(ZipMethod method, bool zip64) {
    if (zip64)
        return 45;
    return method == ZipMethod::Store ? 10 : 20;
}

} // namespace

ZipWriter::ZipWriter(int fd) : m_fd(fd) {
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    m_start = at > 0 ? uint64_t(at) : 0;
    m_writtenBack = m_start;
    m_buffer.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() = default;

bool ZipWriter::Writeback::start() {
    try {
        m_thread = std::thread([this] { run(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

ZipWriter::Writeback::~Writeback() { stop(); }

int ZipWriter::Writeback::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_error;
}

void ZipWriter::Writeback::hand(uint64_t from, uint64_t end) {
    {
        std::lock_guard lock(m_mutex);
        if (m_from >= m_end) {
            m_from = from;
            m_end = end;
        } else {
            m_from = std::min(m_from, from);
            m_end = std::max(m_end, end);
        }
    }
    m_wake.notify_one();
}

void ZipWriter::Writeback::run() {
    uint64_t synced = 0;
    bool failed = false;
    for (;;) {
        uint64_t from = 0, end = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || m_from < m_end; });
            // What is left at the end is the commit's sync to wait for.
            if (m_stopping)
                return;
            from = std::exchange(m_from, 0);
            end = std::exchange(m_end, 0);
        }
        ::sync_file_range(m_fd, off_t(from), off_t(end - from), SYNC_FILE_RANGE_WRITE);
        // Ranges handed over while a sync waits are merged into one, so the
        // syncs come no faster than the disk answers them.
        if (!failed && end >= synced + kSyncStep) {
            synced = end;
            if (::fdatasync(m_fd) != 0) {
                const int err = errno;
                failed = true;
                std::lock_guard lock(m_mutex);
                m_error = err;
            }
        }
    }
}

namespace {

// The extended timestamp and the Unix owner, as every entry carries them.
size_t extraSize(const ZipEntryInfo& info) {
    return 4 + 1 + 4 * (1 + (info.atime ? 1 : 0) + (info.ctime ? 1 : 0)) + 4 + 11;
}

void appendExtra(std::string& out, const ZipEntryInfo& info) {
    const uint8_t flags = uint8_t(1 | (info.atime ? 2 : 0) | (info.ctime ? 4 : 0));
    le16(out, 0x5455); // extended timestamp
    le16(out, uint16_t(1 + 4 * (1 + (info.atime ? 1 : 0) + (info.ctime ? 1 : 0))));
    out += char(flags);
    le32(out, uint32_t(info.mtime));
    if (info.atime)
        le32(out, uint32_t(*info.atime));
    if (info.ctime)
        le32(out, uint32_t(*info.ctime));
    le16(out, 0x7875); // Unix owner
    le16(out, 11);
    out += char(1);
    out += char(4);
    le32(out, info.uid);
    out += char(4);
    le32(out, info.gid);
}

} // namespace

uint32_t ZipWriter::entryTime(int64_t seconds) {
    // Entries of one tree mostly share their seconds; the conversion takes
    // the time zone's lock.
    if (!m_lastTime || m_lastTime->first != seconds)
        m_lastTime = std::make_pair(seconds, dosTime(seconds));
    return m_lastTime->second;
}

// Built in m_header, which keeps its room from one entry to the next.
const std::string& ZipWriter::localHeader(const Open& entry, uint32_t crc, uint16_t flags, uint64_t compressed) {
    std::string& out = m_header;
    out.clear();
    le32(out, 0x04034b50);
    le16(out, entry.zip64 ? 45 : (S_ISREG(entry.info.mode) ? versionNeeded(entry.method, false) : 20));
    le16(out, flags);
    le16(out, uint16_t(entry.method));
    le32(out, entryTime(entry.info.mtime));
    le32(out, crc);
    le32(out, entry.zip64 ? uint32_t(k32Max) : uint32_t(compressed));
    le32(out, entry.zip64 ? uint32_t(k32Max) : uint32_t(entry.size));
    le16(out, uint16_t(entry.info.name.size()));
    le16(out, uint16_t(extraSize(entry.info) + (entry.zip64 ? 20 : 0)));
    out += entry.info.name;
    appendExtra(out, entry.info);
    if (entry.zip64) {
        le16(out, 0x0001);
        le16(out, 16);
        le64(out, entry.size);
        le64(out, compressed);
    }
    return out;
}

void ZipWriter::addCentral(const Open& entry, uint32_t crc, uint16_t flags, uint64_t compressed) {
    const uint16_t version =
        entry.zip64 ? 45 : (S_ISREG(entry.info.mode) ? versionNeeded(entry.method, false) : 20);
    const int large = (entry.size >= k32Max ? 1 : 0) + (compressed >= k32Max ? 1 : 0) + (entry.offset >= k32Max ? 1 : 0);
    std::string& out = m_central;
    le32(out, 0x02014b50);
    le16(out, uint16_t(kMadeByUnix | version));
    le16(out, version);
    le16(out, flags);
    le16(out, uint16_t(entry.method));
    le32(out, entryTime(entry.info.mtime));
    le32(out, crc);
    le32(out, uint32_t(std::min(compressed, k32Max)));
    le32(out, uint32_t(std::min(entry.size, k32Max)));
    le16(out, uint16_t(entry.info.name.size()));
    le16(out, uint16_t(extraSize(entry.info) + (large ? 4 + 8 * large : 0)));
    le16(out, 0); // comment
    le16(out, 0); // disk
    le16(out, 0); // internal attributes
    le32(out, uint32_t(entry.info.mode) << 16);
    le32(out, uint32_t(std::min(entry.offset, k32Max)));
    out += entry.info.name;
    appendExtra(out, entry.info);
    if (large) {
        le16(out, 0x0001);
        le16(out, uint16_t(8 * large));
        if (entry.size >= k32Max)
            le64(out, entry.size);
        if (compressed >= k32Max)
            le64(out, compressed);
        if (entry.offset >= k32Max)
            le64(out, entry.offset);
    }
    ++m_entries;
}

bool ZipWriter::addFolder(const ZipEntryInfo& info) {
    Open entry{info, ZipMethod::Store, 0, m_offset, 0, false};
    const uint16_t flags = nameFlags(info.name);
    if (!put(localHeader(entry, 0, flags, 0)))
        return false;
    addCentral(entry, 0, flags, 0);
    return true;
}

bool ZipWriter::addLink(const ZipEntryInfo& info, std::string_view target) {
    Open entry{info, ZipMethod::Store, target.size(), m_offset, 0, false};
    const uint16_t flags = nameFlags(info.name);
    // The target is short and read whole before, so its checksum leads.
    const uint32_t crc = libdeflate_crc32(0, target.data(), target.size());
    if (!put(localHeader(entry, crc, flags, target.size())) || !put(target.data(), target.size()))
        return false;
    addCentral(entry, crc, flags, target.size());
    return true;
}

bool ZipWriter::beginFile(const ZipEntryInfo& info, ZipMethod method, uint64_t size) {
    m_open = Open{info, method, size, m_offset, 0, size >= k32Max};
    const uint64_t compressed = method == ZipMethod::Store ? size : 0;
    return put(localHeader(*m_open, 0, uint16_t(kFlagDescriptor | nameFlags(info.name)), compressed));
}

bool ZipWriter::writeData(const char* data, size_t size) {
    m_open->written += size;
    return put(data, size);
}

bool ZipWriter::writeData(const char* data, size_t size, std::shared_ptr<const void> keep, size_t keptBytes) {
    m_open->written += size;
    if (size >= kDirectSize)
        return put(data, size);
    if (m_error)
        return false;
    m_offset += size;
    m_parts.push_back({data, 0, size});
    m_gathered += size;
    // One holder for each run of data from the same place.
    if (m_keep.empty() || m_keep.back() != keep) {
        m_keep.push_back(std::move(keep));
        m_keptBytes += keptBytes;
    }
    // Flushed before the parts pass what one write takes, and before what
    // is held for them passes a few batches.
    if (m_gathered >= kBufferSize || m_parts.size() >= kMaxParts || m_keptBytes >= kMaxKept)
        return flush();
    return true;
}

bool ZipWriter::endFile(uint32_t crc) {
    const Open entry = std::move(*m_open);
    m_open.reset();
    std::string& descriptor = m_header;
    descriptor.clear();
    le32(descriptor, 0x08074b50);
    le32(descriptor, crc);
    if (entry.zip64) {
        le64(descriptor, entry.written);
        le64(descriptor, entry.size);
    } else {
        le32(descriptor, uint32_t(entry.written));
        le32(descriptor, uint32_t(entry.size));
    }
    if (!put(descriptor))
        return false;
    addCentral(entry, crc, uint16_t(kFlagDescriptor | nameFlags(entry.info.name)), entry.written);
    return true;
}

bool ZipWriter::restartFile(ZipMethod method) {
    Open entry = *m_open;
    if (!flush())
        return false;
    const off_t at = off_t(m_start + entry.offset);
    if (::ftruncate(m_fd, at) != 0 || ::lseek(m_fd, at, SEEK_SET) != at) {
        m_error = errno;
        return false;
    }
    m_offset = entry.offset;
    return beginFile(entry.info, method, entry.size);
}

bool ZipWriter::finish() {
    const uint64_t centralOffset = m_offset;
    if (!put(m_central))
        return false;
    const uint64_t centralSize = m_central.size();
    const uint64_t end = m_offset;
    std::string tail;
    if (centralOffset > k32Max || m_entries > 0xffff || centralSize > k32Max) {
        le32(tail, 0x06064b50); // zip64 end of central directory
        le64(tail, 44);
        le16(tail, 45);
        le16(tail, 45);
        le32(tail, 0);
        le32(tail, 0);
        le64(tail, m_entries);
        le64(tail, m_entries);
        le64(tail, centralSize);
        le64(tail, centralOffset);
        le32(tail, 0x07064b50); // its locator
        le32(tail, 0);
        le64(tail, end);
        le32(tail, 1);
    }
    le32(tail, 0x06054b50);
    le16(tail, 0);
    le16(tail, 0);
    le16(tail, uint16_t(std::min<uint64_t>(m_entries, 0xffff)));
    le16(tail, uint16_t(std::min<uint64_t>(m_entries, 0xffff)));
    le32(tail, uint32_t(std::min(centralSize, k32Max)));
    le32(tail, uint32_t(std::min(centralOffset, k32Max)));
    le16(tail, 0);
    const bool written = put(tail) && flush();
    // Nothing is handed to the disk once the archive is complete: what is
    // left is the commit's sync, and the descriptor is the caller's again.
    const int late = m_writeback ? m_writeback->stop() : 0;
    m_writeback.reset();
    if (written && late) {
        m_error = late;
        return false;
    }
    return written;
}

bool ZipWriter::put(const char* data, size_t size) {
    if (m_error)
        return false;
    // Small pieces (headers, descriptors, small entries) gather in the
    // buffer; large data goes out from where it is, with what is gathered
    // before it in the same call.
    if (size >= kDirectSize) {
        m_offset += size;
        return writeOut(data, size);
    }
    if ((m_buffer.size() + size > kBufferSize || m_parts.size() >= kMaxParts) && !flush())
        return false;
    m_offset += size;
    // The buffer never grows past its first reservation, so the parts that
    // name it stay valid; a run that follows a run of it joins that run.
    if (!m_parts.empty() && !m_parts.back().data && m_parts.back().at + m_parts.back().size == m_buffer.size())
        m_parts.back().size += size;
    else
        m_parts.push_back({nullptr, m_buffer.size(), size});
    m_buffer.insert(m_buffer.end(), data, data + size);
    m_gathered += size;
    return true;
}

bool ZipWriter::flush() { return writeOut(nullptr, 0); }

bool ZipWriter::writeOut(const char* data, size_t size) {
    if (m_error)
        return false;
    std::vector<iovec> parts;
    parts.reserve(m_parts.size() + 1);
    for (const Part& part : m_parts)
        parts.push_back({const_cast<char*>(part.data ? part.data : m_buffer.data() + part.at), part.size});
    if (size)
        parts.push_back({const_cast<char*>(data), size});
    if (!parts.empty() && !fw::writeFully(m_fd, parts.data(), int(parts.size()))) {
        m_error = errno;
        return false;
    }
    m_buffer.clear();
    m_parts.clear();
    m_keep.clear();
    m_keptBytes = 0;
    m_gathered = 0;
    startWriteback();
    return true;
}

void ZipWriter::startWriteback() {
    // The archive is synced when it is committed. Handing what is written
    // to the disk as it grows lets the disk work while the entries are
    // still compressed, so that sync waits only for the last few bytes. Not
    // waited for, and nothing where fd is not a file (a pipe refuses it).
    const uint64_t end = m_start + m_offset;
    if (end < m_writtenBack)
        m_writtenBack = end; // an entry started again: its new bytes go too
    if (end - m_writtenBack < kWritebackStep)
        return;
    if (!m_writeback) {
        struct stat st {};
        m_writeback = std::make_unique<Writeback>(m_fd);
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || !m_writeback->start())
            m_writeback.reset();
    }
    if (m_writeback)
        m_writeback->hand(m_writtenBack, end);
    else
        ::sync_file_range(m_fd, off_t(m_writtenBack), off_t(end - m_writtenBack), SYNC_FILE_RANGE_WRITE);
    m_writtenBack = end;
}

} // namespace commands
