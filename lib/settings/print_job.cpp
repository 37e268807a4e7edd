// SPDX-License-Identifier: MIT
#include "settings/print_job.h"

#include "korvane.h"
#include "protocol/message_header.h"

namespace korvane {

namespace {

constexpr std::uint8_t kPrintJobOption = 2;

// The only little-endian fields of the protocol.
void PutText(std::uint8_t* field, const char16_t* text, int limit) {
    for (std::ptrdiff_t i = 0; i < limit && text[i] != 0; ++i) {
        field[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        field[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
}

}  // namespace

void BuildPrintJob(std::uint8_t* msg, const platform::LocalTime& now, const char16_t* firstText,
                   const char16_t* secondText) {
    WriteHeader(msg, MSG_CONTROL, control::kPrintJob, kPrintJobSize, kPrintJobOption, PRINT_JOB_SEQUENCE);
    using namespace print_job_field;
    msg[kYear.offset] = static_cast<std::uint8_t>(now.year - KORVANE_JOB_YEAR_BASE);  // its low 8 bits
    msg[kMonth.offset] = static_cast<std::uint8_t>(now.month - KORVANE_JOB_MONTH_BASE);
    msg[kDay.offset] = static_cast<std::uint8_t>(now.day);
    msg[kHour.offset] = static_cast<std::uint8_t>(now.hour);
    msg[kMinute.offset] = static_cast<std::uint8_t>(now.minute);
    msg[kSecond.offset] = static_cast<std::uint8_t>(now.second);
    PutText(msg + kFirstText.offset, firstText, JOB_TEXT1_UNITS);
    PutText(msg + kSecondText.offset, secondText, JOB_TEXT2_UNITS);
}

}  // namespace korvane
