// SPDX-License-Identifier: MIT
#include "secure/checksum.h"

namespace korvane {

namespace {

// The run length is part of the checksum's definition, not an optimisation:
// the folds after each run change the result.
constexpr std::uint32_t kRunLength = 360;

std::uint32_t Fold(std::uint32_t sum) { return (sum & 0xFFFFu) + (sum >> 16); }

}  // namespace

std::uint32_t ComputeChecksum(const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t sum1 = 0xFFFFu, sum2 = 0xFFFFu;
    while (length > 0) {
        const std::uint32_t run = length < kRunLength ? length : kRunLength;
        for (std::uint32_t i = 0; i < run; ++i) {
            sum1 += data[i];
            sum2 += sum1;
        }
        data += run;
        length -= run;
        sum1 = Fold(sum1);
        sum2 = Fold(sum2);
    }
    return (Fold(sum2) << 16) | Fold(sum1);
}

}  // namespace korvane
