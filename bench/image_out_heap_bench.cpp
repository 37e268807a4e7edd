// SPDX-License-Identifier: MIT
// The heap that one P_ImageOut of n bytes holds at its peak: the transfer
// goes out from the caller's memory, so the peak must not grow with n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_peer.h"
#include "bench/heap_tracking.h"

namespace korvane::bench {
namespace {

void BM_ImageOut_PeakHeap(benchmark::State& state) {
    Peer& peer = SilentPeer();
    PrinterSession* session = peer.Session();
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> plane(n, 0x5A);
    std::int32_t error = 0;
    std::int32_t sequence = 0;
    std::size_t peak = 0, held = 0;
    for (auto _ : state) {
        ++sequence;
        StartHeapTracking();
        const std::int32_t rc = P_ImageOut(session, &error, &sequence, plane.data(), static_cast<std::int32_t>(n), 1,
                                           0);
        const HeapFigures figures = StopHeapTracking();
        if (rc != RC_OK) {
            state.SkipWithError("P_ImageOut failed");
            break;
        }
        peak = std::max(peak, figures.peak);
        held = std::max(held, figures.held);
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_plane_byte"] = static_cast<double>(peak) / static_cast<double>(n);
    state.counters["held_after_bytes"] = static_cast<double>(held);
}

BENCHMARK(BM_ImageOut_PeakHeap)
    ->RangeMultiplier(16)
    ->Range(4 << 10, 16 << 20)
    ->Iterations(16)
    ->Repetitions(1)
    ->UseRealTime();

}  // namespace
}  // namespace korvane::bench
