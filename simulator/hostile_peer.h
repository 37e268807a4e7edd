// SPDX-License-Identifier: MIT
// A printer that misbehaves on purpose: it turns the answers that it would
// give into garbage, truncated or oversized messages, splits them at random
// points, gives them sequence numbers that were never sent, floods the
// peer with copies, resets the connection in the middle of an answer, or
// sends an empty datagram ahead of every datagram answer.
// The choices are random from a seed, so that a run can be repeated.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simulator/fault_switches.h"
#include "simulator/traffic.h"

namespace korvane::sim {

// Names for the command line: garbage, truncated, oversized, split,
// foreign-sequence, flood, reset, empty-datagram; false for any other.
bool ParseHostileMode(const std::string& name, HostileMode* mode);
const char* HostileModeName(HostileMode mode);

// What a hostile printer sends for the answers to one receive.
struct HostileAnswers {
    std::vector<Answer> answers;
    std::size_t pieceSize = 0;  // a stream sends each answer in pieces of this size; 0: whole
    bool resetAfter = false;    // a stream resets the connection once these are sent
};

class HostilePeer {
public:
    // Takes a new setting; the random sequence restarts when it changes.
    void Configure(const Hostility& hostility);
    bool active() const { return hostility_.mode != HostileMode::kOff; }
    HostileAnswers Corrupt(std::vector<Answer> answers, bool stream);

private:
    Bytes Noise(std::size_t size);
    std::size_t Between(std::size_t low, std::size_t high);

    Hostility hostility_;
    std::mt19937 random_{1};
};

}  // namespace korvane::sim
