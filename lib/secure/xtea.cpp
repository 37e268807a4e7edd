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

// The block's halves on the stack for the length of one block: after
// deciphering they hold the plaintext (a session key, say), so they are
// wiped as the key's words are. They are read and written here, byte by
// byte, so that no helper's frame keeps a copy of either half.
struct BlockHalves {
    std::uint32_t y, z;
    explicit BlockHalves(const std::uint8_t* block) : y(GetLe32(block)), z(GetLe32(block + 4)) {}
    BlockHalves(const BlockHalves&) = delete;
    BlockHalves& operator=(const BlockHalves&) = delete;
    ~BlockHalves() {
        Wipe(&y, sizeof y);
        Wipe(&z, sizeof z);
    }
    void Store(std::uint8_t* block) const {
        for (std::size_t i = 0; i < 4; ++i) {
            block[i] = static_cast<std::uint8_t>(y >> (8 * i));
            block[4 + i] = static_cast<std::uint8_t>(z >> (8 * i));
        }
    }
};

// The round function on a half, as an expression rather than a call, so
// that an unoptimised build leaves no frame holding the half.
#define KORVANE_XTEA_MIX(v) ((((v) << 4) ^ ((v) >> 5)) + (v))

}  // namespace

void XteaEncipher(std::uint32_t cycles, std::uint8_t block[8], const std::uint8_t key[16]) {
    const KeyWords kw(key);
    BlockHalves h(block);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < cycles; ++i) {
        h.y += KORVANE_XTEA_MIX(h.z) ^ (sum + kw.k[sum & 3]);
        sum += kDelta;
        h.z += KORVANE_XTEA_MIX(h.y) ^ (sum + kw.k[(sum >> 11) & 3]);
    }
    h.Store(block);
}

void XteaDecipher(std::uint32_t cycles, std::uint8_t block[8], const std::uint8_t key[16]) {
    const KeyWords kw(key);
    BlockHalves h(block);
    std::uint32_t sum = kDelta * cycles;
    for (std::uint32_t i = 0; i < cycles; ++i) {
        h.z -= KORVANE_XTEA_MIX(h.y) ^ (sum + kw.k[(sum >> 11) & 3]);
        sum -= kDelta;
        h.y -= KORVANE_XTEA_MIX(h.z) ^ (sum + kw.k[sum & 3]);
    }
    h.Store(block);
}

#undef KORVANE_XTEA_MIX

}  // namespace korvane
