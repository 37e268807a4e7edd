// SPDX-License-Identifier: MIT
// XTEA, the 64-bit block cipher with a 128-bit key, run for a cycle count
// that the caller chooses (each cycle updates both halves of the block).
//
// Block and key words are little-endian: the block is y = bytes 0-3 and
// z = bytes 4-7, the key k0..k3 = bytes 0-3 .. 12-15.
#pragma once

#include <cstdint>

namespace korvane {

void XteaEncipher(std::uint32_t cycles, std::uint8_t block[8], const std::uint8_t key[16]);
void XteaDecipher(std::uint32_t cycles, std::uint8_t block[8], const std::uint8_t key[16]);

}  // namespace korvane
