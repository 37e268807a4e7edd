// SPDX-License-Identifier: MIT
// The printer's port of each SessionKind, from the channel table.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "protocol/channels.inc"

namespace korvane {

inline constexpr int kChannelCount = 4;

// Ports by SessionKind (0 to 3).
#define KORVANE_CHANNEL_PORT(kind, port, transport, name) port,
inline constexpr std::uint16_t kChannelPorts[kChannelCount] = {KORVANE_CHANNELS(KORVANE_CHANNEL_PORT)};
#undef KORVANE_CHANNEL_PORT

// The datagram channel's port, which every datagram socket of the library
// binds locally and discovery sends to.
inline constexpr std::uint16_t kDatagramPort = kChannelPorts[SESSION_DATAGRAM];
static_assert(kDatagramPort == DISCOVERY_PORT, "discovery runs on the datagram channel's port");

}  // namespace korvane
