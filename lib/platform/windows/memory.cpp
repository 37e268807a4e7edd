// SPDX-License-Identifier: MIT
// Zero-filled blocks from the Windows global heap. They know their own size.
// A fixed block grows with GMEM_MOVEABLE, so the heap may move it when it
// does not fit where it lies; a growth that fails leaves the old block valid.
#include "platform/backend_namespace.h"
#include "platform/windows/win32.h"

namespace korvane::KORVANE_PLATFORM_NS {

void* Allocate(std::size_t size) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }

void* Reallocate(void* block, std::size_t size) {
    if (block == nullptr) return Allocate(size);
    // A fixed block grows in place only if the memory after it is free;
    // GMEM_MOVEABLE lets the heap move it (it stays a fixed block), so that
    // growing fails only when memory is short.
    return GlobalReAlloc(block, size, GMEM_MOVEABLE | GMEM_ZEROINIT);
}

std::size_t BlockSize(const void* block) { return block == nullptr ? 0 : GlobalSize(const_cast<void*>(block)); }

void Release(void* block) {
    if (block != nullptr) GlobalFree(block);
}

}  // namespace korvane::KORVANE_PLATFORM_NS
