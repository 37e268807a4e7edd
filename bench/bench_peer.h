// SPDX-License-Identifier: MIT
// What the benchmarks run against: a simulated printer on a loopback
// address of its own, a library session with it, and a plain TCP connection
// to the same channel for the programs that the library is measured against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvane.h"
#include "simulator/simulator.h"

namespace korvane::bench {

class Peer {
public:
    // Aborts the benchmark program when the simulator cannot start. With
    // `answering`, the simulator runs its mechanism and answers commands;
    // with `journal`, it keeps what it received (slower per byte).
    explicit Peer(bool answering, bool journal = false);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // A main-channel session of the library; closed with the peer.
    PrinterSession* Session();
    // A plain socket connected to the main channel, past the acceptance;
    // closed with the peer.
    int PlainSocket();
    // The messages that the main channel received, in order, split by
    // their length words (a journaling peer's).
    std::vector<sim::Bytes> ReceivedMessages() const;

private:
    std::unique_ptr<sim::Simulator> simulator_;
    PrinterSession* session_ = nullptr;
    int plain_ = -1;
};

// The peers of the whole program: one that answers nothing (so that nothing
// waits to be drained after a transfer) and one that runs the mechanism.
Peer& SilentPeer();
Peer& AnsweringPeer();

// Sends all of `count` bytes on a blocking socket; false on failure.
bool SendAll(int fd, const std::uint8_t* data, std::size_t count);
// Receives one message of at least `count` bytes; false on failure.
bool ReceiveAtLeast(int fd, std::uint8_t* buffer, std::size_t capacity, std::size_t count);
// Receives `count` whole messages, each framed by its length word, on a
// blocking socket; the sequence number of the last one goes to *last.
// False on failure.
bool ReceiveMessages(int fd, int count, std::uint32_t* last);

}  // namespace korvane::bench
