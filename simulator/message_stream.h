// SPDX-License-Identifier: MIT
// Whole messages out of what a stream connection delivers in pieces: each
// message is 8 + 4 x (length word) bytes, the keep-alive's length of 0
// included.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "simulator/simulator.h"

namespace korvane::sim {

class MessageStreams {
public:
    // Appends one receive of a connection and returns the messages that it
    // completes, oldest first. A datagram (connection 0) is one message.
    std::vector<Bytes> Take(const Traffic& received);

private:
    std::map<std::uint64_t, Bytes> pending_;  // by connection
};

}  // namespace korvane::sim
