// SPDX-License-Identifier: MIT
// The 16-byte header that opens every message, the message classes and the
// codes of each class.
//
//   byte 0      class
//   bytes 1-2   code (every code in use is below 256)
//   byte 3      0
//   bytes 4-7   length: 4-byte words after byte 7, (size - 8) / 4
//   bytes 8-11  printer to host: status word; host to printer: bytes 8-10
//               zero and byte 11 an option byte
//   bytes 12-15 sequence number
#pragma once

#include <cstdint>

#include "protocol/byte_order.h"

namespace korvane {

inline constexpr std::uint8_t MSG_COMMAND = 0xF0;
inline constexpr std::uint8_t MSG_COMMAND_REPLY = 0xF1;
inline constexpr std::uint8_t MSG_CONTROL = 0xF2;
inline constexpr std::uint8_t MSG_CONTROL_REPLY = 0xF3;

inline constexpr int kHeaderSize = 16;
inline constexpr int kKeepAliveSize = 8;
// Every receive of the library takes one message into a buffer of this size.
inline constexpr int kReceiveCapacity = 512;

// MSG_COMMAND codes.
namespace command {
inline constexpr std::uint16_t kUnit = 1;
inline constexpr std::uint16_t kImage = 2;
inline constexpr std::uint16_t kLookUpTable = 3;
inline constexpr std::uint16_t kSettingRequest = 4;
inline constexpr std::uint16_t kPropertyRequest = 5;
inline constexpr std::uint16_t kStatusRequest = 6;
inline constexpr std::uint16_t kLogDataRequest = 7;
inline constexpr std::uint16_t kSettingValues = 8;
inline constexpr std::uint16_t kPassword = 9;
inline constexpr std::uint16_t kSettingRequest2 = 0x0A;
inline constexpr std::uint16_t kSecured = 0x0B;
}  // namespace command

// MSG_COMMAND_REPLY codes: 2 is the error reply, 3 to 8 are answers.
namespace command_reply {
inline constexpr std::uint16_t kError = 2;
inline constexpr std::uint16_t kUnitAnswer = 3;  // body byte 0: the unit operation answered
inline constexpr std::uint16_t kSettings = 4;
inline constexpr std::uint16_t kProperties = 5;
inline constexpr std::uint16_t kStatus = 6;
inline constexpr std::uint16_t kLogData = 7;
inline constexpr std::uint16_t kSecured = 8;
}  // namespace command_reply

// Unit operation codes: byte 16 of a unit command, and byte 0 of the body
// of the answer to it.
namespace unit_code {
inline constexpr std::uint8_t kTestUnitReady = 1;
inline constexpr std::uint8_t kReadPosition = 2;
inline constexpr std::uint8_t kRezero = 3;
inline constexpr std::uint8_t kLoadCard = 4;
inline constexpr std::uint8_t kMoveCard = 5;
inline constexpr std::uint8_t kPrintOnFilm = 6;
inline constexpr std::uint8_t kPrintOnCard = 7;
inline constexpr std::uint8_t kReadMagnetic = 8;
inline constexpr std::uint8_t kWriteMagnetic = 9;
inline constexpr std::uint8_t kICControl = 10;
inline constexpr std::uint8_t kSecurityPrint = 11;
}  // namespace unit_code

// MSG_CONTROL codes.
namespace control {
inline constexpr std::uint16_t kKeepAlive = 1;
inline constexpr std::uint16_t kIdentify = 2;
inline constexpr std::uint16_t kPrintJob = 3;
inline constexpr std::uint16_t kQueueStatus = 4;
}  // namespace control

// MSG_CONTROL_REPLY codes.
namespace control_reply {
inline constexpr std::uint16_t kRefused = 1;
inline constexpr std::uint16_t kAccepted = 2;
inline constexpr std::uint16_t kGoAhead2 = 3;
inline constexpr std::uint16_t kGoAhead1 = 4;
inline constexpr std::uint16_t kPrinterInfo = 5;
inline constexpr std::uint16_t kControlAnswer = 6;
}  // namespace control_reply

// A caller's flag sets `bit` only when it equals 1; any other value, also
// another non-zero one, leaves it clear.
constexpr std::uint8_t BitIfOne(std::int32_t flag, std::uint8_t bit) { return flag == 1 ? bit : 0; }

// Size of a message of `bodyBytes` after the header, padded to whole words.
constexpr std::int64_t PaddedSize(std::int64_t bytes) { return (bytes + 3) & ~std::int64_t{3}; }

// Writes a host-to-printer header into the first 16 bytes of `msg`, whose
// total size is `size`. The rest of the header stays as the caller's
// zero-filled buffer has it.
inline void WriteHeader(std::uint8_t* msg, std::uint8_t cls, std::uint16_t code, std::uint32_t size,
                        std::uint8_t option, std::uint32_t sequence) {
    msg[0] = cls;
    PutBe16(msg + 1, code);
    msg[3] = 0;
    PutBe32(msg + 4, (size - 8) / 4);
    msg[8] = msg[9] = msg[10] = 0;
    msg[11] = option;
    PutBe32(msg + 12, sequence);
}

inline std::uint8_t HeaderClass(const std::uint8_t* msg) { return msg[0]; }
inline std::uint16_t HeaderCode(const std::uint8_t* msg) { return GetBe16(msg + 1); }
inline std::uint32_t HeaderLength(const std::uint8_t* msg) { return GetBe32(msg + 4); }
inline std::uint32_t HeaderStatus(const std::uint8_t* msg) { return GetBe32(msg + 8); }
inline std::uint32_t HeaderSequence(const std::uint8_t* msg) { return GetBe32(msg + 12); }

}  // namespace korvane
