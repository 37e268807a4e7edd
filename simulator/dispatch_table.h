// SPDX-License-Identifier: MIT
// The simulated printer's one dispatch: every message it answers has a row,
// keyed by class, code and, for the unit commands and the secured requests,
// the operation (byte 16). A row names the channels it is served on, the
// shortest message it takes, the answer faults its answers take and the
// handler that answers it. Handlers answer with Replies; the answer stage
// (simulator/answer_faults.h) applies the faults and builds the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "simulator/fault_switches.h"
#include "simulator/reply_builder.h"
#include "simulator/traffic.h"

namespace korvane::sim {

class Printer;

// A row of a code that carries no operation.
inline constexpr int kEveryOperation = -1;
// The row of the code's operations that no other row lists, and of
// messages too short to carry one.
inline constexpr int kOtherOperation = -2;

// Which answer faults a row's answers take.
enum class FaultFamily {
    kOwn,            // the printer's own answers: only the switch that silences them
    kDiscovery,      // the same, and how a discovery request is answered
    kDeviceCommand,  // the next-answer script, error, status, late, go-ahead
    kSecured,        // the secured exchanges' script, error and status
};

struct DispatchRow {
    using Handler = std::vector<Reply> (*)(Printer& printer, const Traffic& message);
    std::uint8_t cls;
    std::uint16_t code;
    int operation;  // byte 16, kEveryOperation or kOtherOperation
    std::size_t least;
    unsigned channels;  // bit n for channel n
    FaultFamily faults;
    SecureRequest request;  // what a secured script's target names; kAny elsewhere
    Handler handler;
};

std::span<const DispatchRow> DispatchRows();

// The row that answers `message` on its channel, or null: the printer
// leaves it unanswered.
const DispatchRow* FindRow(const Traffic& message);

}  // namespace korvane::sim
