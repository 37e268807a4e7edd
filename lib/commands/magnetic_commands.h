// SPDX-License-Identifier: MIT
// The magnetic encoder's unit commands: a read of one to three tracks, and
// a write of one to three tracks in the variable form: option byte 0, flag
// byte 0, the number of tracks present and, per track present in slot
// order, a track entry with the encoded characters (the layouts are
// unit_parameter_field and track_entry_field).
#pragma once

#include <cstdint>

#include "commands/magnetic_tracks.h"
#include "commands/unit_command.h"

namespace korvane {

// One slot of a write, as the caller gave it. A code of 0 leaves the slot
// out; its length and characters are then not looked at.
struct TrackWrite {
    std::int32_t code;
    std::int32_t length;
    const std::uint8_t* characters;
};

using TrackWrites = TrackWrite[kTrackSlots];
using TrackCodes = std::int32_t[kTrackSlots];

// At least one code set, each code one of its slot's, and for each slot set
// characters and a length of at least 1.
bool IsTrackWrite(const TrackWrites& tracks);
// At least one code set and each code 0 or one of its slot's.
bool IsTrackRead(const TrackCodes& codes);

// The tracks field: the three codes as given.
UnitCommand ReadMagnetic(const TrackCodes& codes);

// Sends the write of the tracks present; lengths above a code's maximum are
// cut to it, and only that many characters are read.
std::int32_t SendMagneticWrite(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                               const TrackWrites& tracks);

}  // namespace korvane
