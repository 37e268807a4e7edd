// The key record of the block-wise cipher operations, and the wiping of key
// material before the memory that held it goes back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

inline constexpr int kKeySize = 16;

// Overwrites `size` bytes with zeros through a volatile pointer, so that the
// compiler cannot drop the stores as dead.
inline void Wipe(void* data, std::size_t size) {
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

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
