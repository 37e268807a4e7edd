// SPDX-License-Identifier: MIT
#include "secure/xtea.h"

#include "secure/cipher_key.h"

namespace korvane {

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

std::uint32_t GetLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The key's words on the stack for the length of one block; wiped as every
// other copy of key material is.
struct KeyWords {
    std::uint32_t k[4];
    explicit KeyWords(const std::uint8_t* key) {
        for (std::size_t i = 0; i < 4; ++i) k[i] = GetLe32(key + 4 * i);
    }
    KeyWords(const KeyWords&) = delete;
    KeyWords& operator=(const KeyWords&) = delete;
    ~KeyWords() { Wipe(k, sizeof k); }
};

std::uint32_t Mix(std::uint32_t v) { return ((v << 4) ^ (v >> 5)) + v; }

}  // namespace

void XteaEncipher(std::uint32_t cycles, std::uint8_t block[8], const std::uint8_t key[16]) {
    const KeyWords kw(key);
    std::uint32_t y = GetLe32(block), z = GetLe32(block + 4), sum = 0;
    for (std::uint32_t i = 0; i < cycles; ++i) {
        y += Mix(z) ^ (sum + kw.k[sum & 3]);
        sum += kDelta;
        z += Mix(y) ^ (sum + kw.k[(sum >> 11) & 3]);
    }
    PutLe32(block, y);
    PutLe32(block + 4, z);
}

void XteaDecipher(std::uint32_t cycles, std::uint8_t block[8], const std::uint8_t key[16]) {
    const KeyWords kw(key);
    std::uint32_t y = GetLe32(block), z = GetLe32(block + 4), sum = kDelta * cycles;
    for (std::uint32_t i = 0; i < cycles; ++i) {
        z -= Mix(y) ^ (sum + kw.k[(sum >> 11) & 3]);
        sum -= kDelta;
        y -= Mix(z) ^ (sum + kw.k[sum & 3]);
    }
    PutLe32(block, y);
    PutLe32(block + 4, z);
}

}  // namespace korvane
