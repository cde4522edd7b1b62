/*
 * Reads the entry names, and on request the Unix modes, straight from a zip archive's own records.
 * The end record is searched for from the back of the file, with its Zip64 counterpart consulted
 * when a field is saturated, and it gives the place of the central directory. That directory is
 * loaded whole and parsed into Located records, which are sorted by local header offset and
 * stripped of repeated offsets. Each remaining entry is then checked against its local header
 * before its name is returned. A failed check ends the call with a reason in `problem` and no
 * names.
 */
#include "ZipNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include <QString>

#include "framework/SafeFiles.h"

namespace commands {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
// These three sizes cover only the fixed part of each record; names, extra fields and comments of
// variable length follow it.
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
// Real directories hold well under this; a larger one is refused rather
// than read into memory.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;

// Zip numbers are little-endian, so the loop runs from the highest byte down: bytes 50 4b 05 06
// give 0x06054b50. There is no bounds check; the caller must ensure that `at + bytes` lies within
// `data`.
uint64_t le(const std::string& data, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | uint8_t(data[at + size_t(i)]);
    return v;
}

// A short read counts as failure, so after true `out` holds exactly `size` bytes and fixed offsets
// into it are valid.
bool readAt(int fd, uint64_t offset, size_t size, std::string& out) {
    out.resize(size);
    return fw::readFully(fd, out.data(), size, off_t(offset)) == ssize_t(size);
}

struct Located {
    uint64_t offset; // of the local header, as the directory states it
    size_t order;    // place in the central directory
    std::string name;
    uint32_t unixMode = 0; // from the external attributes, when made on Unix
};

} // namespace

std::optional<std::vector<std::string>> storedEntryNames(const std::string& archivePath, std::string& problem,
                                                         std::vector<uint32_t>* unixModes) {
    const fw::CheckedOpen file = fw::openRegularFile(QString::fromLocal8Bit(archivePath.c_str()));
    if (file.error) {
        problem = file.error->message.toStdString();
        return std::nullopt;
    }
    const int fd = file.fd.get();
    const uint64_t size = uint64_t(file.size);
    auto damaged = [&](const char* why) {
        problem = std::string("damaged archive: ") + why;
        return std::nullopt;
    };
    // Also keeps `tailSize - kEndOfDirectorySize` below from wrapping around.
    if (size < kEndOfDirectorySize)
        return damaged("no end of the central directory");

    // The end record lies within the last 64 KiB (its comment) plus its own size.
    const uint64_t tailSize = std::min<uint64_t>(size, 0xffff + kEndOfDirectorySize);
    std::string tail;
    if (!readAt(fd, size - tailSize, size_t(tailSize), tail))
        return damaged("unreadable");
    size_t end = std::string::npos;
    // Searches backwards so that the match nearest the end of the file wins. With a tail of 100
    // bytes the first position tested is 78, the last where 22 bytes still fit; position 0 is
    // tested too.
    for (size_t at = size_t(tailSize - kEndOfDirectorySize) + 1; at-- > 0;) {
        // The signature bytes can also occur by chance inside a comment, so a match counts only if
        // the comment length it states fits in the tail.
        if (le(tail, at, 4) == kEndOfDirectory && at + kEndOfDirectorySize + le(tail, at + 20, 2) <= tailSize) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        return damaged("no end of the central directory");
    const uint64_t endOffset = size - tailSize + end;
    uint64_t directorySize = le(tail, end + 12, 4);
    uint64_t directoryOffset = le(tail, end + 16, 4);
    uint64_t directoryEnd = endOffset;
    // A saturated field only hints at Zip64. An archive with exactly 65535 entries and no locator
    // keeps the values already read.
    if (le(tail, end + 10, 2) == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
        std::string locator;
        if (endOffset >= 20 && readAt(fd, endOffset - 20, 20, locator) && le(locator, 0, 4) == kZip64Locator) {
            const uint64_t recordOffset = le(locator, 8, 8);
            std::string record;
            if (recordOffset > size || !readAt(fd, recordOffset, 56, record) || le(record, 0, 4) != kZip64EndOfDirectory)
                return damaged("a broken Zip64 end record");
            directorySize = le(record, 40, 8);
            directoryOffset = le(record, 48, 8);
            // The Zip64 record sits between the directory and the end record, so the directory
            // ends where that record begins.
            directoryEnd = recordOffset;
        }
    }
    // The first test keeps the subtraction below from wrapping; the second bounds the memory
    // taken.
    if (directorySize > directoryEnd || directorySize > kMaxDirectoryBytes)
        return damaged("a central directory larger than the archive allows");
    // Data put before the archive (a self-extractor) moves every offset by
    // the same amount; the directory ends where the end record begins.
    const uint64_t directoryStart = directoryEnd - directorySize;
    if (directoryStart < directoryOffset)
        return damaged("a central directory that starts before the archive");
    // With 100 bytes put in front, a directory stated at 500 really starts at 600, so 100 is added
    // to each local header offset.
    const uint64_t shift = directoryStart - directoryOffset;

    std::string directory;
    if (!readAt(fd, directoryStart, size_t(directorySize), directory))
        return damaged("an unreadable central directory");
    std::vector<Located> entries;
    for (size_t at = 0; at + kCentralHeaderSize <= directory.size() && le(directory, at, 4) == kCentralHeader;) {
        const size_t nameLength = le(directory, at + 28, 2);
        const size_t extraLength = le(directory, at + 30, 2);
        const size_t commentLength = le(directory, at + 32, 2);
        const size_t next = at + kCentralHeaderSize + nameLength + extraLength + commentLength;
        // Checked before the name and extra field are used, as both lie before `next`.
        if (next > directory.size())
            return damaged("a central directory entry runs past its end");
        uint64_t offset = le(directory, at + 42, 4);
        if (offset == 0xffffffff) {
            // The Zip64 field holds, in order, only the values whose 32-bit
            // fields are all ones.
            size_t skip = (le(directory, at + 24, 4) == 0xffffffff ? 8 : 0) +
                          (le(directory, at + 20, 4) == 0xffffffff ? 8 : 0);
            bool found = false;
            for (size_t x = at + kCentralHeaderSize + nameLength, xEnd = x + extraLength; x + 4 <= xEnd;) {
                const size_t fieldSize = le(directory, x + 2, 2);
                if (x + 4 + fieldSize > xEnd)
                    break;
                // If both sizes are saturated, `skip` is 16 and the field needs at least 24 bytes
                // to hold the offset.
                if (le(directory, x, 2) == 0x0001 && skip + 8 <= fieldSize) {
                    offset = le(directory, x + 4 + skip, 8);
                    found = true;
                    break;
                }
                x += 4 + fieldSize;
            }
            if (!found)
                return damaged("a Zip64 entry without its offset");
        }
        // The high byte of the "made by" field names the system, 3 being Unix. The mode is the
        // upper half of the external attributes: 0x81a40000 gives 0x81a4, a regular file with
        // permissions 0644.
        const bool madeOnUnix = (le(directory, at + 4, 2) >> 8) == 3;
        entries.push_back({offset, entries.size(), directory.substr(at + kCentralHeaderSize, nameLength),
                           madeOnUnix ? uint32_t(le(directory, at + 38, 4) >> 16) : 0u});
        at = next;
    }
    // The sort must be stable: entries with equal offsets stay in directory order, so the erase
    // below keeps the first of them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Located& a, const Located& b) { return a.offset < b.offset; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Located& a, const Located& b) { return a.offset == b.offset; }),
                  entries.end());

    std::vector<std::string> names;
    names.reserve(entries.size());
    std::string header;
    for (const auto& entry : entries) {
        const uint64_t at = entry.offset + shift;
        if (at > size || !readAt(fd, at, kLocalHeaderSize, header) || le(header, 0, 4) != kLocalHeader)
            return damaged("an entry without its local header");
        std::string name;
        if (!readAt(fd, at + kLocalHeaderSize, size_t(le(header, 26, 2)), name))
            return damaged("an entry name past the end");
        // What is listed must be what is extracted.
        if (name != entry.name)
            return damaged("an entry named differently in the directory and in its header");
        names.push_back(std::move(name));
        // Appended in step with `names` and not cleared first. A later entry can still fail, so
        // the modes are meaningful only when names are returned.
        if (unixModes)
            unixModes->push_back(entry.unixMode);
    }
    return names;
}

} // namespace commands
