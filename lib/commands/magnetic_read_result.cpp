// SPDX-License-Identifier: MIT
#include "commands/magnetic_read_result.h"

#include <cstring>

#include "commands/magnetic_tracks.h"
#include "korvane.h"

namespace korvane {

namespace {

constexpr std::int32_t kEntriesOffset = 5;
// The result drops payload bytes 1 and 3.
constexpr std::int32_t kDropped = 2;

// True when the payload is long enough and its N entries lie inside it.
bool WellFormed(const std::uint8_t* payload, std::int32_t count) {
    if (count < kEntriesOffset || payload[3] != 0) return false;
    std::int32_t p = kEntriesOffset;
    for (int entry = 0; entry < payload[4]; ++entry) {
        if (count - p < 2) return false;
        const std::int32_t characters = payload[p + 1];
        if (count - p - 2 < characters) return false;
        p += 2 + characters;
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
    data[0] = payload[0];
    data[1] = payload[2];
    data[2] = payload[4];
    std::memcpy(data + 3, payload + kEntriesOffset, static_cast<std::size_t>(count - kEntriesOffset));
    std::int32_t p = 3;
    for (int entry = 0; entry < data[2]; ++entry) {
        const CharacterSet set = CharacterSetOf(data[p]);
        const std::int32_t characters = data[p + 1];
        for (std::int32_t i = 0; i < characters; ++i) {
            data[p + 2 + i] = DecodeCharacter(set, data[p + 2 + i]);
        }
        p += 2 + characters;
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
