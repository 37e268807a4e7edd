// SPDX-License-Identifier: MIT
// The only ways in which a message leaves or enters the library: a send,
// a send in pieces and a receive.
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

// How long a stream send waits while the printer takes none of the message
// (its window stays shut: it stopped reading) before it gives up with
// RC_SOCKET_ERROR and WSAETIMEDOUT (10060): as long as a connection's
// acceptance may take. What is left of the message never goes out, so the
// session is out of step and the caller closes it.
inline constexpr std::uint32_t kSendStallMs = 30000;

// Sends the whole message: `send` on a stream, `sendto` the session's
// printer on a datagram session. RC_OK or RC_SOCKET_ERROR with the Winsock
// error number in *error; a stream send that stalls for kSendStallMs gives
// WSAETIMEDOUT. A session still connecting, or in non-blocking mode, sends
// through its queue instead (send_queue.h), which adds RC_SEND_QUEUE_FULL
// and RC_NO_MEMORY.
std::int32_t SessionSend(const PrinterSession& session, std::int32_t* error, const std::uint8_t* message,
                         std::int32_t count);

// Sends one message given in pieces (header, caller's data, padding) on a
// stream session, in one gather call and without copying them together.
// Result and error word as for SessionSend.
std::int32_t SessionSendPieces(const PrinterSession& session, std::int32_t* error, const platform::SendPiece* pieces,
                               int count);

// Whose datagrams a receive takes: the session's printer's alone, or any
// sender's (discovery, whose peer is the broadcast or multicast destination).
enum class Senders { kPrinter, kAny };

// Receives one message, waiting up to `wait` ms (0 or less: do not wait).
// Returns the byte count (at least 1), RC_TIMEOUT, RC_PEER_CLOSED,
// RC_BAD_REPLY or RC_SOCKET_ERROR with the Winsock error number in *error.
//
// A stream session takes exactly one message, cut off by the session's
// framer (8 + 4 * length bytes): bytes that follow it stay in session.held
// for the next receive, and a message still incomplete when the wait ends
// stays there too (RC_TIMEOUT) and is completed by a later receive. Its
// buffer holds kReceiveCapacity bytes, the framer's guard: a length word
// that announces more gives RC_BAD_REPLY once, and that message's bytes are
// passed over as they come, so the stream stays in step. RC_PEER_CLOSED
// (streams only) drops a message that the close cut.
//
// A datagram session takes one datagram as one message. Empty datagrams,
// and on a datagram session datagrams of senders that `senders` does not
// take, are dropped; the wait goes on with what remains.
//
// Once the wait is spent (or was 0), the receive goes on without waiting
// while what it finds is dropped or adds to an incomplete message, at most
// kSpentWaitLooks times: a poll takes an answer queued behind strangers,
// and a flood still cannot keep a receive going.
std::int32_t SessionReceive(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                            std::int32_t capacity, std::int32_t wait, Senders senders = Senders::kPrinter);

inline constexpr int kSpentWaitLooks = 64;

// SessionReceive also before a connect has stood, which SessionReceive
// refuses (RC_SOCKET_ERROR, WSAENOTCONN): the connect's wait for the
// printer's acceptance.
std::int32_t ReceiveMessage(const PrinterSession& session, std::int32_t* error, std::uint8_t* buffer,
                            std::int32_t capacity, std::int32_t wait, Senders senders = Senders::kPrinter);

}  // namespace korvane
