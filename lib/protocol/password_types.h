// SPDX-License-Identifier: MIT
// The value that each password operation carries, from the rows of
// KORVANE_PASSWORD_TYPES: the library's password message and the simulated
// printer's answer to it read the same rows.
#pragma once

#include <cstdint>

#include "protocol/message_codes.inc"

namespace korvane {

// kUnknown for a type that is no password operation.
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

}  // namespace korvane
