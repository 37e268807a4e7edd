// SPDX-License-Identifier: MIT
// Padding, cipher and checksum joined: the block-wise operations with which
// secured data is enciphered for the printer and deciphered from it.
//
// Data goes in 16-byte groups of two 8-byte XTEA blocks, each enciphered
// independently under the same key with 72 cycles; nothing chains one
// block to the next. Checksums travel most significant byte first.
#pragma once

#include <cstdint>

#include "secure/cipher_key.h"

namespace korvane {

inline constexpr std::uint32_t kBlockCycles = 72;
inline constexpr int kCipherGroup = 16;

// Stores the checksum of the plaintext into `checksum` (4 bytes; null for
// none), copies the plaintext to `destination`, zero-pads it to a multiple
// of 16 and enciphers it there. `source` and `destination` may be the same
// buffer; the destination must have room for the padded length. Returns the
// padded length, or -1, writing nothing, when the key is absent or the
// length is negative.
std::int32_t EncipherBlocks(const CipherKey& key, std::int32_t length, const std::uint8_t* source,
                            std::uint8_t* checksum, std::uint8_t* destination);

inline constexpr std::int32_t kChecksumMismatch = -2;

// Copies `length` bytes to `destination` and deciphers each whole 16-byte
// group there; bytes after the last whole group stay as copied. When an
// expected checksum is given (4 bytes, or null for none), the first
// `checksumLength` deciphered bytes must match it. Returns 0; -1, writing
// nothing, when the key is absent or a length is negative; -2 when the
// checksum differs or would cover more than was deciphered (the deciphered
// bytes stay in the destination).
std::int32_t DecipherBlocks(const CipherKey& key, std::int32_t checksumLength, std::int32_t length,
                            const std::uint8_t* source, const std::uint8_t* expectedChecksum,
                            std::uint8_t* destination);

}  // namespace korvane
