// SPDX-License-Identifier: MIT
#include "commands/magnetic_commands.h"

#include "session/build_and_send.h"

namespace korvane {

namespace {

// Each slot's code is 0 or one of the slot's own; not all are 0.
bool AreSlotCodes(const std::int32_t (&codes)[kTrackSlots]) {
    bool any = false;
    for (int slot = 0; slot < kTrackSlots; ++slot) {
        if (codes[slot] == 0) continue;
        if (FindTrackCode(codes[slot], slot) == nullptr) return false;
        any = true;
    }
    return any;
}

// Characters of a present slot that are sent: the length cut to the code's
// maximum.
std::int32_t SentCharacters(const TrackWrite& track, int slot) {
    const std::int32_t maximum = FindTrackCode(track.code, slot)->maxCharacters;
    return track.length < maximum ? track.length : maximum;
}

}  // namespace

bool IsTrackWrite(const TrackWrites& tracks) {
    std::int32_t codes[kTrackSlots];
    for (int slot = 0; slot < kTrackSlots; ++slot) {
        const TrackWrite& t = tracks[slot];
        if (t.code != 0 && (t.characters == nullptr || t.length < 1)) return false;
        codes[slot] = t.code;
    }
    return AreSlotCodes(codes);
}

bool IsTrackRead(const TrackCodes& codes) { return AreSlotCodes(codes); }

UnitCommand ReadMagnetic(const TrackCodes& codes) {
    static_assert(unit_parameter_field::kTracks.size == kTrackSlots, "one code for each slot");
    UnitCommand command{unit::kReadMagnetic};
    for (int slot = 0; slot < kTrackSlots; ++slot) {
        SetParameter(command, {unit_parameter_field::kTracks.offset + slot, 1}, static_cast<std::uint8_t>(codes[slot]));
    }
    return command;
}

std::int32_t SendMagneticWrite(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                               const TrackWrites& tracks) {
    std::int32_t present = 0;
    std::int32_t characters = 0;
    for (int slot = 0; slot < kTrackSlots; ++slot) {
        if (tracks[slot].code == 0) continue;
        ++present;
        characters += SentCharacters(tracks[slot], slot);
    }
    // At most 248 bytes: 79, 37 and 104 characters.
    const int entries = unit_parameter_field::kTrackEntries.offset;
    const int entryHead = track_entry_field::kCharacters.offset;
    const auto size = static_cast<std::uint32_t>(PaddedSize(entries + entryHead * present + characters));
    return BuildAndSendCommand(session, error, command::kUnit, size, 0, sequence, [&](std::uint8_t* message) {
        message[unit_parameter_field::kOperation.offset] = unit::kWriteMagnetic.code;
        message[unit_parameter_field::kParameterLength.offset] = static_cast<std::uint8_t>(size - kUnitFixedPart);
        message[unit_parameter_field::kTrackCount.offset] = static_cast<std::uint8_t>(present);
        std::uint8_t* p = message + entries;
        for (int slot = 0; slot < kTrackSlots; ++slot) {
            const TrackWrite& track = tracks[slot];
            if (track.code == 0) continue;
            const std::int32_t count = SentCharacters(track, slot);
            const CharacterSet set = FindTrackCode(track.code, slot)->set;
            p[track_entry_field::kCode.offset] = static_cast<std::uint8_t>(track.code);
            p[track_entry_field::kCount.offset] = static_cast<std::uint8_t>(count);
            std::uint8_t* encoded = p + track_entry_field::kCharacters.offset;
            for (std::int32_t i = 0; i < count; ++i) encoded[i] = EncodeCharacter(set, track.characters[i]);
            p = encoded + count;
        }
    });
}

}  // namespace korvane
