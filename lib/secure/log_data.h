// SPDX-License-Identifier: MIT
// The printer's log data: up to 256 bytes, sent in the clear.
#pragma once

#include <cstdint>

#include "korvane.h"

namespace korvane {

inline constexpr std::int32_t kLogDataMax = LOG_DATA_MAX;

// Reads the log over a datagram session. On RC_OK the data is in `log` and
// its length in *length; on every other result both are untouched. Returns
// 1 when the printer answered with a non-zero status word; XRC_BAD_DATA for
// an answer that is not a log answer, a body under 8 bytes, or a declared
// length above 256 or above what the answer carried.
std::int32_t ReadLogData(std::int32_t family, const std::uint8_t* address, std::uint8_t* log, std::int32_t* length);

}  // namespace korvane
