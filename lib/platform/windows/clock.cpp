// SPDX-License-Identifier: MIT
// The monotonic clock, pauses and the local time of day on Windows.
#include <ctime>

#include "platform/backend_namespace.h"
#include "platform/windows/win32.h"

namespace korvane::KORVANE_PLATFORM_NS {

std::uint64_t MicrosecondCount() {
    // The performance counter never fails on Windows XP and later; its
    // rate is fixed at boot. Whole seconds and the rest apart, so that the
    // product cannot overflow.
    LARGE_INTEGER count, rate;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&rate);
    const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
    const auto perSecond = static_cast<std::uint64_t>(rate.QuadPart);
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

void SleepMs(std::uint32_t ms) { Sleep(ms); }

bool CurrentLocalTime(LocalTime* out) {
    // localtime_s fills the caller's record: the library serves several
    // threads at once and must not share the run-time's static one.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (now == static_cast<std::time_t>(-1) || localtime_s(&parts, &now) != 0) return false;
    *out = LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
    return true;
}

}  // namespace korvane::KORVANE_PLATFORM_NS
