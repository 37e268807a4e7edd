// SPDX-License-Identifier: MIT
// The unit command: one MSG_COMMAND of code 1 that drives the mechanism,
// the print engine, the magnetic encoder or the IC station. Byte 11 of the
// header is the option byte; the operation, the parameter length and the
// parameters are laid out in unit_parameter_field. Most operations take
// the 20-byte form (parameter length 2), some the 24-byte form (6); the
// magnetic write uses a third, variable form of the same layout.
#pragma once

#include <cstdint>

#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
#include "session/printer_session.h"

namespace korvane {

struct UnitOperation {
    std::uint8_t code;
    std::uint8_t size;  // 20 or 24; the magnetic write's shortest (protocol/message_codes.inc)
};

namespace unit {
#define KORVANE_UNIT_OPERATION(constant, value, name, size) inline constexpr UnitOperation constant{value, size};
KORVANE_UNIT_OPERATIONS(KORVANE_UNIT_OPERATION)
#undef KORVANE_UNIT_OPERATION
}  // namespace unit

inline constexpr int kUnitMaxParameters = 6;

// The option byte of the five commands that take an option argument: only
// the value 1 sets it.
constexpr std::uint8_t OptionByte(std::int32_t option) { return BitIfOne(option, kOptionSet); }

// One fixed-form unit command: its operation, option byte and parameter
// bytes (from the flag byte on; those beyond the form's are not sent).
struct UnitCommand {
    UnitOperation operation;
    std::uint8_t option = 0;
    std::uint8_t parameters[kUnitMaxParameters] = {};
};

// Sets the one-byte parameter `field` (unit_parameter_field) of `command`.
constexpr void SetParameter(UnitCommand& command, MessageField field, std::uint8_t value) {
    command.parameters[field.offset - kUnitFixedPart] = value;
}

// Builds the command with `sequence` in bytes 12-15 and sends it whole.
std::int32_t SendUnitCommand(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                             const UnitCommand& command);

}  // namespace korvane
