// SPDX-License-Identifier: MIT
// Takes in one answer of a confirmed exchange: receives one message on the
// session, checks that it is a reply, and sorts it by class and code.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "protocol/message_header.h"
#include "session/printer_session.h"

namespace korvane {

// The largest body that one receive can carry.
inline constexpr std::int32_t kMaxReplyBody = kReceiveCapacity - kHeaderSize;

// The classifications that the exchanges' callers test for.
namespace reply_kind {
inline constexpr std::int32_t kBare = REPLY_KIND_BARE;
inline constexpr std::int32_t kLogData = REPLY_KIND_LOG_DATA;  // MSG_COMMAND_REPLY code 7
inline constexpr std::int32_t kSecured = REPLY_KIND_SECURED;   // MSG_COMMAND_REPLY code 8
}  // namespace reply_kind

struct Answer {
    std::uint32_t sequence = 0;
    std::int32_t kind = 0;        // reply kind, 0 to 9
    std::int32_t bodyLength = 0;  // bytes copied into the body buffer
};

// Receives one message into `received` (kReceiveCapacity bytes), waiting
// up to `wait` ms, and classifies it as P_CheckReply does (ReceiveReply), its body
// into `body` (kMaxReplyBody bytes). Returns 0 for a clean answer; 1 for a
// command answer whose status word is not 0; RC_ERROR_REPLY for a bare error
// answer; RC_BAD_REPLY for a message that is not a reply the library knows;
// or the receive's failure code. From the header on, the status word is
// stored in *error and the sequence number in answer->sequence; kind and
// body only once the message is classified.
std::int32_t ReceiveAnswer(const PrinterSession& session, std::int32_t* error, std::uint8_t* received,
                           std::uint8_t* body, std::int32_t wait, Answer* answer);

}  // namespace korvane
