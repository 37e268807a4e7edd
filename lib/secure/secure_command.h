// SPDX-License-Identifier: MIT
// The secured request (MSG_COMMAND code 0x0B) and its enciphered data block.
//
//   bytes 0-15   header: length word 4 (24-byte form) or 10 (48-byte form)
//   byte 16      operation code
//   bytes 20-23  length of the data block: 0, or 24
//   bytes 24-47  SecuredData, 48-byte form only:
//       +0       0
//       +1       plaintext length
//       +2..+5   checksum of the plaintext, most significant byte first
//       +8..+23  the plaintext, zero-padded to 16 bytes and enciphered
#pragma once

#include <cstdint>

#include "protocol/message_codes.inc"

namespace korvane {

inline constexpr std::int32_t kSecureCommandShort = 24;
inline constexpr std::int32_t kSecureCommandLong = 48;
inline constexpr std::int32_t kSecuredDataSize = 24;
inline constexpr int kSecuredDataAt = 24;  // in the 48-byte form

// Offsets within a SecuredData block.
namespace secured_data {
inline constexpr int kLength = 1;
inline constexpr int kChecksum = 2;
inline constexpr int kCipher = 8;
inline constexpr int kCipherSize = 16;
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
