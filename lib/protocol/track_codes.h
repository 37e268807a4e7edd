// SPDX-License-Identifier: MIT
// The magnetic encoder's track codes (protocol/track_codes.inc) as rows.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "protocol/track_codes.inc"

namespace korvane {

struct TrackCodeRow {
    std::uint8_t code;
    int track;  // 1, 2 or 3
    int bits;   // 7, 6 or 4 bits per character
    int maxCharacters;
};

#define KORVANE_TRACK_ROW(constant, track, bits, characters) {constant, track, bits, characters},
inline constexpr TrackCodeRow kTrackCodeRows[] = {KORVANE_TRACK_CODES(KORVANE_TRACK_ROW)};
#undef KORVANE_TRACK_ROW

// The track (1 to 3) that `code` belongs to, 0 for a code without a row.
constexpr int TrackOfCode(std::int32_t code) {
    for (const TrackCodeRow& row : kTrackCodeRows)
        if (row.code == code) return row.track;
    return 0;
}

}  // namespace korvane
