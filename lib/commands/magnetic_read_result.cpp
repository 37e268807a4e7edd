// SPDX-License-Identifier: MIT
#include "commands/magnetic_read_result.h"

#include <cstring>

#include "commands/magnetic_tracks.h"
#include "korvane.h"
#include "protocol/message_layouts.h"

namespace korvane {

namespace {

namespace field = magnetic_read_field;
namespace entry_field = track_entry_field;

constexpr std::int32_t kEntriesOffset = field::kEntries.offset;
constexpr std::int32_t kEntryHead = entry_field::kCharacters.offset;
// The result keeps the operation, the result byte and the entry count, then
// the entries; it drops the unused and the zero byte.
constexpr std::int32_t kKept = 3;
constexpr std::int32_t kDropped = kEntriesOffset - kKept;

// True when the payload is long enough and its N entries lie inside it.
bool WellFormed(const std::uint8_t* payload, std::int32_t count) {
    if (count < kEntriesOffset || payload[field::kZero.offset] != 0) return false;
    std::int32_t p = kEntriesOffset;
    for (int entry = 0; entry < payload[field::kEntryCount.offset]; ++entry) {
        if (count - p < kEntryHead) return false;
        const std::int32_t characters = payload[p + entry_field::kCount.offset];
        if (count - p - kEntryHead < characters) return false;
        p += kEntryHead + characters;
    }
    return true;
}

}  // namespace

bool DecodeMagneticRead(const std::uint8_t* payload, std::int32_t count, std::uint8_t* data, std::int32_t* length) {
    if (!WellFormed(payload, count)) {
        std::memcpy(data, payload, static_cast<std::size_t>(count));
        *length = count;
        return false;
    }
    data[0] = payload[field::kOperation.offset];
    data[1] = payload[field::kResult.offset];
    data[2] = payload[field::kEntryCount.offset];
    std::memcpy(data + kKept, payload + kEntriesOffset, static_cast<std::size_t>(count - kEntriesOffset));
    std::int32_t p = kKept;
    for (int entry = 0; entry < data[2]; ++entry) {
        const CharacterSet set = CharacterSetOf(data[p + entry_field::kCode.offset]);
        const std::int32_t characters = data[p + entry_field::kCount.offset];
        std::uint8_t* encoded = data + p + kEntryHead;
        for (std::int32_t i = 0; i < characters; ++i) encoded[i] = DecodeCharacter(set, encoded[i]);
        p += kEntryHead + characters;
    }
    *length = count - kDropped;
    return true;
}

std::int32_t FinishMagneticRead(std::int32_t result, std::int32_t kind, const std::uint8_t* body, std::uint8_t* data,
                                std::int32_t* length) {
    if ((result != 0 && result != 1) || kind != REPLY_KIND_MAGNETIC_READ) return result;
    return DecodeMagneticRead(body, *length, data, length) ? result : RC_BAD_REPLY;
}

}  // namespace korvane
