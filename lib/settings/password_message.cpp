// SPDX-License-Identifier: MIT
#include "settings/password_message.h"

#include <cstring>

#include "korvane.h"
#include "protocol/message_codes.inc"
#include "protocol/message_header.h"

namespace korvane {

namespace {

using password_field::kBytesAfter;
using password_field::kBytesFromValue;
using password_field::kLongValue;
using password_field::kShortValue;
static_assert(kShortValue.size == PASSWORD_SHORT_SIZE && kLongValue.size == PASSWORD_LONG_SIZE);

}  // namespace

bool PasswordArgumentsUsable(std::int32_t type, const std::uint8_t* shortValue, const std::uint8_t* longValue) {
    switch (PasswordValueOfType(type)) {
        case PasswordValue::kNothing: return true;
        case PasswordValue::kShort: return shortValue != nullptr;
        case PasswordValue::kLong: return longValue != nullptr;
        case PasswordValue::kUnknown: break;
    }
    return false;
}

void BuildPassword(std::uint8_t* msg, std::uint32_t sequence, std::int32_t type, const std::uint8_t* shortValue,
                   const std::uint8_t* longValue) {
    WriteHeader(msg, MSG_COMMAND, command::kPassword, kPasswordSize, 0, sequence);
    msg[password_field::kType.offset] = static_cast<std::uint8_t>(type);
    msg[kBytesAfter.offset] = kPasswordSize - kBytesAfter.end();
    msg[kBytesFromValue.offset] = kPasswordSize - kShortValue.offset;
    const PasswordValue carries = PasswordValueOfType(type);
    if (carries == PasswordValue::kShort) std::memcpy(msg + kShortValue.offset, shortValue, kShortValue.size);
    if (carries == PasswordValue::kLong) std::memcpy(msg + kLongValue.offset, longValue, kLongValue.size);
}

}  // namespace korvane
