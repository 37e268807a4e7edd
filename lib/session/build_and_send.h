// SPDX-License-Identifier: MIT
// The one way a message that the library builds leaves it: a buffer of
// exactly the message's wire size, filled by the caller's builder, sent whole
// in one call and released before returning. (A caller's own list is sent in
// place, and a secured exchange sends its held message again, through
// SessionSend itself.)
#pragma once

#include <cstdint>

#include "platform/owned.h"
#include "protocol/message_header.h"
#include "session/session_io.h"

namespace korvane {

// How the buffer starts: zero-filled, so that a builder writes only the
// bytes its layout names; or zero-filled and wiped before it goes back, for
// a message that carries a secret.
enum class MessageBuffer { kZeroFilled, kSecret };

// `size` is the message's wire size, a multiple of 4 that fits a signed
// 32-bit count. `fill(message)` writes the message into a zero-filled
// buffer, so a builder writes only the bytes its layout names. Returns
// RC_NO_MEMORY, or the send's RC_OK / RC_SOCKET_ERROR.
template <typename Fill>
std::int32_t BuildAndSend(const PrinterSession& session, std::int32_t* error, std::uint32_t size, Fill&& fill,
                          MessageBuffer start = MessageBuffer::kZeroFilled) {
    auto send = [&](std::uint8_t* message) -> std::int32_t {
        if (message == nullptr) return RC_NO_MEMORY;
        fill(message);
        return SessionSend(session, error, message, static_cast<std::int32_t>(size));
    };
    if (start == MessageBuffer::kSecret) return send(SensitiveBlock(size).get());
    return send(OwnedBlock<std::uint8_t>(size).get());
}

// A MSG_COMMAND of `code`: the header is written here, `fillBody(message)`
// writes bytes 16 on.
template <typename FillBody>
std::int32_t BuildAndSendCommand(const PrinterSession& session, std::int32_t* error, std::uint16_t code,
                                 std::uint32_t size, std::uint8_t option, std::uint32_t sequence, FillBody&& fillBody) {
    return BuildAndSend(session, error, size, [&](std::uint8_t* message) {
        WriteHeader(message, MSG_COMMAND, code, size, option, sequence);
        fillBody(message);
    });
}

// A message that is its header alone: a query of class MSG_CONTROL.
inline std::int32_t SendControlQuery(const PrinterSession& session, std::int32_t* error, std::uint16_t code,
                                     std::uint32_t sequence) {
    return BuildAndSend(session, error, kHeaderSize, [&](std::uint8_t* message) {
        WriteHeader(message, MSG_CONTROL, code, kHeaderSize, 0, sequence);
    });
}

}  // namespace korvane
