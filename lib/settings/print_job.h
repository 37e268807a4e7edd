// SPDX-License-Identifier: MIT
// The print-job announcement, 124 bytes, length field 29:
//
//   bytes 0-15     MSG_CONTROL code 3, option byte 2, sequence
//                  PRINT_JOB_SEQUENCE (not the caller's)
//   bytes 20-25    the host's local time: year - 1900 (low 8 bits), month
//                  0-11, day 1-31, hour, minute, second
//   bytes 28-59    first text: up to 16 UTF-16 code units, little-endian
//   bytes 60-123   second text: up to 32 code units, little-endian
//
// A text is copied up to its terminating zero or its field's limit; one that
// fills its field has no terminator in the message. The rest stays zero.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace korvane {

inline constexpr std::int32_t kPrintJobSize = 124;

// `msg` is a zero-filled buffer of kPrintJobSize bytes.
void BuildPrintJob(std::uint8_t* msg, const platform::LocalTime& now, const char16_t* firstText,
                   const char16_t* secondText);

}  // namespace korvane
