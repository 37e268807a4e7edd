// SPDX-License-Identifier: MIT
#include "commands/unit_command.h"

#include <cstring>

#include "session/build_and_send.h"

namespace korvane {

std::int32_t SendUnitCommand(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                             const UnitCommand& command) {
    const std::uint8_t size = command.operation.size;
    return BuildAndSendCommand(
        session, error, command::kUnit, size, command.option, sequence, [&](std::uint8_t* message) {
            message[unit_parameter_field::kOperation.offset] = command.operation.code;
            message[unit_parameter_field::kParameterLength.offset] = static_cast<std::uint8_t>(size - kUnitFixedPart);
            std::memcpy(message + kUnitFixedPart, command.parameters, size - kUnitFixedPart);
        });
}

}  // namespace korvane
