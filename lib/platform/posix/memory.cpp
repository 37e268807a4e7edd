// SPDX-License-Identifier: MIT
// Zero-filled blocks that know their size, as the Windows global heap's do.
// Each block carries its size in a header in front of the caller's bytes.
#include <cstdlib>
#include <cstring>

#include "platform/posix/namespace.h"

namespace korvane::KORVANE_PLATFORM_NS {

namespace {
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                : sizeof(std::size_t);

unsigned char* Base(const void* block) { return static_cast<unsigned char*>(const_cast<void*>(block)) - kHeader; }

void* WithSize(unsigned char* base, std::size_t size) {
    if (base == nullptr) return nullptr;
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}
}  // namespace

void* Allocate(std::size_t size) {
    if (size > SIZE_MAX - kHeader) return nullptr;
    return WithSize(static_cast<unsigned char*>(std::calloc(1, size + kHeader)), size);
}

void* Reallocate(void* block, std::size_t size) {
    if (block == nullptr) return Allocate(size);
    if (size > SIZE_MAX - kHeader) return nullptr;
    const std::size_t old = BlockSize(block);
    auto* base = static_cast<unsigned char*>(std::realloc(Base(block), size + kHeader));
    if (base == nullptr) return nullptr;
    if (size > old) std::memset(base + kHeader + old, 0, size - old);
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}

std::size_t BlockSize(const void* block) {
    if (block == nullptr) return 0;
    std::size_t size;
    std::memcpy(&size, Base(block), sizeof size);
    return size;
}

void Release(void* block) {
    if (block != nullptr) std::free(Base(block));
}

}  // namespace korvane::KORVANE_PLATFORM_NS
