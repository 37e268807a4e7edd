// SPDX-License-Identifier: MIT
#include "secure/exchange_answer.h"

#include "commands/reply_receive.h"

namespace korvane {

std::int32_t ReceiveAnswer(const PrinterSession& session, std::int32_t* error, std::uint8_t* received,
                           std::uint8_t* body, std::int32_t wait, Answer* answer) {
    // Taken as P_CheckReply takes a reply: the exchanges take their answers
    // as every caller of the library does.
    std::int32_t sequence = static_cast<std::int32_t>(answer->sequence);
    const std::int32_t result = ReceiveReply(session, {error, &sequence, &answer->kind, body, &answer->bodyLength},
                                             wait, received);
    answer->sequence = static_cast<std::uint32_t>(sequence);
    return result;
}

}  // namespace korvane
