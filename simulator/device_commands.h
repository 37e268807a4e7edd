// SPDX-License-Identifier: MIT
// What the mechanism does with one device command or transfer, and the
// answer it gives; the reply's header is built by the caller.
#pragma once

#include <cstdint>

#include "simulator/mechanism.h"

namespace korvane::sim::detail {

struct CommandAnswer {
    std::uint16_t code = 3;  // 2: the error reply
    std::uint32_t status = 0;
    Bytes body;  // empty: a bare header
};

// `message` is one whole MSG_COMMAND (at least 16 bytes). Returns no
// answer for codes other than the unit command and the two transfers.
std::optional<CommandAnswer> PerformCommand(MechanismState& state, const Bytes& message);

}  // namespace korvane::sim::detail
