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

#include "simulator/simulator.h"

#include "simulator/fault_switches.h"
#include "simulator/status_words.h"

namespace korvane::sim {

struct SecureSettings {
    // Deciphers nothing itself: enciphers the session keys under it. The
    // default is the library's build setting.
    std::array<std::uint8_t, 16> fixedKey;
    std::int32_t vendorCode = 0x4B56;
    std::string vendorId = "KORVANE SIM VID";  // at most 16 bytes
    // When set, the log data instead of lines from the journal.
    std::optional<Bytes> logData;
    SecureSettings();
};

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

    SecureHandlers(SecureSettings settings, JournalSource journal);

    // The answers to one received message, or nothing when it is not a
    // request of this family.
    std::optional<std::vector<Bytes>> Handle(const Traffic& received);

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

// Makes a responder that answers this family and hands everything else to
// `next` (which may be empty).
Responder WithSecureHandlers(SecureHandlers& handlers, Responder next);

}  // namespace korvane::sim
