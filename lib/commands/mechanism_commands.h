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

// Byte 18: the rezero mode's low five bits; higher bits are dropped.
constexpr UnitCommand Rezero(std::int32_t mode) { return {unit::kRezero, 0, {static_cast<std::uint8_t>(mode & 0x1F)}}; }

// Loading and moving differ only in the operation. Byte 18: 0x10 and 0x80
// by the two flags; byte 19: the position code.
constexpr UnitCommand CardMovement(UnitOperation operation, std::int32_t position, std::int32_t bit4Flag,
                                   std::int32_t bit7Flag, std::int32_t option) {
    return {operation,
            OptionByte(option),
            {static_cast<std::uint8_t>(BitIfOne(bit4Flag, 0x10) | BitIfOne(bit7Flag, 0x80)),
             static_cast<std::uint8_t>(position)}};
}

// Byte 18: 0x10 for the first switch, 0x40 for the second.
constexpr UnitCommand ICControl(std::int32_t first, std::int32_t second) {
    return {unit::kICControl, 0, {static_cast<std::uint8_t>(BitIfOne(first, 0x10) | BitIfOne(second, 0x40))}};
}

}  // namespace korvane
