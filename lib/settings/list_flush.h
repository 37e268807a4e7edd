// SPDX-License-Identifier: MIT
// Completing a request or setting-value list for sending. The flush calls
// write four header fields into the caller's list and send it from there:
//
//   byte 0       MSG_COMMAND
//   bytes 1-2    the request's code
//   byte 11      option byte
//   bytes 12-15  the caller's sequence number
//
// Bytes 3-10, the length field among them, and the items stay as the list
// utilities left them.
#pragma once

#include <cstdint>

namespace korvane {

// The list's size on the wire, (length field + 2) * 4, or 0 when the length
// field is outside 2 to 126, the sizes of 16 to 512 bytes that a list
// buffer holds.
std::int32_t ListWireSize(const std::uint8_t* list);

void CompleteListHeader(std::uint8_t* list, std::uint16_t code, std::uint8_t option, std::uint32_t sequence);

}  // namespace korvane
