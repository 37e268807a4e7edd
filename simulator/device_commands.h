// SPDX-License-Identifier: MIT
// The mechanism's operations, one for each row of the dispatch table that
// the mechanism serves: what each does with one whole command (class
// MSG_COMMAND, at least 16 bytes) and the answer it gives.
#pragma once

#include "simulator/mechanism.h"

namespace korvane::sim::detail {

// The unit operations, each behind UnitForm below.
Reply TestUnitReady(MechanismState& state, const Bytes& message);
Reply ReadPosition(MechanismState& state, const Bytes& message);
Reply Rezero(MechanismState& state, const Bytes& message);
Reply LoadCard(MechanismState& state, const Bytes& message);
Reply MoveCard(MechanismState& state, const Bytes& message);
Reply PrintOnFilm(MechanismState& state, const Bytes& message);  // also the security print
Reply PrintOnCard(MechanismState& state, const Bytes& message);
Reply ReadMagnetic(MechanismState& state, const Bytes& message);
Reply WriteMagnetic(MechanismState& state, const Bytes& message);
Reply ICControl(MechanismState& state, const Bytes& message);
// A unit operation that no row lists.
Reply UnknownOperation(MechanismState& state, const Bytes& message);

// The two transfers.
Reply ImageTransfer(MechanismState& state, const Bytes& message);
Reply LookUpTableTransfer(MechanismState& state, const Bytes& message);

// Whether a unit command is as long as its operation's form
// (UnitCommandSize) and its parameter length covers the rest.
bool IsUnitForm(const Bytes& message);

// A unit operation that runs on a well-formed command only; any other gets
// the error answer with kStatusInvalidField.
template <MechanismOperation Operation>
Reply UnitForm(MechanismState& state, const Bytes& message) {
    if (!IsUnitForm(message)) return ErrorReply(kStatusInvalidField);
    return Operation(state, message);
}

}  // namespace korvane::sim::detail
