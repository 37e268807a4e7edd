// SPDX-License-Identifier: MIT
// The 32-bit checksum that protects enciphered data: a Fletcher-style pair
// of sums over single bytes, both folded to 16 bits after every run of 360
// bytes and after the last, shorter run. sum2 forms the upper half of the
// result, sum1 the lower.
#pragma once

#include <cstdint>

namespace korvane {

std::uint32_t ComputeChecksum(const std::uint8_t* data, std::uint32_t length);

}  // namespace korvane
