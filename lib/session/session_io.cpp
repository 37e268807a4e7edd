// SPDX-License-Identifier: MIT
#include "session/session_io.h"

#include <cstring>

#include "protocol/message_header.h"
#include "session/send_queue.h"

namespace korvane {

std::int32_t SessionSend(const PrinterSession& session, std::int32_t* error, const std::uint8_t* message,
                         std::int32_t count) {
    const platform::SendPiece whole{message, static_cast<std::size_t>(count)};
    if (QueueTakesSend(session)) return QueueSend(session, error, &whole, 1);
    int rc;
    if (session.socketType == kSocketStream) {
        rc = platform::Send(session.sock, message, count, kSendStallMs);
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
    if (QueueTakesSend(session)) return QueueSend(session, error, pieces, count);
    if (platform::SendPieces(session.sock, pieces, count, kSendStallMs) == platform::kSocketError) {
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

// The part of a wait that begun at `start` (a TickCount reading) has left;
// 0 once it is spent. The tick count wraps, and unsigned subtraction keeps
// the elapsed time right.
std::int32_t WaitLeft(std::uint32_t start, std::int32_t wait) {
    const std::uint32_t elapsed = platform::TickCount() - start;
    return elapsed >= static_cast<std::uint32_t>(wait) ? 0 : wait - static_cast<std::int32_t>(elapsed);
}

// Receive results that end a receive whatever the socket type: nothing came
// within the wait, or the call failed. 0 for a byte count.
std::int32_t Failure(int n, std::int32_t* error) {
    if (n == platform::kNothingArrived) return RC_TIMEOUT;
    if (n == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    return 0;
}

// A datagram is one message. One that is no message for this receive (a
// stranger's, or an empty one: a datagram socket has no connection to close)
// is dropped, and the wait goes on with what remains of it.
std::int32_t ReceiveDatagram(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                             std::int32_t capacity, std::int32_t wait, Senders senders) {
    const bool filter = senders == Senders::kPrinter;
    // Only a dropped datagram needs the time that has passed.
    const std::uint32_t start = wait > 0 ? platform::TickCount() : 0;
    std::int32_t remaining = wait > 0 ? wait : 0;
    int looks = 0;
    for (;;) {
        platform::SenderAddress from{};
        const int n = platform::Receive(session.sock, platform::SocketType::kDatagram, buffer, capacity, &from,
                                        remaining);
        if (const std::int32_t failed = Failure(n, error); failed != 0) return failed;
        if (n > 0 && (!filter || FromPrinter(session, from))) return n;
        if (remaining > 0) {
            remaining = WaitLeft(start, wait);
        } else if (++looks > kSpentWaitLooks) {
            return RC_TIMEOUT;
        }
    }
}

// Takes `n` bytes (the fed ones, or fewer) off the front of the hold.
void DropHeld(StreamHold& hold, std::int32_t n) {
    std::memmove(hold.bytes, hold.bytes + n, static_cast<std::size_t>(hold.count - n));
    hold.count -= n;
    hold.framed = 0;
}

// Cuts the first message that the hold has whole: its size, copied into
// `buffer` and taken out of the hold; 0 when more bytes are needed;
// RC_BAD_REPLY, once, for a message larger than the receive buffer, whose
// bytes are dropped as they come from then on.
std::int32_t CutHeld(StreamHold& hold, std::uint8_t* buffer) {
    while (hold.framed < hold.count) {
        const FramedRun run = hold.framer.Next(hold.bytes + hold.framed,
                                               static_cast<std::size_t>(hold.count - hold.framed));
        hold.framed += static_cast<std::int32_t>(run.size);
        if (run.oversized) {
            DropHeld(hold, hold.framed);
            if (run.sizeLearned) return RC_BAD_REPLY;
        } else if (run.completes) {
            const std::int32_t whole = hold.framed;
            std::memcpy(buffer, hold.bytes, static_cast<std::size_t>(whole));
            DropHeld(hold, whole);
            return whole;
        }
    }
    return 0;
}

// A stream takes bytes into the session's hold until the first message there
// is whole. Most answers come whole in one receive; what a receive brings
// beyond the message waits in the hold.
std::int32_t ReceiveStreamMessage(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                                  std::int32_t wait) {
    StreamHold& hold = session.held;
    const std::uint32_t start = wait > 0 ? platform::TickCount() : 0;
    std::int32_t remaining = wait > 0 ? wait : 0;
    int looks = 0;
    for (;;) {
        if (const std::int32_t cut = CutHeld(hold, buffer); cut != 0) return cut;
        if (remaining == 0 && ++looks > kSpentWaitLooks + 1) return RC_TIMEOUT;
        const int n = platform::Receive(session.sock, platform::SocketType::kStream, hold.bytes + hold.count,
                                        kReceiveCapacity - hold.count, nullptr, remaining);
        if (const std::int32_t failed = Failure(n, error); failed != 0) return failed;
        if (n == 0) {
            // The printer closed: what is held can never be completed.
            hold = StreamHold{};
            return RC_PEER_CLOSED;
        }
        hold.count += n;
        if (remaining > 0) remaining = WaitLeft(start, wait);
    }
}

}  // namespace

std::int32_t SessionReceive(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                            std::int32_t capacity, std::int32_t wait, Senders senders) {
    if (!IsOpen(session)) {
        // The printer's first message is the connect's own.
        *error = platform::wsa::kNotConnected;
        return RC_SOCKET_ERROR;
    }
    return ReceiveMessage(session, error, buffer, capacity, wait, senders);
}

// The platform's receive waits itself, and the socket stays blocking.
std::int32_t ReceiveMessage(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                            std::int32_t capacity, std::int32_t wait, Senders senders) {
    if (IsDatagram(session)) return ReceiveDatagram(session, error, buffer, capacity, wait, senders);
    return ReceiveStreamMessage(session, error, buffer, wait);
}

}  // namespace korvane
