// SPDX-License-Identifier: MIT
#include "simulator/secret_mask.h"

#include "protocol/message_header.h"

namespace korvane::sim {

namespace {

// Overwrites password values in a copy of received bytes, finding them by their offset in the
// message, so that a message split over several receives is masked piece by piece.
constexpr std::size_t kShortValue = 20, kShortValueEnd = 28;
constexpr std::size_t kLongValue = 30, kLongValueEnd = 46;

bool IsValueByte(std::size_t at) {
    return (at >= kShortValue && at < kShortValueEnd) || (at >= kLongValue && at < kLongValueEnd);
}

}  // namespace

void MaskSecrets(const MessagePiece& piece, std::uint8_t* chunk) {
    const std::uint8_t* header = piece.header;
    if (header == nullptr || header[0] != MSG_COMMAND || HeaderCode(header) != command::kPassword) return;
    // A 10-byte piece starting at message offset 24 has its bytes 0-3 and 6-9 masked.
    for (std::size_t i = 0; i < piece.size; ++i)
        if (IsValueByte(piece.messageOffset + i)) chunk[piece.chunkOffset + i] = kMaskByte;
}

void MaskSecrets(Bytes* message) {
    if (message->size() < static_cast<std::size_t>(kKeepAliveSize)) return;
    MaskSecrets({0, message->size(), 0, message->data()}, message->data());
}

}  // namespace korvane::sim
