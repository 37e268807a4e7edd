// SPDX-License-Identifier: MIT
// What the tests of the security lock, the vendor identification and the
// log data look at: the secured requests as the printer received them, and
// outputs that show whether a call wrote them.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/byte_order.h"
#include "tests/support/printer_fixture.h"

namespace korvane::testing {

// What the simulator received on one channel, oldest first.
inline std::vector<sim::Bytes> ReceivedOn(const sim::Simulator& sim, int channel) {
    std::vector<sim::Bytes> out;
    for (const sim::Traffic& t : sim.Journal()) {
        if (t.what == sim::Traffic::What::kReceived && t.channel == channel) out.push_back(t.bytes);
    }
    return out;
}

// A secured request's fixed fields: header, operation, data-block length.
inline void ExpectSecureCommand(const sim::Bytes& m, std::size_t size, std::uint8_t operation) {
    ASSERT_EQ(m.size(), size);
    EXPECT_EQ(m[0], 0xF0);
    EXPECT_EQ(GetBe16(&m[1]), 0x000B);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(GetBe32(&m[4]), (size - 8) / 4);
    EXPECT_EQ(GetBe32(&m[8]), 0u);
    EXPECT_EQ(m[16], operation);
    EXPECT_EQ(m[17] | m[18] | m[19], 0);
    EXPECT_EQ(GetBe32(&m[20]), size == 48 ? 24u : 0u);
}

// An output buffer and length word, prefilled so that a test sees whether
// a call wrote them.
template <std::size_t N>
struct PrefilledOutputs {
    std::array<std::uint8_t, N> bytes;
    int32_t length = -77;
    PrefilledOutputs() { bytes.fill(0xEE); }
    bool Untouched() const {
        return length == -77 && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xEE; });
    }
};

}  // namespace korvane::testing
