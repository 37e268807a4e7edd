// SPDX-License-Identifier: MIT
#include "bench/heap_tracking.h"

#include <malloc.h>

#include <cstdint>

// glibc's own allocator, under the names it keeps for those who replace it.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void __libc_free(void* block);

namespace {

// Blocks allocated before tracking started and freed during it count as
// negative; a signed figure keeps that from wrapping.
thread_local bool tracking = false;
thread_local std::int64_t held = 0;
thread_local std::int64_t peak = 0;

void Took(void* block) {
    if (!tracking || block == nullptr) return;
    held += static_cast<std::int64_t>(malloc_usable_size(block));
    if (held > peak) peak = held;
}

void Gave(void* block) {
    if (!tracking || block == nullptr) return;
    held -= static_cast<std::int64_t>(malloc_usable_size(block));
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    Took(block);
    return block;
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    Took(block);
    return block;
}

extern "C" void* realloc(void* block, std::size_t size) {
    Gave(block);
    void* moved = __libc_realloc(block, size);
    Took(moved != nullptr || size == 0 ? moved : block);
    return moved;
}

extern "C" void free(void* block) {
    Gave(block);
    __libc_free(block);
}

namespace korvane::bench {

void StartHeapTracking() {
    held = 0;
    peak = 0;
    tracking = true;
}

HeapFigures StopHeapTracking() {
    tracking = false;
    return {static_cast<std::size_t>(peak), static_cast<std::size_t>(held > 0 ? held : 0)};
}

}  // namespace korvane::bench
