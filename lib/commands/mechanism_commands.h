// SPDX-License-Identifier: MIT
// Parameter bytes of the mechanism's unit commands: readiness, position,
// rezero, card loading and moving, and the IC station's switches.
#pragma once

#include <cstdint>

#include "commands/unit_command.h"

namespace korvane {

// Flags that are not validated count as set only when they equal 1.

constexpr bool IsCardPosition(std::int32_t position) { return position >= 0 && position <= 5; }

constexpr UnitCommand TestUnitReady() { return {unit::kTestUnitReady}; }
constexpr UnitCommand ReadPosition() { return {unit::kReadPosition}; }

// The flag byte: the rezero mode's low five bits; higher bits are dropped.
constexpr UnitCommand Rezero(std::int32_t mode) {
    UnitCommand command{unit::kRezero};
    SetParameter(command, unit_parameter_field::kFlags, static_cast<std::uint8_t>(mode & unit_flag::kRezeroModeMask));
    return command;
}

// Loading and moving differ only in the operation. The flag byte: bits 4
// and 7 by the two flags; then the position code.
constexpr UnitCommand CardMovement(UnitOperation operation, std::int32_t position, std::int32_t bit4Flag,
                                   std::int32_t bit7Flag, std::int32_t option) {
    UnitCommand command{operation, OptionByte(option)};
    SetParameter(
        command, unit_parameter_field::kFlags,
        static_cast<std::uint8_t>(BitIfOne(bit4Flag, unit_flag::kBit4) | BitIfOne(bit7Flag, unit_flag::kBit7)));
    SetParameter(command, unit_parameter_field::kPosition, static_cast<std::uint8_t>(position));
    return command;
}

// The flag byte: one bit for each of the IC station's switches.
constexpr UnitCommand ICControl(std::int32_t first, std::int32_t second) {
    UnitCommand command{unit::kICControl};
    SetParameter(command, unit_parameter_field::kFlags,
                 static_cast<std::uint8_t>(BitIfOne(first, unit_flag::kICFirstSwitch) |
                                           BitIfOne(second, unit_flag::kICSecondSwitch)));
    return command;
}

}  // namespace korvane
