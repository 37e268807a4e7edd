#include "session/session_io.h"

#include <cstring>

namespace korvane {

std::int32_t SessionSend(const PrinterSession& session, std::int32_t* error,
                         const std::uint8_t* message, std::int32_t count) {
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

namespace {

bool FromPrinter(const PrinterSession& session, const platform::SenderAddress& from) {
    if (session.useIPv6 != 0) {
        return from.family == platform::kFamilyV6 &&
               std::memcmp(from.addr, session.peerV6.addr, 16) == 0;
    }
    return from.family == platform::kFamilyV4 && std::memcmp(from.addr, session.peerV4.addr, 4) == 0;
}

// Waits and receives once; drops datagrams of strangers for the rest of the
// wait. The socket is non-blocking while this runs.
std::int32_t WaitAndReceive(const PrinterSession& session, std::int32_t* error,
                            std::uint8_t* buffer, std::int32_t capacity, std::int32_t wait, Senders senders) {
    const bool filter = IsDatagram(session) && senders == Senders::kPrinter;
    const std::uint32_t start = platform::TickCount();
    std::int32_t remaining = wait > 0 ? wait : 0;
    for (;;) {
        const int ready = platform::WaitReadable(session.sock, remaining / 1000,
                                                 static_cast<long>(remaining % 1000) * 1000);
        if (ready == platform::kSocketError) {
            *error = platform::LastError();
            return RC_SOCKET_ERROR;
        }
        if (ready == 0) return RC_TIMEOUT;

        platform::SenderAddress from{};
        const int n = platform::Receive(session.sock, buffer, capacity, &from);
        if (n == platform::kSocketError) {
            *error = platform::LastError();
            return RC_SOCKET_ERROR;
        }
        if (!filter || FromPrinter(session, from)) return n == 0 ? RC_PEER_CLOSED : n;

        // A stranger's datagram: wait on for what is left. The tick count
        // wraps, and unsigned subtraction keeps the elapsed time right.
        const std::uint32_t elapsed = platform::TickCount() - start;
        if (wait <= 0 || elapsed >= static_cast<std::uint32_t>(wait)) return RC_TIMEOUT;
        remaining = wait - static_cast<std::int32_t>(elapsed);
    }
}

}  // namespace

std::int32_t SessionReceive(const PrinterSession& session, std::int32_t* error,
                            std::uint8_t* buffer, std::int32_t capacity, std::int32_t wait, Senders senders) {
    std::int32_t result;
    if (platform::SetNonBlocking(session.sock, true) == platform::kSocketError) {
        *error = platform::LastError();
        result = RC_SOCKET_ERROR;
    } else {
        result = WaitAndReceive(session, error, buffer, capacity, wait, senders);
    }
    // Sessions stay in blocking mode outside this call; nothing more can be
    // done if switching back fails.
    platform::SetNonBlocking(session.sock, false);
    return result;
}

}  // namespace korvane
