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
namespace parameter = unit_parameter_field;
namespace entry_field = track_entry_field;

constexpr auto kFlags = static_cast<std::size_t>(parameter::kFlags.offset);
constexpr auto kPosition = static_cast<std::size_t>(parameter::kPosition.offset);
constexpr auto kEntryHead = static_cast<std::size_t>(entry_field::kCharacters.offset);
static_assert(parameter::kTrackEntries.offset == kShortestUnitCommand,
              "a write without tracks is of the shortest form");

// The printer's own track codes, by slot (0 to 2); -1 for no code.
int SlotOfTrackCode(std::uint8_t code) { return TrackOfCode(code) - 1; }

Reply UnitAnswer(Bytes body) { return {MSG_COMMAND_REPLY, command_reply::kUnitAnswer, 0, std::move(body)}; }
Reply Bare() { return {MSG_COMMAND_REPLY, command_reply::kUnitAnswer}; }

std::optional<Reply> NeedsCard(const MechanismState& state) {
    if (state.cardLoaded) return std::nullopt;
    return ErrorReply(kStatusNoCard);
}

bool Option(const Bytes& m) { return HeaderOption(m.data()) == kOptionSet; }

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
    if (m.size() < kShortestUnitCommand) return false;
    const std::uint8_t operation = m[static_cast<std::size_t>(parameter::kOperation.offset)];
    return m.size() >= static_cast<std::size_t>(UnitCommandSize(operation)) &&
           m[static_cast<std::size_t>(parameter::kParameterLength.offset)] == m.size() - kUnitFixedPart;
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
    if (m[kPosition] > kExitPosition) return ErrorReply(kStatusInvalidField);
    state.cardLoaded = m[kPosition] != kExitPosition;
    state.position = m[kPosition];
    return Bare();
}

Reply MoveCard(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    if (m[kPosition] > kExitPosition) return ErrorReply(kStatusInvalidField);
    state.position = m[kPosition];
    state.cardLoaded = m[kPosition] != kExitPosition;
    return Bare();
}

Reply PrintOnFilm(MechanismState& state, const Bytes& m) {
    const bool security = m[static_cast<std::size_t>(parameter::kOperation.offset)] == unit_code::kSecurityPrint;
    state.filmPrints.push_back(
        {security, m[kFlags], m[static_cast<std::size_t>(parameter::kPlanes.offset)], Option(m)});
    return Bare();
}

Reply PrintOnCard(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    state.cardTransfers.push_back(
        {m[kFlags], m[kPosition], m[static_cast<std::size_t>(parameter::kValue.offset)], Option(m)});
    return Bare();
}

Reply ReadMagnetic(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    namespace answer = magnetic_read_field;
    static_assert(parameter::kTracks.size == kTrackSlots, "one code for each slot");
    Bytes body(static_cast<std::size_t>(answer::kEntries.offset), 0);
    body[answer::kOperation.offset] = unit_code::kReadMagnetic;
    // By index, not by reference: the entries grow the body.
    const auto result = static_cast<std::size_t>(answer::kResult.offset);
    for (int slot = 0; slot < kTrackSlots; ++slot) {
        const std::uint8_t code =
            m[static_cast<std::size_t>(parameter::kTracks.offset) + static_cast<std::size_t>(slot)];
        if (code == 0) continue;
        if (SlotOfTrackCode(code) != slot) return ErrorReply(kStatusInvalidField);
        const std::optional<WrittenTrack>& track = state.tracks[static_cast<std::size_t>(slot)];
        if (!track) body[result] = static_cast<std::uint8_t>(body[result] | (1u << slot));
        const Bytes none;
        const Bytes& characters = track ? track->encoded : none;
        const std::size_t at = body.size();
        body.resize(at + kEntryHead);
        body[at + entry_field::kCode.offset] = code;
        body[at + entry_field::kCount.offset] = static_cast<std::uint8_t>(characters.size());
        body.insert(body.end(), characters.begin(), characters.end());
        ++body[answer::kEntryCount.offset];
    }
    return UnitAnswer(std::move(body));
}

Reply WriteMagnetic(MechanismState& state, const Bytes& m) {
    if (auto error = NeedsCard(state)) return *error;
    std::array<std::optional<WrittenTrack>, kTrackSlots> written;
    auto at = static_cast<std::size_t>(parameter::kTrackEntries.offset);
    for (int entry = 0; entry < m[static_cast<std::size_t>(parameter::kTrackCount.offset)]; ++entry) {
        if (m.size() - at < kEntryHead) return ErrorReply(kStatusInvalidField);
        const std::uint8_t code = m[at + entry_field::kCode.offset];
        const int slot = SlotOfTrackCode(code);
        const std::size_t count = m[at + entry_field::kCount.offset];
        if (slot < 0 || written[static_cast<std::size_t>(slot)] || m.size() - at - kEntryHead < count)
            return ErrorReply(kStatusInvalidField);
        const auto characters = m.begin() + static_cast<std::ptrdiff_t>(at + kEntryHead);
        written[static_cast<std::size_t>(slot)] = WrittenTrack{
            code, Bytes(characters, characters + static_cast<std::ptrdiff_t>(count))};
        at += kEntryHead + count;
    }
    for (std::size_t slot = 0; slot < kTrackSlots; ++slot)
        if (written[slot]) state.tracks[slot] = std::move(written[slot]);
    return Bare();
}

Reply ICControl(MechanismState& state, const Bytes& m) {
    state.icFirstSwitch = (m[kFlags] & unit_flag::kICFirstSwitch) != 0;
    state.icSecondSwitch = (m[kFlags] & unit_flag::kICSecondSwitch) != 0;
    return Bare();
}

Reply UnknownOperation(MechanismState&, const Bytes&) { return ErrorReply(kStatusInvalidCommand); }

Reply ImageTransfer(MechanismState& state, const Bytes& m) { return Transfer(state.imagePlanes, m); }

Reply LookUpTableTransfer(MechanismState& state, const Bytes& m) { return Transfer(state.lookUpTables, m); }

}  // namespace korvane::sim::detail
