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
    list[0] = MSG_COMMAND;
    PutBe16(list + 1, code);
    list[11] = option;
    PutBe32(list + 12, sequence);
}

}  // namespace korvane
