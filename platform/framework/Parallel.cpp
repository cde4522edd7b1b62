/*
 * Shares indices among the caller and its worker threads through one atomic counter, so a slow
 * item holds up only the thread that took it.
 */
#include "framework/Parallel.h"

#include "framework/Processors.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace fw {

void forEachParallel(size_t count, const std::function<void(size_t)>& work, Waits waits) {
    const size_t perProcessor = waits == Waits::Files ? 2 : 1;
    // With 4 processors, 100 file items get 8 threads, and 3 items get 3.
    const size_t threads = std::min<size_t>(count, perProcessor * size_t(availableProcessors()));
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(run);
        } catch (const std::system_error&) {
            break; // fewer threads share the work
        }
    }
    // The caller works too, so every index is taken even if no worker could be started.
    run();
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace fw
