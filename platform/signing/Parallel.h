#pragma once
// Independent pieces of one signing or verification (the nested code of a
// bundle) done on worker threads.
#include <cstddef>
#include <functional>

namespace signing {

// Calls work(i) for every i in [0, count) on up to as many threads as the
// hardware runs at once (the caller's among them) and returns when every
// call has returned. Which thread takes which i is not fixed; work must
// touch only what is its own or is safe to share.
void forEachParallel(size_t count, const std::function<void(size_t)>& work);

} // namespace signing
