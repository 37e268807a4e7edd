// The one way a command leaves the library: a buffer of exactly the
// message's wire size, filled by the caller's builder, sent whole in one
// call and released before returning.
#pragma once

#include <cstdint>

#include "platform/owned.h"
#include "protocol/message_header.h"
#include "session/session_io.h"

namespace korvane {

// `size` is the message's wire size, a multiple of 4 that fits a signed
// 32-bit count. `fill(message)` writes the message into a zero-filled
// buffer, so a builder writes only the bytes its layout names. Returns
// RC_NO_MEMORY, or the send's RC_OK / RC_SOCKET_ERROR.
template <typename Fill>
std::int32_t BuildAndSend(const PrinterSession& session, std::int32_t* error, std::uint32_t size, Fill&& fill) {
    OwnedBlock<std::uint8_t> message(size);
    if (!message) return RC_NO_MEMORY;
    fill(message.get());
    return SessionSend(session, error, message.get(), static_cast<std::int32_t>(size));
}

// A MSG_COMMAND of `code`: the header is written here, `fillBody(message)`
// writes bytes 16 on.
template <typename FillBody>
std::int32_t BuildAndSendCommand(const PrinterSession& session, std::int32_t* error, std::uint16_t code,
                                 std::uint32_t size, std::uint8_t option, std::uint32_t sequence,
                                 FillBody&& fillBody) {
    return BuildAndSend(session, error, size, [&](std::uint8_t* message) {
        WriteHeader(message, MSG_COMMAND, code, size, option, sequence);
        fillBody(message);
    });
}

}  // namespace korvane
