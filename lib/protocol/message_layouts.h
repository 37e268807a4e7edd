// SPDX-License-Identifier: MIT
// The fields of the messages of fixed form (protocol/message_layouts.inc)
// as offsets and sizes in bytes, one namespace for each message.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "protocol/message_codes.inc"
#include "protocol/message_layouts.inc"

namespace korvane {

struct MessageField {
    int offset;
    int size;
    // The offset just past the field.
    constexpr int end() const { return offset + size; }
};

#define KORVANE_MESSAGE_FIELD(constant, offset, size, name) inline constexpr MessageField constant{offset, size};

// The header's fields, by offset from the message's start.
namespace header_field {
KORVANE_HEADER_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace header_field
static_assert(header_field::kLength.end() == KORVANE_KEEP_ALIVE_SIZE, "the keep-alive ends with the length word");
static_assert(header_field::kSequence.end() == KORVANE_HEADER_SIZE, "the sequence number ends the header");

namespace setting_item_field {
KORVANE_SETTING_ITEM_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace setting_item_field

// The words of a setting-value item that carries `n` data bytes: the
// fewest that hold the bytes before the value and the value. Unsigned, so
// that any 32-bit count a caller gives is counted without overflow.
constexpr std::uint32_t SettingItemWords(std::uint32_t n) {
    return (n + std::uint32_t{setting_item_field::kValue.offset} + 3) / 4;
}

namespace transfer_field {
KORVANE_TRANSFER_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace transfer_field

namespace password_field {
KORVANE_PASSWORD_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace password_field

namespace print_job_field {
KORVANE_PRINT_JOB_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace print_job_field

namespace secure_command_field {
KORVANE_SECURE_COMMAND_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace secure_command_field

// Offsets within a SecuredData block.
namespace secured_data_field {
KORVANE_SECURED_DATA_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace secured_data_field

// Offsets within the body of a secured answer.
namespace secured_answer_field {
KORVANE_SECURED_ANSWER_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace secured_answer_field

// Offsets within the body of a log data answer.
namespace log_answer_field {
KORVANE_LOG_ANSWER_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace log_answer_field

// A unit command's operation and parameters, by offset from its start.
namespace unit_parameter_field {
KORVANE_UNIT_PARAMETER_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace unit_parameter_field

// The bits of a unit command's flag byte.
namespace unit_flag {
inline constexpr std::uint8_t kRezeroModeMask = KORVANE_UNIT_FLAG_REZERO_MODE;
inline constexpr std::uint8_t kBit4 = KORVANE_UNIT_FLAG_BIT4;
inline constexpr std::uint8_t kBit5 = KORVANE_UNIT_FLAG_BIT5;
inline constexpr std::uint8_t kBit7 = KORVANE_UNIT_FLAG_BIT7;
inline constexpr std::uint8_t kFilmFieldMask = KORVANE_UNIT_FLAG_FILM_FIELD;
inline constexpr std::uint8_t kICFirstSwitch = KORVANE_UNIT_FLAG_IC_FIRST;
inline constexpr std::uint8_t kICSecondSwitch = KORVANE_UNIT_FLAG_IC_SECOND;
}  // namespace unit_flag

// Offsets within the body of the answer to a magnetic read.
namespace magnetic_read_field {
KORVANE_MAGNETIC_READ_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace magnetic_read_field

// Offsets within a track entry.
namespace track_entry_field {
KORVANE_TRACK_ENTRY_FIELDS(KORVANE_MESSAGE_FIELD)
}  // namespace track_entry_field

#undef KORVANE_MESSAGE_FIELD

static_assert(KORVANE_PRINTER_INFO_ANSWER_SIZE == KORVANE_HEADER_SIZE + PRINTER_INFO_SIZE,
              "the answer is the header and the record");
static_assert(transfer_field::kDataLength.end() == KORVANE_TRANSFER_FIXED_PART, "the data follows its length");
static_assert(password_field::kLongValue.end() <= KORVANE_PASSWORD_SIZE, "the values lie inside the message");
static_assert(print_job_field::kFirstText.size == 2 * JOB_TEXT1_UNITS &&
                  print_job_field::kSecondText.size == 2 * JOB_TEXT2_UNITS,
              "a text field holds its code units");
static_assert(print_job_field::kSecondText.end() == KORVANE_PRINT_JOB_SIZE, "the second text ends the message");
static_assert(secure_command_field::kBlock.offset == KORVANE_SECURE_COMMAND_SHORT &&
                  secure_command_field::kBlock.end() == KORVANE_SECURE_COMMAND_LONG,
              "the data block makes the long form");
static_assert(secured_data_field::kCipher.end() == secure_command_field::kBlock.size, "the cipher ends the block");
static_assert(secured_answer_field::kVendorBlock.size == secure_command_field::kBlock.size, "one SecuredData block");

static_assert(unit_parameter_field::kParameterLength.end() == KORVANE_UNIT_FIXED_PART &&
                  unit_parameter_field::kFlags.offset == KORVANE_UNIT_FIXED_PART,
              "the flag byte opens the parameters");
static_assert(unit_parameter_field::kTrackCount.end() == unit_parameter_field::kTrackEntries.offset,
              "a magnetic write's entries follow their count");
static_assert(magnetic_read_field::kEntryCount.end() == magnetic_read_field::kEntries.offset,
              "the read answer's entries follow their count");
static_assert(track_entry_field::kCount.end() == track_entry_field::kCharacters.offset,
              "an entry's characters follow their count");

}  // namespace korvane
