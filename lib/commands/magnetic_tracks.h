// SPDX-License-Identifier: MIT
// Track codes of the magnetic encoder: which of the three slots a code
// belongs to, the character set its characters travel in and how many
// characters a track holds at most.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "protocol/track_codes.inc"

namespace korvane {

// The 6-bit and 4-bit sets are the alphanumeric and numeric sets of
// ISO/IEC 7811; characters outside a set's range are reduced, not refused.
enum class CharacterSet { k7Bit, k6Bit, k4Bit };

struct TrackCode {
    std::uint8_t code;
    std::uint8_t slot;  // 0, 1 or 2 for tracks 1, 2 and 3
    CharacterSet set;
    std::uint8_t maxCharacters;
};

inline constexpr int kTrackSlots = 3;

constexpr CharacterSet SetOfBits(int bits) {
    return bits == 6 ? CharacterSet::k6Bit : bits == 4 ? CharacterSet::k4Bit : CharacterSet::k7Bit;
}

#define KORVANE_TRACK_CODE(constant, track, bits, characters) {constant, (track)-1, SetOfBits(bits), characters},
inline constexpr TrackCode kTrackCodes[] = {KORVANE_TRACK_CODES(KORVANE_TRACK_CODE)};
#undef KORVANE_TRACK_CODE

// The row of `code` if the code belongs to `slot`, else null. 0 is no code.
constexpr const TrackCode* FindTrackCode(std::int32_t code, int slot) {
    for (const TrackCode& row : kTrackCodes) {
        if (row.code == code && row.slot == slot) return &row;
    }
    return nullptr;
}

// The set in which a code's characters travel; codes the printer reports
// that the library does not know travel in the 7-bit set.
constexpr CharacterSet CharacterSetOf(std::uint8_t code) {
    for (const TrackCode& row : kTrackCodes) {
        if (row.code == code) return row.set;
    }
    return CharacterSet::k7Bit;
}

constexpr std::uint8_t EncodeCharacter(CharacterSet set, std::uint8_t c) {
    switch (set) {
        case CharacterSet::k6Bit: return static_cast<std::uint8_t>((c - 0x20) & 0x3F);
        case CharacterSet::k4Bit: return static_cast<std::uint8_t>(c & 0x0F);
        case CharacterSet::k7Bit: break;
    }
    return static_cast<std::uint8_t>(c & 0x7F);
}

constexpr std::uint8_t DecodeCharacter(CharacterSet set, std::uint8_t b) {
    switch (set) {
        case CharacterSet::k6Bit: return static_cast<std::uint8_t>((b & 0x3F) + 0x20);
        case CharacterSet::k4Bit: return static_cast<std::uint8_t>((b & 0x0F) + 0x30);
        case CharacterSet::k7Bit: break;
    }
    return static_cast<std::uint8_t>(b & 0x7F);
}

}  // namespace korvane
