// SPDX-License-Identifier: MIT
#include "session/session_io.h"

#include <cstring>

namespace korvane {

std::int32_t SessionSend(const PrinterSession& session, std::int32_t* error, const std::uint8_t* message,
                         std::int32_t count) {
    int rc;
    if (session.socketType == kSocketStream) {
        rc = platform::Send(session.sock, message, count);
    } else if (session.useIPv6 != 0) {
        rc = platform::SendTo(session.sock, message, count, session.peerV6);
    } else {
        rc = platform::SendTo(session.sock, message, count, session.peerV4);
    }
    if (rc == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    return RC_OK;
}

std::int32_t SessionSendPieces(const PrinterSession& session, std::int32_t* error, const platform::SendPiece* pieces,
                               int count) {
    if (platform::SendPieces(session.sock, pieces, count) == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    return RC_OK;
}

namespace {

bool FromPrinter(const PrinterSession& session, const platform::SenderAddress& from) {
    if (session.useIPv6 != 0) {
        return from.family == platform::kFamilyV6 && std::memcmp(from.addr, session.peerV6.addr, 16) == 0;
    }
    return from.family == platform::kFamilyV4 && std::memcmp(from.addr, session.peerV4.addr, 4) == 0;
}

}  // namespace

// Takes one message within the wait (the platform's receive waits itself,
// and the socket stays blocking). On a datagram socket a datagram that is
// no message for this receive (a stranger's, or an empty one: a datagram
// socket has no connection to close) is dropped, and the wait goes on with
// what remains of it. Once the wait is spent, one more look without waiting
// takes what is already queued behind a dropped datagram, so that a poll
// still finds the printer's answer; a flood of strangers cannot keep the
// receive going beyond that.
std::int32_t SessionReceive(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                            std::int32_t capacity, std::int32_t wait, Senders senders) {
    const bool datagram = IsDatagram(session);
    const bool filter = datagram && senders == Senders::kPrinter;
    const platform::SocketType type = datagram ? platform::SocketType::kDatagram : platform::SocketType::kStream;
    // Only a dropped datagram needs the time that has passed.
    const std::uint32_t start = datagram ? platform::TickCount() : 0;
    std::int32_t remaining = wait > 0 ? wait : 0;
    bool lastLook = false;
    for (;;) {
        platform::SenderAddress from{};
        const int n = platform::Receive(session.sock, type, buffer, capacity, &from, remaining);
        if (n == platform::kNothingArrived) return RC_TIMEOUT;
        if (n == platform::kSocketError) {
            *error = platform::LastError();
            return RC_SOCKET_ERROR;
        }
        if (!datagram) return n == 0 ? RC_PEER_CLOSED : n;
        if (n > 0 && (!filter || FromPrinter(session, from))) return n;

        // Dropped: wait on for what is left. The tick count wraps, and
        // unsigned subtraction keeps the elapsed time right.
        if (lastLook) return RC_TIMEOUT;
        const std::uint32_t elapsed = platform::TickCount() - start;
        if (wait <= 0 || elapsed >= static_cast<std::uint32_t>(wait)) {
            lastLook = true;
            remaining = 0;
        } else {
            remaining = wait - static_cast<std::int32_t>(elapsed);
        }
    }
}

}  // namespace korvane
