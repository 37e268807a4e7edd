// SPDX-License-Identifier: MIT
// The password message (KORVANE_PASSWORD_FIELDS of
// protocol/message_layouts.inc): MSG_COMMAND code 9 with the caller's
// sequence, the password type, and the value that the type carries
// (KORVANE_PASSWORD_TYPES) as it lies in memory; other types do not exist.
#pragma once

#include <cstdint>

#include "protocol/message_codes.inc"
#include "protocol/message_layouts.h"

namespace korvane {

inline constexpr std::int32_t kPasswordSize = KORVANE_PASSWORD_SIZE;

// The value that a password operation carries; kUnknown for a type that is
// no operation. Inline, so that the simulated printer reads the same rows.
enum class PasswordValue { kNothing, kShort, kLong, kUnknown };
constexpr PasswordValue PasswordValueOfType(std::int32_t type) {
    switch (type) {
#define KORVANE_PASSWORD_CASE(value, carries, what) \
    case value: return PasswordValue::carries;
        KORVANE_PASSWORD_TYPES(KORVANE_PASSWORD_CASE)
#undef KORVANE_PASSWORD_CASE
        default: return PasswordValue::kUnknown;
    }
}

// Whether `type` is a password operation and the value it carries is given;
// the pointer that the type does not use is not looked at.
bool PasswordArgumentsUsable(std::int32_t type, const std::uint8_t* shortValue, const std::uint8_t* longValue);

// `msg` is a zero-filled buffer of kPasswordSize bytes; the arguments have
// passed PasswordArgumentsUsable.
void BuildPassword(std::uint8_t* msg, std::uint32_t sequence, std::int32_t type, const std::uint8_t* shortValue,
                   const std::uint8_t* longValue);

}  // namespace korvane
