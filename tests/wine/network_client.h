// SPDX-License-Identifier: MIT
// The Windows test program's connection to korvane-sim-host for the
// test-network harness (sim_wire.h, Role::kNetwork): one per process,
// opened on first use, shared by every thread.
#pragma once

#include <string>

#include "tests/wine/network_wire.h"

namespace korvane::testnet::remote {

// The namespace that this program runs in, the library's host of every
// test network (KORVANE_WINE_NETNS, set by tests/wine/wine-exec); empty
// when the program was not started inside one.
std::string HereNamespace();

// Sends one request and returns the answer, or an empty answer with the
// reason in `error` when the host cannot be reached.
sim::Bytes Call(const sim::wire::Writer& request, std::string* error);

// A request of the network connection.
inline sim::wire::Writer Request(sim::wire::NetOp op) {
    sim::wire::Writer w;
    w.U8(static_cast<std::uint8_t>(op));
    return w;
}

}  // namespace korvane::testnet::remote
