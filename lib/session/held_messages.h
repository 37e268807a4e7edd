// SPDX-License-Identifier: MIT
// What a stream session already holds for its next receives: an event loop
// whose poll says nothing is readable must still take these.
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

// How many receives in a row the session's hold serves without reading the
// socket: its whole messages, and an oversized message whose length word has
// come but has not been reported (that receive gives RC_BAD_REPLY). A copy
// of the session's framer cuts them, so the hold stays as it is. 0 on a
// datagram session and before the connect has stood.
std::int32_t CountHeldMessages(const PrinterSession& s);

}  // namespace korvane
