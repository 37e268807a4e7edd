// SPDX-License-Identifier: MIT
// Keeps password values out of the journal and out of korvane-sim's output.
// The printer itself (its answers and a test's responder) sees what
// arrived; what is journaled or shown has the value bytes of every password
// message (MSG_COMMAND code 9: bytes 20-27 and 30-45) replaced by '*'.
#pragma once

#include <cstdint>

#include "simulator/message_assembler.h"

namespace korvane::sim {

inline constexpr std::uint8_t kMaskByte = '*';

// Masks the value bytes that `piece` (as the framer of the connection
// reported it) holds; `chunk` is the journal's copy of the receive.
void MaskSecrets(const MessagePiece& piece, std::uint8_t* chunk);
// Masks the value bytes of one whole message, or of its first bytes.
void MaskSecrets(Bytes* message);

}  // namespace korvane::sim
