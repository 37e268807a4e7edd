// SPDX-License-Identifier: MIT
#include "simulator/device_commands.h"

#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
#include "protocol/track_codes.h"

namespace korvane::sim::detail {

namespace {

// The shortest unit command of all: the form of most operations.
constexpr std::size_t kShortestUnitCommand = [] {
    int shortest = UnitCommandSize(unit_code::kTestUnitReady);
#define KORVANE_UNIT_SHORTEST(constant, value, name, size) shortest = std::min(shortest, size);
    KORVANE_UNIT_OPERATIONS(KORVANE_UNIT_SHORTEST)
#undef KORVANE_UNIT_SHORTEST
    return static_cast<std::size_t>(shortest);
}();
// Where a magnetic write's entry count and first entry lie.
constexpr std::size_t kWriteCount = kUnitFixedPart + 1;
constexpr std::size_t kWriteEntries = kShortestUnitCommand;

// The printer's own track codes, by slot (0 to 2); -1 for no code.
int SlotOfTrackCode(std::uint8_t code) { return TrackOfCode(code) - 1; }

Reply UnitAnswer(Bytes body) { return {MSG_COMMAND_REPLY, command_reply::kUnitAnswer, 0, std::move(body)}; }
Reply Bare() { return {MSG_COMMAND_REPLY, command_reply::kUnitAnswer}; }

std::optional<Reply> NeedsCard(const MechanismState& state) {
    if (state.cardLoaded) return std::nullopt;
    return ErrorReply(kStatusNoCard);
}

bool Option(const Bytes& m) { return m[11] == kOptionSet; }

Reply Transfer(std::map<std::uint8_t, ReceivedPlane>& kept, const Bytes& m) {
    constexpr std::size_t kFixed = kTransferFixedPart;
    if (m.size() < kFixed) return ErrorReply(kStatusInvalidField);
    const std::uint32_t length = GetBe32(m.data() + transfer_field::kDataLength.offset);
    const std::uint32_t space = GetBe32(m.data() + transfer_field::kSpaceLength.offset);
    if (length > m.size() - kFixed || space != m.size() - transfer_field::kDataLength.offset)
        return ErrorReply(kStatusInvalidField);
    const std::uint8_t code = m[transfer_field::kPlane.offset];
    ReceivedPlane& plane = kept[code];
    plane.plane = code;
    plane.flagByte = m[transfer_field::kFlag.offset];
    plane.data.assign(m.begin() + kFixed, m.begin() + static_cast<std::ptrdiff_t>(kFixed + length));
    return Bare();
}

}  // namespace

bool IsUnitForm(const Bytes& m) {
    return m.size() >= kShortestUnitCommand && m.size() >= static_cast<std::size_t>(UnitCommandSize(m[16])) &&
           m[17] == m.size() - kUnitFixedPart;
}

Reply TestUnitReady(MechanismState& state, const Bytes&) {
    return UnitAnswer({unit_code::kTestUnitReady, static_cast<std::uint8_t>(state.cardLoaded), state.position, 0});
}

Reply ReadPosition(MechanismState& state, const Bytes&) {
    return UnitAnswer({unit_code::kReadPosition, state.position, static_cast<std::uint8_t>(state.cardLoaded), 0});
}

Reply Rezero(MechanismState& state, const Bytes&) {
    state.position = 0;
    return Bare();
}

Reply LoadCard(MechanismState& state, const Bytes& m) {
    if (m[19] > kExitPosition) return ErrorReply(kStatusInvalidField);
    state.cardLoaded = m[19] != kExitPosition;
    state.position = m[19];
    return Bare();
}

Reply MoveCard(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    if (m[19] > kExitPosition) return ErrorReply(kStatusInvalidField);
    state.position = m[19];
    state.cardLoaded = m[19] != kExitPosition;
    return Bare();
}

Reply PrintOnFilm(MechanismState& state, const Bytes& m) {
    state.filmPrints.push_back({m[16] == unit_code::kSecurityPrint, m[18], m[19], Option(m)});
    return Bare();
}

Reply PrintOnCard(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    state.cardTransfers.push_back({m[18], m[19], m[20], Option(m)});
    return Bare();
}

Reply ReadMagnetic(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    Bytes body = {unit_code::kReadMagnetic, 0, 0, 0, 0};
    for (int slot = 0; slot < kTrackSlots; ++slot) {
        const std::uint8_t code = m[19 + static_cast<std::size_t>(slot)];
        if (code == 0) continue;
        if (SlotOfTrackCode(code) != slot) return ErrorReply(kStatusInvalidField);
        const std::optional<WrittenTrack>& track = state.tracks[static_cast<std::size_t>(slot)];
        if (!track) body[2] = static_cast<std::uint8_t>(body[2] | (1u << slot));
        const Bytes none;
        const Bytes& characters = track ? track->encoded : none;
        body.push_back(code);
        body.push_back(static_cast<std::uint8_t>(characters.size()));
        body.insert(body.end(), characters.begin(), characters.end());
        ++body[4];
    }
    return UnitAnswer(std::move(body));
}

Reply WriteMagnetic(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    std::array<std::optional<WrittenTrack>, kTrackSlots> written;
    std::size_t at = kWriteEntries;
    for (int entry = 0; entry < m[kWriteCount]; ++entry) {
        if (m.size() - at < 2) return ErrorReply(kStatusInvalidField);
        const int slot = SlotOfTrackCode(m[at]);
        const std::size_t count = m[at + 1];
        if (slot < 0 || written[static_cast<std::size_t>(slot)] || m.size() - at - 2 < count)
            return ErrorReply(kStatusInvalidField);
        written[static_cast<std::size_t>(slot)] = WrittenTrack{
            m[at], Bytes(m.begin() + static_cast<std::ptrdiff_t>(at + 2),
                         m.begin() + static_cast<std::ptrdiff_t>(at + 2 + count))};
        at += 2 + count;
    }
    for (std::size_t slot = 0; slot < kTrackSlots; ++slot)
        if (written[slot]) state.tracks[slot] = std::move(written[slot]);
    return Bare();
}

Reply ICControl(MechanismState& state, const Bytes& m) {
    state.icFirstSwitch = (m[18] & 0x10) != 0;
    state.icSecondSwitch = (m[18] & 0x40) != 0;
    return Bare();
}

Reply UnknownOperation(MechanismState&, const Bytes&) { return ErrorReply(kStatusInvalidCommand); }

Reply ImageTransfer(MechanismState& state, const Bytes& m) { return Transfer(state.imagePlanes, m); }

Reply LookUpTableTransfer(MechanismState& state, const Bytes& m) { return Transfer(state.lookUpTables, m); }

}  // namespace korvane::sim::detail
