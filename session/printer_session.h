// SPDX-License-Identifier: MIT
// The session record: one socket to one printer on one channel.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "platform/platform.h"

// Allocated zero-filled by P_Connect and released by P_Close; opaque to
// callers. Fields that a session does not use stay zero, and nothing changes
// the record between the two.
struct PrinterSession {
    std::int32_t useIPv6;     // 0 = IPv4, any other value = IPv6
    std::int32_t kind;        // SessionKind, 0 to 3
    std::int32_t socketType;  // 1 = stream, 2 = datagram
    korvane::platform::Socket sock;
    korvane::platform::SockAddrV4 peerV4;
    korvane::platform::SockAddrV6 peerV6;
    korvane::platform::SockAddrV4 localV4;  // datagram sessions: the bound address
    korvane::platform::SockAddrV6 localV6;
};

namespace korvane {

inline constexpr std::int32_t kSocketStream = 1;
inline constexpr std::int32_t kSocketDatagram = 2;

// Ports by SessionKind; the datagram channel binds the same port locally.
inline constexpr std::uint16_t kSessionPorts[4] = {50700, 50701, 50702, 50703};
inline constexpr std::uint16_t kDatagramPort = 50701;

inline bool IsDatagram(const PrinterSession& s) { return s.socketType == kSocketDatagram; }

}  // namespace korvane
