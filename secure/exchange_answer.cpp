// SPDX-License-Identifier: MIT
#include "secure/exchange_answer.h"

#include "commands/magnetic_read_result.h"
#include "protocol/message_header.h"
#include "session/reply_reception.h"
#include "session/session_io.h"

namespace korvane {

std::int32_t TakeAnswer(const PrinterSession& session, std::int32_t* error, std::uint8_t* received, std::uint8_t* body,
                        std::int32_t wait, Answer* answer) {
    const std::int32_t n = SessionReceive(session, error, received, kReceiveCapacity, wait);
    if (n < 0) return n;
    // Classified as P_CheckReply classifies: the exchanges take their
    // answers as every caller of the library does.
    std::int32_t sequence = static_cast<std::int32_t>(answer->sequence);
    const std::int32_t result = TakeReply(received, n, {error, &sequence, &answer->kind, body, &answer->bodyLength});
    answer->sequence = static_cast<std::uint32_t>(sequence);
    return FinishMagneticRead(result, answer->kind, received + kHeaderSize, body, &answer->bodyLength);
}

}  // namespace korvane
