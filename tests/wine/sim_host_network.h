// SPDX-License-Identifier: MIT
// The network connection of korvane-sim-host (Role::kNetwork).
#pragma once

#include <cstdint>
#include <string>

#include "tests/wine/sim_wire.h"

namespace korvane::sim::wire {

// Answers the NetOp requests on the connected socket `fd` until it closes;
// `here` is the namespace the host runs in, the first host of every network.
// Everything made for the connection is removed when it ends.
void ServeNetwork(std::uintptr_t fd, const std::string& here);

}  // namespace korvane::sim::wire
