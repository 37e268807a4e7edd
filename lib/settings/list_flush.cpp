// SPDX-License-Identifier: MIT
#include "settings/list_flush.h"

#include "protocol/byte_order.h"
#include "protocol/message_header.h"

namespace korvane {

namespace {
// Length fields of 2 to 126: a bare header up to the whole 512 bytes.
constexpr std::uint32_t kMaxListedWords = 124;
}  // namespace

std::int32_t ListWireSize(const std::uint8_t* list) {
    const std::uint32_t listed = HeaderLength(list) - 2;  // below 2 wraps, and is refused
    if (listed > kMaxListedWords) return 0;
    return static_cast<std::int32_t>((listed + 4) * 4);
}

void CompleteListHeader(std::uint8_t* list, std::uint16_t code, std::uint8_t option, std::uint32_t sequence) {
    list[header_field::kClass.offset] = MSG_COMMAND;
    PutBe16(list + header_field::kCode.offset, code);
    list[header_field::kOption.offset] = option;
    SetHeaderSequence(list, sequence);
}

}  // namespace korvane
