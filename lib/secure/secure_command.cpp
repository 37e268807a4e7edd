// SPDX-License-Identifier: MIT
#include "secure/secure_command.h"

#include "protocol/message_header.h"

namespace korvane {

void WriteSecureCommand(std::uint8_t* message, std::int32_t size, std::uint8_t operation) {
    WriteHeader(message, MSG_COMMAND, command::kSecured, static_cast<std::uint32_t>(size), 0, 0);
    message[secure_command_field::kOperation.offset] = operation;
    PutBe32(message + secure_command_field::kBlockLength.offset, size == kSecureCommandLong ? kSecuredDataSize : 0);
}

}  // namespace korvane
