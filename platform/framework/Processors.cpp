/*
 * Counts the processors in the calling thread's affinity mask, else takes the standard library's
 * hint.
 */
#include "framework/Processors.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace fw {

int availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    // The hint may be 0 when unknown, hence the floor of 1.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace fw
