// SPDX-License-Identifier: MIT
// Heap bytes held by one thread over a stretch of its work, and their peak:
// the benchmark program replaces malloc and its kin to count them.
#pragma once

#include <cstddef>

namespace korvane::bench {

struct HeapFigures {
    std::size_t peak = 0;  // most bytes held at once since the start
    std::size_t held = 0;  // bytes still held at the stop
};

// Counts, from now on, what the calling thread allocates and frees.
void StartHeapTracking();
HeapFigures StopHeapTracking();

}  // namespace korvane::bench
