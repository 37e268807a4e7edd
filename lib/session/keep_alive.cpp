// SPDX-License-Identifier: MIT
#include "session/keep_alive.h"

#include "platform/owned.h"
#include "protocol/message_header.h"
#include "session/build_and_send.h"
#include "session/session_io.h"

namespace korvane {

namespace {
constexpr std::int32_t kGoAheadSize = kHeaderSize;
}  // namespace

std::int32_t SendKeepAlive(const PrinterSession& session, std::int32_t* error) {
    // The keep-alive is a header's first 8 bytes alone: class, code, zero
    // and a length of 0 words.
    return BuildAndSend(session, error, kKeepAliveSize, [](std::uint8_t* message) {
        message[header_field::kClass.offset] = MSG_CONTROL;
        PutBe16(message + header_field::kCode.offset, control::kKeepAlive);
    });
}

std::int32_t PollGoAhead(const PrinterSession& session, std::int32_t* error) {
    OwnedBlock<std::uint8_t> buffer(kReceiveCapacity);
    if (!buffer) return RC_NO_MEMORY;
    const std::int32_t count = SessionReceive(session, error, buffer.get(), kReceiveCapacity, 0);
    if (count == RC_TIMEOUT) return 0;
    if (count < 0) return count;
    const std::uint8_t* message = buffer.get();
    if (count != kGoAheadSize || HeaderClass(message) != MSG_CONTROL_REPLY) return RC_BAD_REPLY;
    switch (HeaderCode(message)) {
#define KORVANE_GO_AHEAD_CASE(code, result) \
    case control_reply::code: return result;
        KORVANE_GO_AHEAD_ANSWERS(KORVANE_GO_AHEAD_CASE)
#undef KORVANE_GO_AHEAD_CASE
        default: return RC_BAD_REPLY;
    }
}

}  // namespace korvane
