// SPDX-License-Identifier: MIT
// A connect that an event loop drives: started without waiting, then taken
// one step on each time the loop sees the session's socket ready, and a
// blocking connect with a bound built on the same steps. Each step does
// what P_Connect does at that point, from the same pieces
// (session_lifecycle.h); only the waiting is the caller's.
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

// Opens the record and socket as P_Connect does and starts the connect: a
// stream connect that does not wait, or the datagram socket's first bind
// (a busy port leaves the session pausing before its next attempt, as
// P_Connect would sleep). RC_OK with *handle set, or P_Connect's failure
// codes with *handle null and nothing held.
std::int32_t StartSession(PrinterSession** handle, std::int32_t kind, std::int32_t* error, std::int32_t family,
                          const std::uint8_t* address, std::uint32_t interfaceIndex);

// One step of the connect, never waiting: PL_IN_PROGRESS with *wants
// PL_WAIT_WRITABLE (the stream connect goes on), PL_WAIT_READABLE (the
// acceptance has not come whole) or 0 (the next bind of a busy datagram
// port is due kBindPauseMs after the last one); RC_OK once open (info
// filled for a stream); 1 refused (info filled); or a failure code. A
// session that failed or was refused stays so: later steps return the same
// result and write nothing.
std::int32_t ConnectStep(PrinterSession& s, std::int32_t* error, PrinterInfo* info, std::int32_t* wants);

// StartSession and ConnectStep until the session is open, waiting on the
// socket (or sleeping out a bind pause) for what is left of `boundMs`: the
// results of P_Connect, with its 30000 ms for the acceptance, and
// RC_SOCKET_ERROR with WSAETIMEDOUT once the bound has passed. *handle is
// null and nothing held on every path but RC_OK.
std::int32_t ConnectWithin(PrinterSession** handle, std::int32_t kind, std::int32_t* error, std::int32_t family,
                           const std::uint8_t* address, std::uint32_t interfaceIndex, PrinterInfo* info,
                           std::int32_t boundMs);

}  // namespace korvane
