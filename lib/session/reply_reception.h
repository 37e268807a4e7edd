// SPDX-License-Identifier: MIT
// Reception and classification of the printer's replies (P_CheckReply).
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

// Where one reply goes; every pointer is valid. `data` has room for a whole
// body: kReceiveCapacity - kHeaderSize bytes.
struct ReplyOutputs {
    std::int32_t* error;     // the status word (or the Winsock error number)
    std::int32_t* sequence;  // the reply's sequence number
    std::int32_t* kind;      // its ReplyKind
    std::uint8_t* data;      // its body
    std::int32_t* length;    // the body's length
};

// Classifies one received message of `count` bytes (1 to kReceiveCapacity)
// and writes the outputs that its path calls for. The body of a
// REPLY_KIND_MAGNETIC_READ is not copied: it stays in `message`, *length is
// its byte count, and the caller takes it
// (FinishMagneticRead; ReceiveReply does both). Returns 0 or 1 (status
// word 0 or not) for an accepted reply, RC_ERROR_REPLY for the bare error
// reply, RC_BAD_REPLY for a refused message.
std::int32_t ClassifyReply(const std::uint8_t* message, std::int32_t count, const ReplyOutputs& out);

}  // namespace korvane
