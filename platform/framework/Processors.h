#pragma once
// How many processors this process may run on: the ones its affinity allows
// (a container's or taskset's share), not every processor of the machine,
// so that pools sized by it don't crowd more threads onto fewer cores.

namespace fw {

int availableProcessors();

} // namespace fw
