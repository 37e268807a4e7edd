// SPDX-License-Identifier: MIT
#include "settings/password_message.h"

#include <cstring>

#include "korvane.h"
#include "protocol/message_codes.inc"
#include "protocol/message_header.h"

namespace korvane {

namespace {

constexpr int kShortOffset = 20;
constexpr int kLongOffset = 30;

enum class Carries { kNothing, kShort, kLong, kUnknown };

Carries ValueOfType(std::int32_t type) {
    switch (type) {
#define KORVANE_PASSWORD_CASE(value, carries, what) \
    case value: return Carries::carries;
        KORVANE_PASSWORD_TYPES(KORVANE_PASSWORD_CASE)
#undef KORVANE_PASSWORD_CASE
        default: return Carries::kUnknown;
    }
}

}  // namespace

bool PasswordArgumentsUsable(std::int32_t type, const std::uint8_t* shortValue, const std::uint8_t* longValue) {
    switch (ValueOfType(type)) {
        case Carries::kNothing: return true;
        case Carries::kShort: return shortValue != nullptr;
        case Carries::kLong: return longValue != nullptr;
        case Carries::kUnknown: break;
    }
    return false;
}

void BuildPassword(std::uint8_t* msg, std::uint32_t sequence, std::int32_t type, const std::uint8_t* shortValue,
                   const std::uint8_t* longValue) {
    WriteHeader(msg, MSG_COMMAND, command::kPassword, kPasswordSize, 0, sequence);
    msg[16] = static_cast<std::uint8_t>(type);
    msg[17] = kPasswordSize - 18;
    msg[18] = kPasswordSize - 20;
    const Carries carries = ValueOfType(type);
    if (carries == Carries::kShort) std::memcpy(msg + kShortOffset, shortValue, PASSWORD_SHORT_SIZE);
    if (carries == Carries::kLong) std::memcpy(msg + kLongOffset, longValue, PASSWORD_LONG_SIZE);
}

}  // namespace korvane
