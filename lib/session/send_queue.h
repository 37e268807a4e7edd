// SPDX-License-Identifier: MIT
// The sends of a session that an event loop drives: a session in
// non-blocking mode hands each message to a send that does not wait and
// keeps what the socket did not take, and later messages queue behind it,
// whole and in order, until PL_Flush or a later send moves them on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

// The most a session keeps unsent. A message that would take the kept
// bytes beyond it is refused whole (RC_SEND_QUEUE_FULL), so a plane of up
// to this size still goes out on an idle session.
inline constexpr std::size_t kSendQueueLimit = std::size_t{64} << 20;

// Whether a send on `s` takes QueueSend instead of the blocking path: a
// session whose connect has not stood (or failed), one in non-blocking
// mode, or one that a failed send of kept bytes left out of step.
inline bool QueueTakesSend(const PrinterSession& s) {
    return !IsOpen(s) || s.outgoing.nonBlocking || s.outgoing.outOfStep;
}

// The send of one message, in pieces, for a session that QueueTakesSend:
// RC_SOCKET_ERROR with WSAENOTCONN before the connect stood, with
// WSAECONNABORTED once out of step; otherwise what the socket takes goes
// out now and the rest is copied into the queue. RC_OK, RC_SEND_QUEUE_FULL
// or RC_NO_MEMORY (nothing sent), or RC_SOCKET_ERROR with the Winsock error
// number in *error.
std::int32_t QueueSend(const PrinterSession& s, std::int32_t* error, const platform::SendPiece* pieces, int count);

// Sends more of what `s` keeps, without waiting: RC_OK once nothing is
// kept, PL_IN_PROGRESS while some is, or RC_SOCKET_ERROR (and the session
// out of step, the kept bytes dropped).
std::int32_t SendKept(const PrinterSession& s, std::int32_t* error);

// Switches to non-blocking mode, or back: what is kept then goes out first
// in a blocking send. RC_OK or RC_SOCKET_ERROR.
std::int32_t SetNonBlockingSends(PrinterSession& s, std::int32_t* error, bool on);

inline std::size_t KeptBytes(const SendQueue& q) { return q.end - q.start; }

// Gives the queue's block back (P_Close).
void ReleaseSendQueue(PrinterSession& s);

}  // namespace korvane
