// SPDX-License-Identifier: MIT
// The printer's vendor identification: up to 16 bytes that the printer sends
// enciphered under a key built from a 16-bit code that the caller gives.
#pragma once

#include <cstdint>

#include "korvane.h"

namespace korvane {

inline constexpr std::int32_t kVendorIdSize = VENDOR_ID_SIZE;

// Reads the identification over a datagram session. On RC_OK all 16
// deciphered bytes are in `identification` and the length the printer gave
// (0 to 16) in *length; on every failure both are untouched. XRC_BAD_REPLY
// covers an answer that is not a 32-byte secured answer, a length above 16
// and a checksum that does not match.
std::int32_t ReadVendorId(std::int32_t family, const std::uint8_t* address, std::int32_t code,
                          std::uint8_t* identification, std::int32_t* length);

}  // namespace korvane
