// SPDX-License-Identifier: MIT
// The library's one seam to the operating system.
//
// Everything the library needs of sockets, memory, time and the host is
// declared here and nowhere else. The calls mirror what the printer protocol
// expects of Windows Sockets and the Windows kernel: socket failures report
// Winsock error numbers, allocation is zero-filled and knows its own size.
//
// One implementation is linked per build: the host's own (POSIX or Windows)
// into the shipped library, and a fault-injecting one into the tests, which
// can fail any call and count what is held. The seam is resolved at link
// time, so the shipped library carries no hook.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winsock_errors.inc"

namespace korvane::platform {

// ---- Sockets -------------------------------------------------------------

using Socket = std::uintptr_t;
inline constexpr Socket kInvalidSocket = ~Socket{0};

// Address family values of the wire-neutral address records below; each
// platform converts them to its own constants.
inline constexpr std::uint16_t kFamilyV4 = 2;
inline constexpr std::uint16_t kFamilyV6 = 23;

// The layouts of sockaddr_in (16 bytes) and sockaddr_in6 (28 bytes) as the
// session record holds them. Port and address bytes are in network order.
struct SockAddrV4 {
    std::uint16_t family;
    std::uint8_t port[2];
    std::uint8_t addr[4];
    std::uint8_t zero[8];
};
struct SockAddrV6 {
    std::uint16_t family;
    std::uint8_t port[2];
    std::uint32_t flowInfo;
    std::uint8_t addr[16];
    std::uint32_t scopeId;
};
static_assert(sizeof(SockAddrV4) == 16, "sockaddr_in layout");
static_assert(sizeof(SockAddrV6) == 28, "sockaddr_in6 layout");

inline void SetPort(std::uint8_t (&port)[2], std::uint16_t value) {
    port[0] = static_cast<std::uint8_t>(value >> 8);
    port[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Sender of a received datagram: family and address bytes.
struct SenderAddress {
    std::uint16_t family;
    std::uint8_t addr[16];  // 4 bytes used for IPv4
};

enum class SocketType : int { kStream = 1, kDatagram = 2 };

// One piece of a message that goes out in pieces: a header, the caller's
// data and the padding, say, without first copying them together.
struct SendPiece {
    const std::uint8_t* data;
    std::size_t size;
};
inline constexpr int kMaxSendPieces = 4;

// Winsock error numbers that the library and its tests name.
namespace wsa {
#define KORVANE_WSA_CONSTANT(constant, number, name, meaning) inline constexpr int constant = number;
KORVANE_WINSOCK_ERRORS(KORVANE_WSA_CONSTANT)
#undef KORVANE_WSA_CONSTANT
// An operating-system error that has no Winsock counterpart is reported as
// kSystemCallFailure, the Winsock number for "a system call failed".
inline constexpr int kUnmapped = kSystemCallFailure;
}  // namespace wsa

inline constexpr int kSocketError = -1;  // SOCKET_ERROR
// What Receive returns when its wait ended and nothing had arrived.
inline constexpr int kNothingArrived = -2;

// What WaitSocket watches for and reports, as bits.
inline constexpr int kReadable = 1;
inline constexpr int kWritable = 2;
// What StartConnect returns while the connect goes on.
inline constexpr int kConnectPending = -4;

// Local time of day for the print-job time stamp.
struct LocalTime {
    int year, month, day, hour, minute, second;
};

enum class VersionResult { kKnown, kFailed, kNone };
enum class ZoneResult { kFound, kQueryFailed, kUnavailable };

}  // namespace korvane::platform

#include "platform/platform_calls.inc"

namespace korvane::platform {
KORVANE_PLATFORM_CALLS(KORVANE_PLATFORM_DECLARE)
}  // namespace korvane::platform
