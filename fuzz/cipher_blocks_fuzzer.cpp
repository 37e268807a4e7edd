// SPDX-License-Identifier: MIT
// The block operations with any key, any lengths and any data: enciphering
// pads to whole groups and deciphers back to the plaintext with its
// checksum; deciphering any bytes with any checksum length stays within
// what it was given.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "secure/checksum.h"
#include "secure/cipher_blocks.h"

using namespace korvane;
using namespace korvane::fuzz;

namespace {

// Exactly `size` bytes on the heap (a one-byte block for none), filled from
// the fuzzer's bytes and then with a pattern.
std::unique_ptr<std::uint8_t[]> Block(std::int32_t size, const Bytes& fill) {
    const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 1;
    auto block = std::make_unique<std::uint8_t[]>(n);
    for (std::size_t i = 0; i < n; ++i) block[i] = i < fill.size() ? fill[i] : static_cast<std::uint8_t>(i * 7);
    return block;
}

std::int32_t Padded(std::int32_t length) { return (length + kCipherGroup - 1) / kCipherGroup * kCipherGroup; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    CipherKey key;
    key.valid = input.Byte() == 0 ? 0 : 1;
    const Bytes keyBytes = input.Take(kKeySize);
    std::copy(keyBytes.begin(), keyBytes.end(), key.key);
    // Lengths up to 4 KiB either side of 0.
    const std::int32_t length = static_cast<std::int16_t>(input.Be16()) % 4096;
    const std::int32_t checksumLength = static_cast<std::int16_t>(input.Be16()) % 4096;
    const bool withChecksum = (input.Byte() & 1) != 0;
    const Bytes plain = input.Take(length > 0 ? static_cast<std::size_t>(length) : 0);

    // Enciphering, then deciphering what came out.
    {
        auto source = Block(length, plain);
        auto destination = Block(length > 0 ? Padded(length) : 0, {});
        std::uint8_t checksum[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const std::int32_t rc = EncipherBlocks(key, length, source.get(), withChecksum ? checksum : nullptr,
                                               destination.get());
        if (key.valid == 0 || length < 0) {
            FUZZ_CHECK(rc == -1);
        } else {
            FUZZ_CHECK(rc == Padded(length));
            if (withChecksum) {
                const std::uint32_t sum = ComputeChecksum(source.get(), static_cast<std::uint32_t>(length));
                FUZZ_CHECK(checksum[0] == (sum >> 24) && checksum[3] == (sum & 0xFF));
            }
            auto back = Block(rc, {});
            FUZZ_CHECK(DecipherBlocks(key, withChecksum ? length : 0, rc, destination.get(),
                                      withChecksum ? checksum : nullptr, back.get()) == 0);
            FUZZ_CHECK(length == 0 || std::memcmp(back.get(), source.get(), static_cast<std::size_t>(length)) == 0);
            for (std::int32_t i = length; i < rc; ++i) FUZZ_CHECK(back[static_cast<std::size_t>(i)] == 0);
        }
    }

    // Deciphering any bytes under any checksum length.
    {
        auto source = Block(length, plain);
        auto destination = Block(length, {});
        const Bytes expected = input.Take(4);
        std::uint8_t checksum[4] = {};
        std::copy(expected.begin(), expected.end(), checksum);
        const std::int32_t rc = DecipherBlocks(key, checksumLength, length, source.get(),
                                               withChecksum ? checksum : nullptr, destination.get());
        if (key.valid == 0 || length < 0 || checksumLength < 0) {
            FUZZ_CHECK(rc == -1);
        } else {
            FUZZ_CHECK(rc == 0 || (withChecksum && rc == kChecksumMismatch));
            // A checksum cannot cover more than it was given.
            if (withChecksum && checksumLength > length) FUZZ_CHECK(rc == kChecksumMismatch);
        }
    }
    return 0;
}
