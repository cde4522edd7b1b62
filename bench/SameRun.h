#pragma once
// The figures a benchmark of ours shows beside its peer's from the same
// run: the medians of both sides' runs and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace samerun {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// own<kind>_ms, peer<kind>_ms and x_peer<kind> (own / peer) on the line.
inline void showAgainstPeer(benchmark::State& state, const std::vector<double>& ownMs,
                            const std::vector<double>& peerMs, const std::string& kind = {}) {
    const double own = median(ownMs), peer = median(peerMs);
    state.counters["own" + kind + "_ms"] = own;
    state.counters["peer" + kind + "_ms"] = peer;
    state.counters["x_peer" + kind] = peer > 0 ? own / peer : 0;
}

} // namespace samerun
