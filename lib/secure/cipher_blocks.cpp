// SPDX-License-Identifier: MIT
#include "secure/cipher_blocks.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "secure/checksum.h"
#include "secure/xtea.h"

namespace korvane {

std::int32_t EncipherBlocks(const CipherKey& key, std::int32_t length, const std::uint8_t* source,
                            std::uint8_t* checksum, std::uint8_t* destination) {
    if (key.valid == 0 || length < 0) return -1;
    if (checksum != nullptr) PutBe32(checksum, ComputeChecksum(source, static_cast<std::uint32_t>(length)));
    if (length > 0) std::memmove(destination, source, static_cast<std::size_t>(length));
    const std::int32_t padded = (length + kCipherGroup - 1) / kCipherGroup * kCipherGroup;
    std::memset(destination + length, 0, static_cast<std::size_t>(padded - length));
    for (std::int32_t at = 0; at < padded; at += kCipherGroup) {
        XteaEncipher(kBlockCycles, destination + at, key.key);
        XteaEncipher(kBlockCycles, destination + at + 8, key.key);
    }
    return padded;
}

std::int32_t DecipherBlocks(const CipherKey& key, std::int32_t checksumLength, std::int32_t length,
                            const std::uint8_t* source, const std::uint8_t* expectedChecksum,
                            std::uint8_t* destination) {
    if (key.valid == 0 || length < 0 || checksumLength < 0) return -1;
    if (length > 0) std::memmove(destination, source, static_cast<std::size_t>(length));
    const std::int32_t whole = length / kCipherGroup * kCipherGroup;
    for (std::int32_t at = 0; at < whole; at += kCipherGroup) {
        XteaDecipher(kBlockCycles, destination + at, key.key);
        XteaDecipher(kBlockCycles, destination + at + 8, key.key);
    }
    if (expectedChecksum == nullptr) return 0;
    // A checksum over bytes that were not deciphered cannot vouch for them.
    if (checksumLength > length) return kChecksumMismatch;
    const std::uint32_t actual = ComputeChecksum(destination, static_cast<std::uint32_t>(checksumLength));
    return actual == GetBe32(expectedChecksum) ? 0 : kChecksumMismatch;
}

}  // namespace korvane
