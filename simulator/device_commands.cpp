// SPDX-License-Identifier: MIT
#include "simulator/device_commands.h"

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "protocol/track_codes.h"

namespace korvane::sim::detail {

namespace {

// The shortest unit command: header, operation, parameter length and two
// parameter bytes (the library's fixed part without the parameters is 18).
constexpr std::size_t kShortestUnitCommand = 20;
// Gives six parameter bytes (24 - 18), so a command that passes this check can be read up to
// m[23]; ReadTracks relies on that for m[19] to m[21].
constexpr std::size_t kLongUnitCommand = 24;
constexpr std::size_t kTransferFixedSize = 28;
constexpr std::uint8_t kOptionSet = 2;

// The printer's own track codes, by slot (0 to 2); -1 for no code.
int SlotOfTrackCode(std::uint8_t code) { return TrackOfCode(code) - 1; }

CommandAnswer Error(std::uint32_t status) { return {command_reply::kError, status, {}}; }
// Success without data: code 3, status 0 and the empty body come from CommandAnswer's defaults.
CommandAnswer Bare() { return {}; }

// Empty means a card is loaded and the command may go on, so callers return the error only when
// there is a value.
std::optional<CommandAnswer> NeedsCard(const MechanismState& state) {
    if (state.cardLoaded) return std::nullopt;
    return Error(kStatusNoCard);
}

// Entries start at byte 20, each a track code, a count and that many characters. They gather in
// `written` and reach the state only after the last one has passed, so a bad entry leaves the old
// tracks untouched.
CommandAnswer WriteTracks(MechanismState& state, const Bytes& m) {
    std::array<std::optional<WrittenTrack>, kTrackSlots> written;
    std::size_t at = kShortestUnitCommand;
    for (int entry = 0; entry < m[19]; ++entry) {
        // `at` starts at 20, which PerformUnit has checked, and moves only past bytes known to
        // exist, so this unsigned subtraction can't wrap.
        if (m.size() - at < 2) return Error(kStatusInvalidField);
        const int slot = SlotOfTrackCode(m[at]);
        const std::size_t count = m[at + 1];
        // The sign test must come first, as `slot` is then used as an index. A second entry for
        // the same track is refused.
        if (slot < 0 || written[static_cast<std::size_t>(slot)] || m.size() - at - 2 < count)
            return Error(kStatusInvalidField);
        written[static_cast<std::size_t>(slot)] = WrittenTrack{
            m[at], Bytes(m.begin() + static_cast<std::ptrdiff_t>(at + 2),
                         m.begin() + static_cast<std::ptrdiff_t>(at + 2 + count))};
        at += 2 + count;
    }
    // Tracks that the command didn't name keep what they held.
    for (std::size_t slot = 0; slot < kTrackSlots; ++slot)
        if (written[slot]) state.tracks[slot] = std::move(written[slot]);
    return Bare();
}

// body[2] has a bit for each requested track that holds nothing, and body[4] counts the entries.
// Asking for slots 0 and 2 with only slot 0 written gives body[2] = 4 and body[4] = 2, the second
// entry having length 0.
CommandAnswer ReadTracks(const MechanismState& state, const Bytes& m) {
    Bytes body = {unit_code::kReadMagnetic, 0, 0, 0, 0};
    for (int slot = 0; slot < kTrackSlots; ++slot) {
        const std::uint8_t code = m[19 + static_cast<std::size_t>(slot)];
        if (code == 0) continue;
        if (SlotOfTrackCode(code) != slot) return Error(kStatusInvalidField);
        const std::optional<WrittenTrack>& track = state.tracks[static_cast<std::size_t>(slot)];
        if (!track) body[2] = static_cast<std::uint8_t>(body[2] | (1u << slot));
        const Bytes none;
        const Bytes& characters = track ? track->encoded : none;
        body.push_back(code);
        // One byte is enough for a track stored by WriteTracks, whose count was itself one byte.
        body.push_back(static_cast<std::uint8_t>(characters.size()));
        body.insert(body.end(), characters.begin(), characters.end());
        ++body[4];
    }
    return {command_reply::kUnitAnswer, 0, std::move(body)};
}

CommandAnswer PerformUnit(MechanismState& state, const Bytes& m) {
    // The size test guards the read of m[17]. A 20-byte command must declare 2 parameter bytes, a
    // 24-byte one 6.
    if (m.size() < kShortestUnitCommand || m[17] != m.size() - 18) return Error(kStatusInvalidField);
    const bool option = m[11] == kOptionSet;
    switch (m[16]) {
        case unit_code::kTestUnitReady:
            return {command_reply::kUnitAnswer,
                    0,
                    {unit_code::kTestUnitReady, static_cast<std::uint8_t>(state.cardLoaded), state.position, 0}};
        // Same two values as the ready answer, but in the opposite order.
        case unit_code::kReadPosition:
            return {command_reply::kUnitAnswer,
                    0,
                    {unit_code::kReadPosition, state.position, static_cast<std::uint8_t>(state.cardLoaded), 0}};
        case unit_code::kRezero: state.position = 0; return Bare();
        case unit_code::kLoadCard:
            if (m[19] > kExitPosition) return Error(kStatusInvalidField);
            state.cardLoaded = m[19] != kExitPosition;
            state.position = m[19];
            return Bare();
        // Without a card the answer is kStatusNoCard even if the position is bad too. Moving to
        // the exit position gives the card up, so a following move fails.
        case unit_code::kMoveCard:
            if (auto error = NeedsCard(state)) return *error;
            if (m[19] > kExitPosition) return Error(kStatusInvalidField);
            state.position = m[19];
            state.cardLoaded = m[19] != kExitPosition;
            return Bare();
        case unit_code::kPrintOnFilm:
        case unit_code::kSecurityPrint:
            state.filmPrints.push_back({m[16] == unit_code::kSecurityPrint, m[18], m[19], option});
            return Bare();
        case unit_code::kPrintOnCard:
            if (m.size() < kLongUnitCommand) return Error(kStatusInvalidField);
            if (auto error = NeedsCard(state)) return *error;
            state.cardTransfers.push_back({m[18], m[19], m[20], option});
            return Bare();
        case unit_code::kReadMagnetic:
            if (m.size() < kLongUnitCommand) return Error(kStatusInvalidField);
            if (auto error = NeedsCard(state)) return *error;
            return ReadTracks(state, m);
        case unit_code::kWriteMagnetic:
            if (auto error = NeedsCard(state)) return *error;
            return WriteTracks(state, m);
        // Both switches are set from each command: a clear bit turns its switch off.
        case unit_code::kICControl:
            state.icFirstSwitch = (m[18] & 0x10) != 0;
            state.icSecondSwitch = (m[18] & 0x40) != 0;
            return Bare();
        default: return Error(kStatusInvalidCommand);
    }
}

CommandAnswer PerformTransfer(std::map<std::uint8_t, ReceivedPlane>& kept, const Bytes& m) {
    if (m.size() < kTransferFixedSize) return Error(kStatusInvalidField);
    const std::uint32_t length = GetBe32(m.data() + 24);
    // The word at 20 counts everything after byte 24, the one at 24 only the data. A 128-byte
    // message needs 104 in the first and at most 100 in the second; data beyond a smaller length
    // is dropped.
    if (length > m.size() - kTransferFixedSize || GetBe32(m.data() + 20) != m.size() - 24)
        return Error(kStatusInvalidField);
    // Reached only after the checks, so a refused transfer keeps the earlier plane, while a good
    // one with the same number replaces it.
    ReceivedPlane& plane = kept[m[16]];
    plane.plane = m[16];
    plane.flagByte = m[17];
    plane.data.assign(m.begin() + kTransferFixedSize,
                      m.begin() + static_cast<std::ptrdiff_t>(kTransferFixedSize + length));
    return Bare();
}

}  // namespace

std::optional<CommandAnswer> PerformCommand(MechanismState& state, const Bytes& message) {
    switch (HeaderCode(message.data())) {
        case command::kUnit: return PerformUnit(state, message);
        case command::kImage: return PerformTransfer(state.imagePlanes, message);
        case command::kLookUpTable: return PerformTransfer(state.lookUpTables, message);
        default: return std::nullopt;
    }
}

}  // namespace korvane::sim::detail
