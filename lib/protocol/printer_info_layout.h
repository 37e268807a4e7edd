// SPDX-License-Identifier: MIT
// The fields of the PrinterInfo record as the simulated printer lays it out
// (protocol/printer_info_layout.inc), as offsets and sizes in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane.h"
#include "protocol/printer_info_layout.inc"

namespace korvane::info_layout {

struct Field {
    std::size_t offset;
    std::size_t size;
};

#define KORVANE_INFO_FIELD(constant, offset, size, name) inline constexpr Field constant{offset, size};
KORVANE_PRINTER_INFO_FIELDS(KORVANE_INFO_FIELD)
#undef KORVANE_INFO_FIELD

inline constexpr std::uint16_t kLayoutVersionValue = KORVANE_PRINTER_INFO_LAYOUT_VERSION;

static_assert(kIdentity.offset == PRINTER_IDENTITY_OFFSET && kIdentity.size == PRINTER_IDENTITY_SIZE,
              "the serial is the identity that the library reads");
static_assert(kAddress.offset + kAddress.size <= PRINTER_INFO_SIZE, "the fields lie inside the record");

}  // namespace korvane::info_layout
