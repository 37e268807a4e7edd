// SPDX-License-Identifier: MIT
// The two list forms that the flush calls send, built in the caller's
// 512-byte buffer. Everything, the running length included, lives in that
// buffer: the length field of the header at its start, (bytes / 4) - 2, of
// which only byte 7 is ever written.
//
// InfoRequestList: one identifier per 4-byte word from byte 16, at most 124.
// SettingValueList: items from byte 16 without gaps, each
//   identifier, 4W - 2, n, the n data bytes, zero up to 4W
// where W = (n + 6) / 4 is the item's size in words; at most a length field
// of 124 (504 bytes).
//
// Whatever the buffer holds, these functions read and write only its 512
// bytes: every position they use is derived from a length field that has
// first been checked against the list's bounds.
#pragma once

#include <cstdint>

namespace korvane {

inline constexpr int kRequestListSize = 512;
inline constexpr std::uint32_t kMaxInfoItems = 124;
// Words of items that a setting-value list holds at most: a length field of
// 124, less the header's two words after byte 7.
inline constexpr std::uint32_t kMaxSettingWords = 122;
inline constexpr std::int32_t kMaxSettingValueBytes = 253;

// RC_OK for a value length that an item can carry; RC_BAD_PARAMETER for a
// negative one or one of 254 to 493 bytes, whose item length would not fit
// its byte; RC_LIST_FULL for 494 bytes and more, which no list holds.
std::int32_t CheckSettingValueLength(std::int32_t length);

// Starts a request list that holds `id` alone; the rest of the 512 bytes
// are zeroed.
void StartInfoRequestList(std::uint8_t* list, std::int32_t id);
// Appends `id`: RC_OK, RC_ITEM_EXISTS or RC_LIST_FULL (also when the length
// field is below 2).
std::int32_t AppendInfoRequest(std::uint8_t* list, std::int32_t id);

// Makes the buffer an empty setting-value list; only the header is zeroed.
void StartSettingValueList(std::uint8_t* list);
// Starts a setting-value list that holds this item alone. `length` has
// passed CheckSettingValueLength. Always RC_OK.
std::int32_t StartSettingValueListWith(std::uint8_t* list, std::int32_t id, std::int32_t length,
                                       const std::uint8_t* data);
// Appends the item: RC_OK, RC_LIST_FULL (also when the length field is below
// 2) or RC_ITEM_EXISTS. `length` has passed CheckSettingValueLength.
std::int32_t AppendSettingValue(std::uint8_t* list, std::int32_t id, std::int32_t length, const std::uint8_t* data);

}  // namespace korvane
