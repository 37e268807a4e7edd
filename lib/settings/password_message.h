// SPDX-License-Identifier: MIT
// The password message (KORVANE_PASSWORD_FIELDS of
// protocol/message_layouts.inc): MSG_COMMAND code 9 with the caller's
// sequence, the password type, and the value that the type carries
// (KORVANE_PASSWORD_TYPES) as it lies in memory; other types do not exist.
#pragma once

#include <cstdint>

#include "protocol/message_layouts.h"
#include "protocol/password_types.h"

namespace korvane {

inline constexpr std::int32_t kPasswordSize = KORVANE_PASSWORD_SIZE;

// Whether `type` is a password operation and the value it carries is given;
// the pointer that the type does not use is not looked at.
bool PasswordArgumentsUsable(std::int32_t type, const std::uint8_t* shortValue, const std::uint8_t* longValue);

// `msg` is a zero-filled buffer of kPasswordSize bytes; the arguments have
// passed PasswordArgumentsUsable.
void BuildPassword(std::uint8_t* msg, std::uint32_t sequence, std::int32_t type, const std::uint8_t* shortValue,
                   const std::uint8_t* longValue);

}  // namespace korvane
