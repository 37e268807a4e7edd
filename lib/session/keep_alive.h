// SPDX-License-Identifier: MIT
// What travels on the main channel between commands: the keep-alive that
// the host sends and the go-ahead answers that the printer sends.
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

// Sends the 8-byte keep-alive F2 00 01 00 00 00 00 00; waits for nothing.
std::int32_t SendKeepAlive(const PrinterSession& session, std::int32_t* error);

// Takes what has already arrived, without waiting: 0 nothing, 1 a go-ahead
// of code 4, 2 one of code 3, RC_BAD_REPLY for any other message (which is
// consumed all the same), or a receive failure.
std::int32_t PollGoAhead(const PrinterSession& session, std::int32_t* error);

}  // namespace korvane
