// SPDX-License-Identifier: MIT
#include "session/session_io.h"

#include <cstring>

#include "protocol/message_header.h"

namespace korvane {

std::int32_t SessionSend(const PrinterSession& session, std::int32_t* error, const std::uint8_t* message,
                         std::int32_t count) {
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
    if (platform::SendPieces(session.sock, pieces, count, kSendStallMs) == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    return RC_OK;
}

std::int32_t WaitLeft(std::uint32_t start, std::int32_t wait) {
    // The tick count wraps, and unsigned subtraction keeps the elapsed time
    // right.
    const std::uint32_t elapsed = platform::TickCount() - start;
    return elapsed >= static_cast<std::uint32_t>(wait) ? 0 : wait - static_cast<std::int32_t>(elapsed);
}

namespace {

bool FromPrinter(const PrinterSession& session, const platform::SenderAddress& from) {
    if (session.useIPv6 != 0) {
        return from.family == platform::kFamilyV6 && std::memcmp(from.addr, session.peerV6.addr, 16) == 0;
    }
    return from.family == platform::kFamilyV4 && std::memcmp(from.addr, session.peerV4.addr, 4) == 0;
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

// Takes up to `upTo` bytes off the front of the hold, and off what is still
// to be passed over.
void DropHeld(StreamHold& hold, std::uint64_t upTo) {
    const std::int32_t n = upTo < static_cast<std::uint64_t>(hold.count) ? static_cast<std::int32_t>(upTo) : hold.count;
    std::memmove(hold.bytes, hold.bytes + n, static_cast<std::size_t>(hold.count - n));
    hold.count -= n;
    if (hold.skip > 0) hold.skip -= static_cast<std::uint64_t>(n);
}

// The first message that `hold` has whole: its size, copied into `buffer`
// and taken out of the hold; 0 when more bytes are needed; RC_BAD_REPLY for
// a message larger than `capacity`, whose bytes are passed over from then on.
std::int32_t TakeHeld(StreamHold& hold, std::uint8_t* buffer, std::int32_t capacity) {
    if (hold.skip > 0) {
        DropHeld(hold, hold.skip);
        if (hold.skip > 0) return 0;
    }
    if (hold.count < kKeepAliveSize) return 0;  // the length word ends at byte 8
    const std::uint64_t size = kKeepAliveSize + 4 * std::uint64_t{HeaderLength(hold.bytes)};
    if (size > static_cast<std::uint64_t>(capacity)) {
        hold.skip = size;
        DropHeld(hold, size);
        return RC_BAD_REPLY;
    }
    const auto whole = static_cast<std::int32_t>(size);
    if (hold.count < whole) return 0;
    std::memcpy(buffer, hold.bytes, static_cast<std::size_t>(whole));
    DropHeld(hold, size);
    return whole;
}

// A stream takes bytes into the session's hold until the first message there
// is whole. Most answers come whole in one receive; what a receive brings
// beyond the message waits in the hold.
std::int32_t ReceiveStreamMessage(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                                  std::int32_t capacity, std::int32_t wait) {
    StreamHold& hold = session.held;
    const std::int32_t limit = capacity < kReceiveCapacity ? capacity : kReceiveCapacity;
    const std::uint32_t start = wait > 0 ? platform::TickCount() : 0;
    std::int32_t remaining = wait > 0 ? wait : 0;
    int looks = 0;
    for (;;) {
        if (const std::int32_t taken = TakeHeld(hold, buffer, limit); taken != 0) return taken;
        if (remaining == 0 && ++looks > kSpentWaitLooks + 1) return RC_TIMEOUT;
        const int n = platform::Receive(session.sock, platform::SocketType::kStream, hold.bytes + hold.count,
                                        kReceiveCapacity - hold.count, nullptr, remaining);
        if (const std::int32_t failed = Failure(n, error); failed != 0) return failed;
        if (n == 0) {
            // The printer closed: what is held can never be completed.
            hold.count = 0;
            hold.skip = 0;
            return RC_PEER_CLOSED;
        }
        hold.count += n;
        if (remaining > 0) remaining = WaitLeft(start, wait);
    }
}

}  // namespace

// The platform's receive waits itself, and the socket stays blocking.
std::int32_t SessionReceive(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                            std::int32_t capacity, std::int32_t wait, Senders senders) {
    if (IsDatagram(session)) return ReceiveDatagram(session, error, buffer, capacity, wait, senders);
    return ReceiveStreamMessage(session, error, buffer, capacity, wait);
}

}  // namespace korvane
