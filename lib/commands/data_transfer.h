// SPDX-License-Identifier: MIT
// Image planes and look-up tables, each sent as one data transfer: a
// MSG_COMMAND of code 2 (image plane) or 3 (look-up table), laid out by
// KORVANE_TRANSFER_FIELDS of protocol/message_layouts.inc: the plane code,
// the flag byte, the space length and the data length n, then the data as
// the caller gave it, zero-padded to size = (n + 31) AND NOT 3.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "protocol/message_header.h"
#include "protocol/planes.inc"
#include "session/printer_session.h"

namespace korvane {

// The image flag's byte-17 value.
inline constexpr std::uint8_t kImageFlagByte = 0x20;

// Plane codes: the PLANE_ constants, single bits; look-up tables exist for
// some of them only.
constexpr bool IsImagePlane(std::int32_t plane) {
#define KORVANE_PLANE_MATCH(constant, lookUpTable) plane == (constant) ||
    return KORVANE_PLANES(KORVANE_PLANE_MATCH) false;
#undef KORVANE_PLANE_MATCH
}
constexpr bool IsLookUpTablePlane(std::int32_t plane) {
#define KORVANE_PLANE_MATCH(constant, lookUpTable) ((lookUpTable) && plane == (constant)) ||
    return KORVANE_PLANES(KORVANE_PLANE_MATCH) false;
#undef KORVANE_PLANE_MATCH
}

// The wire size of a transfer of n data bytes.
constexpr std::int64_t TransferSize(std::int64_t n) { return (n + 31) & ~std::int64_t{3}; }

// True when n is a byte count whose message size fits a signed 32-bit
// count, the largest message one send can take.
constexpr bool IsTransferLength(std::int32_t n) { return n >= 0 && TransferSize(n) <= INT32_MAX; }

struct DataTransfer {
    std::uint16_t code;  // command::kImage or command::kLookUpTable
    std::uint8_t plane;
    std::uint8_t flagByte;
    const std::uint8_t* data;
    std::int32_t length;  // checked with IsTransferLength
};

// Sends the transfer whole in one gather send: its fixed part from the
// stack, the data from the caller's memory, the padding. Nothing is
// allocated and the data is not copied.
std::int32_t SendDataTransfer(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                              const DataTransfer& transfer);

}  // namespace korvane
