// SPDX-License-Identifier: MIT
// The secured request (MSG_COMMAND code 0x0B) and its enciphered data block
// (KORVANE_SECURE_COMMAND_FIELDS and KORVANE_SECURED_DATA_FIELDS of
// protocol/message_layouts.inc): the operation code, the length of the data
// block, and in the long form the block, which holds the plaintext length,
// the checksum of the plaintext and the plaintext, zero-padded to 16 bytes
// and enciphered.
#pragma once

#include <cstdint>

#include "protocol/message_codes.inc"
#include "protocol/message_layouts.h"

namespace korvane {

inline constexpr std::int32_t kSecureCommandShort = KORVANE_SECURE_COMMAND_SHORT;
inline constexpr std::int32_t kSecureCommandLong = KORVANE_SECURE_COMMAND_LONG;
inline constexpr std::int32_t kSecuredDataSize = secure_command_field::kBlock.size;
inline constexpr int kSecuredDataAt = secure_command_field::kBlock.offset;  // in the 48-byte form

// Offsets within a SecuredData block.
namespace secured_data {
inline constexpr int kLength = secured_data_field::kLength.offset;
inline constexpr int kChecksum = secured_data_field::kChecksum.offset;
inline constexpr int kCipher = secured_data_field::kCipher.offset;
inline constexpr int kCipherSize = secured_data_field::kCipher.size;
}  // namespace secured_data

// Operation codes of the secured request.
// Lock function 0x20 + n is operation kLockFirst + n; kLockClear (0x23)
// carries no data.
namespace secure_operation {
#define KORVANE_SECURE_CONSTANT(constant, value, name, answerBody) inline constexpr std::uint8_t constant = value;
KORVANE_SECURE_OPERATIONS(KORVANE_SECURE_CONSTANT)
#undef KORVANE_SECURE_CONSTANT
}  // namespace secure_operation

// The body size of the secured answer to each operation.
namespace secured_answer_body {
#define KORVANE_SECURE_ANSWER_BODY(constant, value, name, answerBody) \
    inline constexpr std::int32_t constant = answerBody;
KORVANE_SECURE_OPERATIONS(KORVANE_SECURE_ANSWER_BODY)
#undef KORVANE_SECURE_ANSWER_BODY
}  // namespace secured_answer_body

// The security lock's functions, 0x20 to 0x23: function 0x20 + n is
// operation kLockFirst + n.
inline constexpr std::int32_t kLockFunctionFirst = 0x20;
inline constexpr std::int32_t kLockFunctionClear = 0x23;  // carries no data

// Writes the header, the operation and the data-block length of a secured
// request into `message`, a zero-filled buffer of `size` bytes (24 or 48).
// The sequence number is the exchange's to write.
void WriteSecureCommand(std::uint8_t* message, std::int32_t size, std::uint8_t operation);

}  // namespace korvane
