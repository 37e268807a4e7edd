// SPDX-License-Identifier: MIT
// The 16-byte header that opens every message, the message classes and the
// codes of each class. The header's fields are the rows of
// KORVANE_HEADER_FIELDS (protocol/message_layouts.inc); both ends write and
// read the header only through the functions here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byte_order.h"
#include "protocol/message_bounds.inc"
#include "protocol/message_codes.inc"
#include "protocol/message_layouts.h"

namespace korvane {

#define KORVANE_CLASS_CONSTANT(constant, value) inline constexpr std::uint8_t constant = value;
KORVANE_MESSAGE_CLASSES(KORVANE_CLASS_CONSTANT)
#undef KORVANE_CLASS_CONSTANT

inline constexpr int kHeaderSize = KORVANE_HEADER_SIZE;
inline constexpr int kKeepAliveSize = KORVANE_KEEP_ALIVE_SIZE;
// Every receive of the library takes one message into a buffer of this size.
inline constexpr int kReceiveCapacity = KORVANE_RECEIVE_CAPACITY;

// The codes of each class, in the namespaces command, command_reply,
// control and control_reply.
#define KORVANE_CODE_CONSTANT(cls, space, constant, value, name) \
    namespace space {                                            \
    inline constexpr std::uint16_t constant = value;             \
    }
KORVANE_MESSAGE_CODES(KORVANE_CODE_CONSTANT)
#undef KORVANE_CODE_CONSTANT

// Unit operation codes: byte 16 of a unit command, and byte 0 of the body
// of the answer to it.
namespace unit_code {
#define KORVANE_UNIT_CONSTANT(constant, value, name, size) inline constexpr std::uint8_t constant = value;
KORVANE_UNIT_OPERATIONS(KORVANE_UNIT_CONSTANT)
#undef KORVANE_UNIT_CONSTANT
}  // namespace unit_code

// A unit command's header, operation and parameter length; the parameters
// follow.
inline constexpr int kUnitFixedPart = KORVANE_UNIT_FIXED_PART;
// A data transfer's part before its data.
inline constexpr int kTransferFixedPart = KORVANE_TRANSFER_FIXED_PART;

// The size of a unit command of operation `code` (for the magnetic write,
// its shortest); 0 for a code that is no unit operation.
constexpr int UnitCommandSize(std::uint8_t code) {
#define KORVANE_UNIT_SIZE(constant, value, name, size) \
    if (code == (value)) return size;
    KORVANE_UNIT_OPERATIONS(KORVANE_UNIT_SIZE)
#undef KORVANE_UNIT_SIZE
    return 0;
}

// A caller's flag sets `bit` only when it equals 1; any other value, also
// another non-zero one, leaves it clear.
constexpr std::uint8_t BitIfOne(std::int32_t flag, std::uint8_t bit) { return flag == 1 ? bit : 0; }

// Header byte 11 of a command whose option is set.
inline constexpr std::uint8_t kOptionSet = 2;

// Size of a message of `bodyBytes` after the header, padded to whole words.
constexpr std::int64_t PaddedSize(std::int64_t bytes) { return (bytes + 3) & ~std::int64_t{3}; }

// The length word of a message of `size` bytes: the words after the
// length field.
constexpr std::uint32_t LengthWord(std::size_t size) {
    return static_cast<std::uint32_t>((size - header_field::kLength.end()) / 4);
}

// Writes a printer-to-host header into the first 16 bytes of `msg`, whose
// total size is `size`, with the printer's `status` word.
inline void WriteReplyHeader(std::uint8_t* msg, std::uint8_t cls, std::uint16_t code, std::size_t size,
                             std::uint32_t status, std::uint32_t sequence) {
    msg[header_field::kClass.offset] = cls;
    PutBe16(msg + header_field::kCode.offset, code);
    msg[header_field::kZero.offset] = 0;
    PutBe32(msg + header_field::kLength.offset, LengthWord(size));
    PutBe32(msg + header_field::kStatus.offset, status);
    PutBe32(msg + header_field::kSequence.offset, sequence);
}

// Writes a host-to-printer header into the first 16 bytes of `msg`, whose
// total size is `size`: the host's bytes 8-11 are the printer's status
// word with bytes 8-10 zero and the option byte last.
inline void WriteHeader(std::uint8_t* msg, std::uint8_t cls, std::uint16_t code, std::uint32_t size,
                        std::uint8_t option, std::uint32_t sequence) {
    static_assert(header_field::kOption.end() == header_field::kStatus.end(), "the option byte ends the word");
    WriteReplyHeader(msg, cls, code, size, option, sequence);
}

inline std::uint8_t HeaderClass(const std::uint8_t* msg) { return msg[header_field::kClass.offset]; }
inline std::uint16_t HeaderCode(const std::uint8_t* msg) { return GetBe16(msg + header_field::kCode.offset); }
inline std::uint32_t HeaderLength(const std::uint8_t* msg) { return GetBe32(msg + header_field::kLength.offset); }
inline std::uint8_t HeaderOption(const std::uint8_t* msg) { return msg[header_field::kOption.offset]; }
inline std::uint32_t HeaderStatus(const std::uint8_t* msg) { return GetBe32(msg + header_field::kStatus.offset); }
inline std::uint32_t HeaderSequence(const std::uint8_t* msg) { return GetBe32(msg + header_field::kSequence.offset); }
inline void SetHeaderSequence(std::uint8_t* msg, std::uint32_t sequence) {
    PutBe32(msg + header_field::kSequence.offset, sequence);
}

}  // namespace korvane
