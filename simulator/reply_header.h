// SPDX-License-Identifier: MIT
// The header of every answer the simulated printer sends: class, code, the
// length field for a message of `size` bytes, the status word and the
// sequence number of what it answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byte_order.h"

namespace korvane::sim {

inline void WriteReplyHeader(std::uint8_t* m, std::uint8_t cls, std::uint16_t code, std::size_t size,
                             std::uint32_t status, std::uint32_t sequence) {
    m[0] = cls;
    PutBe16(m + 1, code);
    m[3] = 0;
    PutBe32(m + 4, static_cast<std::uint32_t>((size - 8) / 4));
    PutBe32(m + 8, status);
    PutBe32(m + 12, sequence);
}

}  // namespace korvane::sim
