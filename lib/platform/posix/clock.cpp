// SPDX-License-Identifier: MIT
#include <cerrno>
#include <ctime>

#include "platform/posix/namespace.h"

namespace korvane::KORVANE_PLATFORM_NS {

std::uint64_t MicrosecondCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepMs(std::uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool CurrentLocalTime(LocalTime* out) {
    // The reentrant conversion: the library serves several threads at once.
    const time_t now = time(nullptr);
    tm parts{};
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &parts) == nullptr) return false;
    *out = LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return true;
}

}  // namespace korvane::KORVANE_PLATFORM_NS
