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

std::int32_t SessionSendPieces(const PrinterSession& session, std::int32_t* error,
                               const platform::SendPiece* pieces, int count) {
    if (platform::SendPieces(session.sock, pieces, count) == platform::kSocketError) {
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

}  // namespace

// Waits, then takes what arrived with a receive that does not wait (the
// socket itself stays blocking); drops datagrams of strangers for the rest
// of the wait.
std::int32_t SessionReceive(const PrinterSession& session, std::int32_t* error,
                            std::uint8_t* buffer, std::int32_t capacity, std::int32_t wait) {
    const bool filter = IsDatagram(session) && session.acceptAnySender == 0;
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

}  // namespace korvane
