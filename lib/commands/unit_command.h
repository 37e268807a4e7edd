// SPDX-License-Identifier: MIT
// The unit command: one MSG_COMMAND of code 1 that drives the mechanism,
// the print engine, the magnetic encoder or the IC station.
//
//   bytes 0-15  header; byte 11 the option byte
//   byte 16     operation code
//   byte 17     parameter length: 2 (20-byte form) or 6 (24-byte form)
//   bytes 18-   parameters
//
// The magnetic write uses a third, variable form of the same layout.
#pragma once

#include <cstdint>

#include "protocol/message_header.h"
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
// bytes (bytes 18 on; those beyond the form's are not sent).
struct UnitCommand {
    UnitOperation operation;
    std::uint8_t option = 0;
    std::uint8_t parameters[kUnitMaxParameters] = {};
};

// Builds the command with `sequence` in bytes 12-15 and sends it whole.
std::int32_t SendUnitCommand(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                             const UnitCommand& command);

}  // namespace korvane
