// SPDX-License-Identifier: MIT
// Main-channel connects to many printers at once, taken on in steps from
// one poll loop (PL_ConnectStart and PL_ConnectPoll) until each has ended
// or the caller's deadline has come.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "korvane.h"

namespace korvane::testing {

struct LoopConnect {
    std::array<std::uint8_t, 4> address{};
    PrinterSession* session = nullptr;
    // PL_IN_PROGRESS while connecting (and when the deadline cut it short),
    // then the result of the last step; the session stays until P_Close.
    std::int32_t result = PL_IN_PROGRESS;
    std::int32_t error = 0;
    PrinterInfo info{};
};

// Starts every connect and polls them until none is in progress or
// `deadline` has passed; poll waits to the deadline to the microsecond
// (ppoll), so that the loop ends on it. Returns when it ended.
std::chrono::steady_clock::time_point ConnectInOneLoop(std::vector<LoopConnect>& printers,
                                                       std::chrono::steady_clock::time_point deadline);

// Closes every session that is open or connecting.
void CloseAll(std::vector<LoopConnect>& printers);

}  // namespace korvane::testing
