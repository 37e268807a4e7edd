// SPDX-License-Identifier: MIT
// The key record of the block-wise cipher operations, wiped before the
// memory that held it goes back.
#pragma once

#include <cstdint>

#include "platform/owned.h"

namespace korvane {

inline constexpr int kKeySize = 16;

// An XTEA key: four 32-bit words k0..k3, each read little-endian from bytes
// 4i..4i+3. A record whose `valid` byte is 0 holds no key, and the block-wise
// operations refuse it. The key is wiped when the record goes out of scope.
struct CipherKey {
    std::uint8_t valid = 0;
    std::uint8_t key[kKeySize] = {};

    CipherKey() = default;
    CipherKey(const CipherKey&) = delete;
    CipherKey& operator=(const CipherKey&) = delete;
    ~CipherKey() { Wipe(key, sizeof key); }
};

}  // namespace korvane
