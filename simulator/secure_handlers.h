// SPDX-License-Identifier: MIT
// The simulated printer's side of the secured exchanges: the session key,
// the four security-lock functions, the vendor identification and the log
// data, with switches that make it answer the way a busy or faulty printer
// would.
//
// Requests (MSG_COMMAND):
//   code 0x0B, operation 1      session key: a fresh random key per request,
//                               enciphered under the fixed key (64 cycles),
//                               body bytes 9-24 of a 28-byte body
//   code 0x0B, operations 2-4   lock functions 0x20-0x22: the SecuredData
//                               block is deciphered with the connection's
//                               last session key (used once) and its
//                               checksum checked
//   code 0x0B, operation 5      lock function 0x23: clears the lock state
//   code 0x0B, operation 0x14   vendor identification, enciphered under the
//                               key of the configured code (72 cycles)
//   code 7                      log data: lines about the latest messages
//                               of the simulator's journal, at most 256
//                               bytes, in the clear
// They are served on every channel.
// Answers are MSG_COMMAND_REPLY code 8 (code 7 for the log) under the
// request's sequence number; a refused request gets the error answer
// (code 2) with one of the statuses below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "simulator/printer_config.h"
#include "simulator/status_words.h"
#include "simulator/traffic.h"

namespace korvane::sim {

// What the lock functions left behind.
struct LockState {
    int function = 0;  // last accepted lock function, 0x20-0x23; 0 for none
    Bytes data;        // its deciphered data
    std::size_t keysIssued = 0;
    std::size_t locksRefused = 0;  // no session key, or a checksum mismatch
};

class SecureHandlers {
public:
    using JournalSource = std::function<std::vector<Traffic>()>;

    explicit SecureHandlers(SecureSettings settings, JournalSource journal = {});
    // Where the log's lines come from; set before any request arrives.
    void SetJournal(JournalSource journal) { journal_ = std::move(journal); }

    // The answers to one request of this family (code 0x0B or 7), oldest
    // first. `real` is false when a fault script answered instead of the
    // request (silent or busy); else the last answer is the request's own.
    struct Handled {
        std::vector<Bytes> answers;
        bool real = true;
    };
    Handled Handle(const Traffic& request);

    void SetFaults(SecureFaults faults);
    LockState Lock() const;
    const SecureSettings& Settings() const { return settings_; }

private:
    using Peer = std::tuple<int, std::uint64_t, std::string, std::uint16_t>;

    // The body of the real answer; nothing, with *refused set to the error
    // status, when the request is refused.
    std::optional<Bytes> Answer(const Traffic& received, std::uint8_t operation, std::uint32_t* refused);
    Bytes SessionKeyBody(const Peer& peer);
    std::uint32_t RunLock(const Peer& peer, int function, const std::uint8_t* message);
    Bytes VendorIdBody() const;
    // `instead`, when given, is the log to send.
    Bytes LogBody(const std::optional<std::uint32_t>& declared, const Bytes* instead = nullptr) const;

    SecureSettings settings_;
    JournalSource journal_;
    mutable std::mutex mutex_;
    SecureFaults faults_;
    LockState lock_;
    std::map<Peer, std::array<std::uint8_t, 16>> sessionKeys_;
};

}  // namespace korvane::sim
