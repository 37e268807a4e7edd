// SPDX-License-Identifier: MIT
// What a Simulator's public calls and its I/O thread share. Everything but
// `wake` and `thread` is guarded by `mutex`; `changed` is notified whenever
// the journal, the connection counts, the start-up state or a completion
// changes.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulator/simulator.h"
#include "simulator/socket_address.h"
#include "simulator/unique_fd.h"

namespace korvane::sim::detail {

// The outcome of a request, for the caller that waits on it.
struct Completion {
    bool done = false;
    bool ok = false;
};

// Work that a public call hands to the I/O thread, which owns the sockets.
struct Request {
    enum class Kind { kSend, kDisconnect };
    Kind kind = Kind::kSend;
    int channel = 0;
    std::uint64_t connection = 0;  // stream target
    int datagramSocket = -1;       // datagram: index of the socket to send from, -1 any of the family
    SocketAddress destination;     // datagram target
    Bytes bytes;
    Delivery delivery;  // stream target
    std::shared_ptr<Completion> completion;
};

enum class Startup { kPending, kListening, kFailed };

struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // Set by the public calls.
    Responder responder;
    Observer observer;
    std::deque<Request> requests;
    bool stopping = false;

    // Set by the I/O thread.
    Startup startup = Startup::kPending;
    std::string startupError;
    int startupErrno = 0;
    std::vector<Traffic> journal;
    std::size_t receives = 0;  // journaled or not
    std::array<std::size_t, kChannelCount> accepted{};
    std::array<std::size_t, kChannelCount> closed{};
    std::uint64_t lastConnection = 0;              // ids go on across restarts
    std::map<std::uint64_t, int> openConnections;  // id -> channel
    bool haveDatagramPeer = false;
    SocketAddress datagramPeer;
    int datagramPeerSocket = -1;

    // An eventfd that wakes the I/O thread's poll; written without the lock.
    UniqueFd wake;
    std::thread thread;

    void Wake() const;
    // Marks a request done and wakes its waiter. Caller holds `mutex`.
    void Complete(const std::shared_ptr<Completion>& completion, bool ok) {
        if (!completion) return;
        completion->done = true;
        completion->ok = ok;
        changed.notify_all();
    }
};

}  // namespace korvane::sim::detail
