// SPDX-License-Identifier: MIT
// Waits are reckoned in microseconds on the monotonic clock
// (MicrosecondCount) and handed to the system in whole milliseconds, rounded
// up: a millisecond tick would let a wait that is resumed after a dropped
// message end up to a millisecond before its deadline.
#pragma once

#include <cstdint>

namespace korvane::platform {

// The whole milliseconds that cover `us` microseconds (0 for none), so that
// a wait of that many milliseconds never ends before the time is up. At most
// INT32_MAX.
constexpr std::int32_t MsCovering(std::int64_t us) {
    if (us <= 0) return 0;
    const std::int64_t ms = (us + 999) / 1000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(ms);
}

// The deadline `ms` milliseconds (0 or less: none) after `nowUs`.
constexpr std::uint64_t DeadlineAfter(std::uint64_t nowUs, std::int64_t ms) {
    return nowUs + static_cast<std::uint64_t>(ms > 0 ? ms * 1000 : 0);
}

// What is left until `deadlineUs` at `nowUs`, in whole milliseconds rounded
// up; 0 once the deadline is reached.
constexpr std::int32_t MsUntil(std::uint64_t deadlineUs, std::uint64_t nowUs) {
    return nowUs >= deadlineUs ? 0 : MsCovering(static_cast<std::int64_t>(deadlineUs - nowUs));
}

}  // namespace korvane::platform
