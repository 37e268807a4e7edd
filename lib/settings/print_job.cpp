// SPDX-License-Identifier: MIT
#include "settings/print_job.h"

#include "korvane.h"
#include "protocol/message_header.h"

namespace korvane {

namespace {

constexpr std::uint8_t kPrintJobOption = 2;
constexpr int kTimeOffset = 20;
constexpr int kFirstTextOffset = 28;
constexpr int kSecondTextOffset = 60;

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
    std::uint8_t* stamp = msg + kTimeOffset;
    stamp[0] = static_cast<std::uint8_t>(now.year - 1900);  // tm_year, its low 8 bits
    stamp[1] = static_cast<std::uint8_t>(now.month - 1);    // tm_mon counts from 0
    stamp[2] = static_cast<std::uint8_t>(now.day);
    stamp[3] = static_cast<std::uint8_t>(now.hour);
    stamp[4] = static_cast<std::uint8_t>(now.minute);
    stamp[5] = static_cast<std::uint8_t>(now.second);
    PutText(msg + kFirstTextOffset, firstText, JOB_TEXT1_UNITS);
    PutText(msg + kSecondTextOffset, secondText, JOB_TEXT2_UNITS);
}

}  // namespace korvane
