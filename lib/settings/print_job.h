// SPDX-License-Identifier: MIT
// The print-job announcement (KORVANE_PRINT_JOB_FIELDS of
// protocol/message_layouts.inc): MSG_CONTROL code 3, option byte 2,
// sequence PRINT_JOB_SEQUENCE (not the caller's), the host's local time and
// two texts of UTF-16 code units, little-endian.
//
// A text is copied up to its terminating zero or its field's limit; one that
// fills its field has no terminator in the message. The rest stays zero.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "protocol/message_layouts.h"

namespace korvane {

inline constexpr std::int32_t kPrintJobSize = KORVANE_PRINT_JOB_SIZE;

// `msg` is a zero-filled buffer of kPrintJobSize bytes.
void BuildPrintJob(std::uint8_t* msg, const platform::LocalTime& now, const char16_t* firstText,
                   const char16_t* secondText);

}  // namespace korvane
