// SPDX-License-Identifier: MIT
// Takes one reply of the printer as P_CheckReply does: the way in for the
// export and for the exchanges that collect their own answers.
#pragma once

#include <cstdint>

#include "session/printer_session.h"
#include "session/reply_reception.h"

namespace korvane {

// Receives one message on `session` within `wait` ms into `received`
// (kReceiveCapacity bytes), classifies it (ClassifyReply) and, for a magnetic
// read, decodes its tracks into out.data (FinishMagneticRead). Returns the
// receive's failure code, or the result of those two steps.
std::int32_t ReceiveReply(const PrinterSession& session, const ReplyOutputs& out, std::int32_t wait,
                          std::uint8_t* received);

}  // namespace korvane
