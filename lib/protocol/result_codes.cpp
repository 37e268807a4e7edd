// SPDX-License-Identifier: MIT
#include "protocol/result_codes.h"

namespace korvane {

namespace {

struct ResultMapping {
    std::uint32_t extended;
    std::int32_t internal;
};

// Rows of (extended value, internal code), ended by a row of zeros: one
// for each code that a call can produce. The two markers are the computed
// forms of a detail of 0.
constexpr std::uint32_t kDeviceMarker = 0xFF000000u;
constexpr std::uint32_t kSocketMarker = 0xFD000000u;
constexpr ResultMapping kResultTable[] = {
    {kDeviceMarker, RC_ERROR_REPLY},
    {kSocketMarker, RC_SOCKET_ERROR},
    {static_cast<std::uint32_t>(XRC_PEER_CLOSED), RC_PEER_CLOSED},
    {static_cast<std::uint32_t>(XRC_BAD_PARAMETER), RC_NOT_SUPPORTED},
    {static_cast<std::uint32_t>(XRC_NO_ANSWER), RC_TIMEOUT},
    {static_cast<std::uint32_t>(XRC_BAD_REPLY), RC_BAD_REPLY},
    {static_cast<std::uint32_t>(XRC_BAD_PARAMETER), RC_BAD_PARAMETER},
    {static_cast<std::uint32_t>(RC_NO_MEMORY), RC_NO_MEMORY},
    {0, 0},
};

std::int32_t Negated(std::uint32_t family, std::uint32_t detail) {
    return -static_cast<std::int32_t>(family | (detail & 0x00FFFFFFu));
}

}  // namespace

std::int32_t ToExtendedResult(std::int32_t code, std::uint32_t detail) {
    for (const ResultMapping* row = kResultTable; row->internal != 0; ++row) {
        if (row->internal != code) continue;
        if (row->extended == kDeviceMarker) return Negated(0x01000000u, detail);
        if (row->extended == kSocketMarker) return Negated(0x03000000u, detail);
        return static_cast<std::int32_t>(row->extended);
    }
    return -1;
}

}  // namespace korvane
