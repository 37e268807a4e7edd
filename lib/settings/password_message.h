// SPDX-License-Identifier: MIT
// The password message, 48 bytes, length field 10:
//
//   bytes 0-15   MSG_COMMAND code 9, the caller's sequence
//   byte 16      password type
//   byte 17      30, the bytes that follow it
//   byte 18      28, the bytes from byte 20 to the end
//   bytes 20-27  types 0 and 3: the 8-byte short value as it lies in memory
//   bytes 30-45  type 7: the 16-byte long value as it lies in memory
//
// Types 1 and 4 carry no value; other types do not exist.
#pragma once

#include <cstdint>

namespace korvane {

inline constexpr std::int32_t kPasswordSize = 48;

// Whether `type` is a password operation and the value it carries is given;
// the pointer that the type does not use is not looked at.
bool PasswordArgumentsUsable(std::int32_t type, const std::uint8_t* shortValue, const std::uint8_t* longValue);

// `msg` is a zero-filled buffer of kPasswordSize bytes; the arguments have
// passed PasswordArgumentsUsable.
void BuildPassword(std::uint8_t* msg, std::uint32_t sequence, std::int32_t type, const std::uint8_t* shortValue,
                   const std::uint8_t* longValue);

}  // namespace korvane
