// SPDX-License-Identifier: MIT
// What passes between the simulator's transport and its printer: the events
// on a channel, the answers that go back, and the test's responder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulator/fault_switches.h"

namespace korvane::sim {

// Something that happened on a channel: a connection accepted or ended, one
// receive, one whole message that receives completed, or the bytes of one
// send (a whole message, or one piece of it when the message goes out in
// pieces).
struct Traffic {
    enum class What { kAccepted, kClosed, kReceived, kMessage, kSent };
    What what = What::kReceived;
    std::chrono::steady_clock::time_point time;
    int channel = 0;
    std::string peerAddress;  // numeric, an IPv6 one with its scope if any
    std::uint16_t peerPort = 0;
    // The simulator's own side: the connection's or the socket's address
    // (a discovery receive's is the broadcast or group address it came to).
    std::string localAddress;
    std::uint16_t localPort = 0;
    // Stream connections are numbered from 1 in the order of acceptance;
    // datagrams carry 0.
    std::uint64_t connection = 0;
    Bytes bytes;  // kReceived, kMessage and kSent only
    // kSent: where the bytes start in their message (0 unless a piece).
    std::size_t messageOffset = 0;
    // kMessage: a message that the printer passed over unread, because it
    // announces more than it takes (`bytes` holds its first 16 bytes);
    // `note` says why.
    bool passedOver = false;
    std::string note;
    // A datagram that came by broadcast or to the discovery group rather
    // than to the printer's own address.
    bool discovery = false;
};

// One message to send back: at once, or as `delivery` says (a datagram
// takes only its delay).
struct Answer {
    Bytes bytes;
    Delivery delivery{};
};

// A test's responder: called on the I/O thread with each whole message that
// arrives (a stream's cut by its length fields, a datagram as it came),
// before the printer sees it. The messages it returns answer it, and the
// printer does not see it; nothing (std::nullopt) leaves it to the printer.
// It may call any public function of the Simulator; SendToClient,
// SendDatagram and DisconnectClient, which otherwise wait for the I/O
// thread, then only queue their work and return true.
using Responder = std::function<std::optional<std::vector<Bytes>>(const Traffic& message)>;
// Called on the I/O thread for every Traffic event, received and sent.
using Observer = std::function<void(const Traffic& event)>;

}  // namespace korvane::sim
