// SPDX-License-Identifier: MIT
// The session record: one socket to one printer on one channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane.h"
#include "platform/platform.h"
#include "protocol/channels.h"
#include "protocol/message_framer.h"
#include "protocol/message_header.h"

namespace korvane {

// What a stream session has received and not yet handed on: the start of
// the next message or messages. A stream does not keep the bounds of what
// was sent, so each receive cuts one message off the front with the
// session's framer and leaves what follows here for the next one. The
// framer counts off an oversized message, whose bytes are dropped as they
// come. All zero is an empty hold with a fresh framer.
struct StreamHold {
    std::uint8_t bytes[kReceiveCapacity];
    std::int32_t count;   // bytes held, from bytes[0]
    std::int32_t framed;  // of them, from bytes[0], those fed to the framer
    ReceiveFramer framer;
};

// Where a session's connect stands. All zero is an open session: P_Connect
// hands out only open ones, and discovery's transient record is one too.
enum class ConnectStage : std::int32_t {
    kOpen = 0,
    kConnecting,          // the stream connect goes on
    kAwaitingAcceptance,  // connected; the printer's acceptance has not come whole
    kBindPause,           // the local datagram port was busy; the next bind is due at bindDue
    kEnded,               // failed or refused: only P_Close is left
};

struct ConnectProgress {
    ConnectStage stage;
    std::int32_t ended;  // kEnded: the result that ended it
    std::int32_t bindRetries;
    std::uint32_t bindDue;  // kBindPause: TickCount reading of the next attempt
};

// What a stream session in non-blocking mode keeps of its messages that the
// socket has not taken yet: bytes[start, end) of a platform block of
// `capacity` bytes, oldest first, whole messages but the first. All zero is
// blocking mode with nothing kept.
struct SendQueue {
    std::uint8_t* bytes;
    std::size_t capacity;
    std::size_t start;
    std::size_t end;
    bool nonBlocking;
    // A send failed while bytes were kept: the printer got part of what
    // the caller was told had been accepted, so nothing more may go out.
    bool outOfStep;
};

}  // namespace korvane

// Allocated zero-filled by P_Connect and released by P_Close; opaque to
// callers. Fields that a session does not use stay zero. Between the two
// only the receives of a stream session change the record, in `held`, the
// steps of a connect, in `connect`, and the sends of a non-blocking
// session, in `outgoing`.
struct PrinterSession {
    std::int32_t useIPv6;     // 0 = IPv4, any other value = IPv6
    std::int32_t kind;        // SessionKind, 0 to 3
    std::int32_t socketType;  // 1 = stream, 2 = datagram
    korvane::platform::Socket sock;
    korvane::platform::SockAddrV4 peerV4;
    korvane::platform::SockAddrV6 peerV6;
    korvane::platform::SockAddrV4 localV4;  // datagram sessions: the bound address
    korvane::platform::SockAddrV6 localV6;
    // Stream sessions: received, not yet taken. It extends the socket's own
    // receive queue, so a receive changes it as it changes that queue, also
    // through a const record.
    mutable korvane::StreamHold held;
    // Sessions that PL_ConnectStart made: the steps of their connect.
    korvane::ConnectProgress connect;
    // Stream sessions in non-blocking mode: what their sends left over. A
    // send changes it as it changes the socket's send queue, also through a
    // const record.
    mutable korvane::SendQueue outgoing;
};

namespace korvane {

inline constexpr std::int32_t kSocketStream = 1;
inline constexpr std::int32_t kSocketDatagram = 2;

inline bool IsDatagram(const PrinterSession& s) { return s.socketType == kSocketDatagram; }
inline bool IsOpen(const PrinterSession& s) { return s.connect.stage == ConnectStage::kOpen; }

}  // namespace korvane
