// SPDX-License-Identifier: MIT
#include "settings/request_lists.h"

#include <cstring>

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "protocol/message_layouts.h"

namespace korvane {

namespace {

// The length word's low byte: a list stays below 256 words, so the
// other three stay zero.
constexpr int kLengthLowByte = header_field::kLength.end() - 1;

// Words of an item that carries `length` (0 or more) data bytes.
std::uint32_t ItemWords(std::int32_t length) { return SettingItemWords(static_cast<std::uint32_t>(length)); }

// A request list's item is one word of the length field.
constexpr int kRequestItem = KORVANE_REQUEST_ITEM_SIZE;
static_assert(kRequestItem == 4);

// Item words that the list holds by its length field. A length field below
// 2 wraps to a huge count, which every bound below refuses.
std::uint32_t ListedWords(const std::uint8_t* list) { return HeaderLength(list) - 2; }

// Writes one setting-value item at `at`, padding included.
void WriteSettingItem(std::uint8_t* at, std::int32_t id, std::int32_t length, const std::uint8_t* data,
                      std::uint32_t words) {
    using namespace setting_item_field;
    const std::size_t n = static_cast<std::size_t>(length);
    at[kId.offset] = static_cast<std::uint8_t>(id);
    at[kItemLength.offset] = static_cast<std::uint8_t>(4 * words - kItemLength.end());
    at[kDataLength.offset] = static_cast<std::uint8_t>(n);
    std::memcpy(at + kValue.offset, data, n);
    // The buffer past the list's end may hold an older list's bytes.
    std::memset(at + kValue.offset + n, 0, 4 * words - kValue.offset - n);
}

}  // namespace

std::int32_t CheckSettingValueLength(std::int32_t length) {
    if (length < 0) return RC_BAD_PARAMETER;
    if (ItemWords(length) > kMaxInfoItems) return RC_LIST_FULL;
    if (length > kMaxSettingValueBytes) return RC_BAD_PARAMETER;
    return RC_OK;
}

void StartInfoRequestList(std::uint8_t* list, std::int32_t id) {
    std::memset(list, 0, kRequestListSize);
    list[kLengthLowByte] = 3;
    list[kHeaderSize] = static_cast<std::uint8_t>(id);
}

std::int32_t AppendInfoRequest(std::uint8_t* list, std::int32_t id) {
    const std::uint32_t count = ListedWords(list);
    if (count >= kMaxInfoItems) return RC_LIST_FULL;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Compared as 32-bit values: an identifier of 256 or more is stored
        // by its low byte but matches no item.
        if (list[kHeaderSize + kRequestItem * i] == id) return RC_ITEM_EXISTS;
    }
    std::uint8_t* item = list + kHeaderSize + std::size_t{kRequestItem} * count;
    item[0] = static_cast<std::uint8_t>(id);
    item[1] = item[2] = item[3] = 0;
    list[kLengthLowByte] = static_cast<std::uint8_t>(count + 3);
    return RC_OK;
}

void StartSettingValueList(std::uint8_t* list) {
    std::memset(list, 0, kHeaderSize);
    list[kLengthLowByte] = 2;
}

std::int32_t StartSettingValueListWith(std::uint8_t* list, std::int32_t id, std::int32_t length,
                                       const std::uint8_t* data) {
    const std::uint32_t words = ItemWords(length);
    std::memset(list, 0, kHeaderSize);
    list[kLengthLowByte] = static_cast<std::uint8_t>(words + 2);
    WriteSettingItem(list + kHeaderSize, id, length, data, words);
    return RC_OK;
}

std::int32_t AppendSettingValue(std::uint8_t* list, std::int32_t id, std::int32_t length, const std::uint8_t* data) {
    const std::uint32_t words = ItemWords(length);
    const std::uint32_t listed = ListedWords(list);
    if (listed > kMaxSettingWords || words > kMaxSettingWords - listed) return RC_LIST_FULL;

    // The walk follows the item length bytes, whatever they hold; every
    // position it reads lies below the list's end, at most byte 503.
    const std::uint32_t end = kHeaderSize + 4 * listed;
    using namespace setting_item_field;
    // The next item lies past the item length and the bytes that it counts.
    constexpr std::uint32_t kToNext = kItemLength.end();
    for (std::uint32_t at = kHeaderSize; at < end; at += kToNext + list[at + kItemLength.offset]) {
        if (list[at + kId.offset] == id) return RC_ITEM_EXISTS;
    }
    WriteSettingItem(list + end, id, length, data, words);
    list[kLengthLowByte] = static_cast<std::uint8_t>(listed + words + 2);
    return RC_OK;
}

}  // namespace korvane
