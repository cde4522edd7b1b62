#pragma once
// A zip archive whose entries are compressed on every core while they are
// written in the order they were added. Each entry is one deflate stream (or
// stored, when deflate doesn't make it smaller). A file up to a few MiB is
// read and compressed whole by one worker; a larger one is cut into pieces,
// each compressed by any worker with the previous piece's last 32 KiB as its
// dictionary and ended on a byte boundary, so the pieces join into the one
// stream of the entry. What waits to be written is bounded in bytes and in
// entries, so memory stays bounded whatever the tree's size.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZipWriter.h"

namespace commands {

class ParallelZip {
public:
    // Writes through fd, which outputName names in a failure to write;
    // threads 0 means the processors this process may run on.
    ParallelZip(int fd, std::string outputName, unsigned threads = 0);
    ~ParallelZip(); // stops the workers; an unfinished archive is the caller's to discard
    ParallelZip(const ParallelZip&) = delete;
    ParallelZip& operator=(const ParallelZip&) = delete;

    // Each returns false once something failed (see problem()); nothing is
    // written after the first failure.
    bool addFolder(const ZipEntryInfo& info);
    bool addLink(const ZipEntryInfo& info, std::string target);
    // A regular file, read when a worker takes it: at most size bytes, and a
    // file that ends before them is refused. With companionInfo, the entry
    // that `companion` makes from the open file follows it.
    bool addFile(const ZipEntryInfo& info, const std::string& path, uint64_t size,
                 const ZipEntryInfo* companionInfo = nullptr);
    // Data already in memory (metadata entries).
    bool addData(const ZipEntryInfo& info, std::string data);
    // Writes what is pending and the central directory.
    bool finish();

    const std::string& problem() const;

    // Makes, from a file (path) that a worker has open (fd), the data of the entry that
    // follows the file's (its metadata; no entry when data is left empty).
    // Called on the workers, several at once. Data that would pass limit
    // bytes is not gathered: it sets tooLarge, and is made again without a
    // limit when the entry is written, one file at a time. False with
    // problem when it fails.
    std::function<bool(const std::string& path, int fd, size_t limit, std::string& data, bool& tooLarge, std::string& problem)> companion;

    // Told the source bytes of each file entry once it is written, in the
    // order of the archive; the place for a step's progress.
    std::function<void(uint64_t bytes)> written;

    struct State; // the workers and the queue of entries, inside ParallelZip.cpp

private:
    std::unique_ptr<State> m_state;
};

} // namespace commands
