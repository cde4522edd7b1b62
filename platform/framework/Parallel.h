#pragma once
// Independent pieces of one piece of work (the nested code of a bundle, the
// files of a copy) done on worker threads.
#include <cstddef>
#include <functional>

namespace fw {

// What the work waits for: only the processor (hashing what is in memory),
// or the file system too (reading, writing and replacing files), where a
// thread waits for a folder's lock or for the disk to take dirty data, and
// a second thread per processor keeps it busy meanwhile.
enum class Waits { Processor, Files };

// Calls work(i) for every i in [0, count) on up to as many threads as the
// processors this process may use (twice as many for work that waits for
// files; the caller's thread among them) and returns when every call has
// returned. Which thread takes which i is not fixed; work must touch only
// what is its own or is safe to share.
void forEachParallel(size_t count, const std::function<void(size_t)>& work, Waits waits = Waits::Processor);

} // namespace fw
