// SPDX-License-Identifier: MIT
// The simulated printer's side of the secured exchanges: the session key,
// the four security-lock functions, the vendor identification and the log
// data, and the fault script that makes it answer the way a busy or faulty
// printer would (applied by the answer stage).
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
// Answers are MSG_COMMAND_REPLY code 8 (code 7 for the log:
// KORVANE_SECURED_ANSWERS) under the request's sequence number; a refused request gets the error answer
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

#include "protocol/message_header.h"
#include "simulator/printer_description.h"
#include "simulator/reply_builder.h"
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

// The command reply code that answers a request of the secured family
// (code 0x0B or 7) that the printer takes.
constexpr std::uint16_t SecuredAnswerCode(std::uint16_t request) {
#define KORVANE_SECURED_ANSWER_CODE(requestCode, answerCode) \
    if (request == command::requestCode) return command_reply::answerCode;
    KORVANE_SECURED_ANSWERS(KORVANE_SECURED_ANSWER_CODE)
#undef KORVANE_SECURED_ANSWER_CODE
    return command_reply::kError;
}

class SecureHandlers {
public:
    using JournalSource = std::function<std::vector<Traffic>()>;

    explicit SecureHandlers(SecureSettings settings, JournalSource journal = {});
    // Where the log's lines come from; set before any request arrives.
    void SetJournal(JournalSource journal) { journal_ = std::move(journal); }

    // The handlers of the dispatch table's rows: the real answer to one
    // request, or the error answer that refuses it.
    Reply SessionKey(const Traffic& request);
    Reply RunLock(const Traffic& request);  // operations 2 to 4
    Reply ClearLock(const Traffic& request);
    Reply VendorId(const Traffic& request);
    Reply LogData(const Traffic& request);
    static Reply Unknown(const Traffic& request);

    // The fault script, set by tests and the command line, and what it
    // holds for one request of kind `request`: nothing when it does not
    // target it, else the script with its lists reduced to the entry that
    // this request takes (which is taken from them). The answer stage
    // (simulator/answer_faults.h) applies it.
    void SetFaults(SecureFaults faults);
    std::optional<SecureFaults> TakeScript(SecureRequest request);

    LockState Lock() const;
    const SecureSettings& Settings() const { return settings_; }

private:
    using Peer = std::tuple<int, std::uint64_t, std::string, std::uint16_t>;
    static Peer PeerOf(const Traffic& request);

    SecureSettings settings_;
    JournalSource journal_;
    mutable std::mutex mutex_;
    SecureFaults faults_;
    LockState lock_;
    std::map<Peer, std::array<std::uint8_t, 16>> sessionKeys_;
};

}  // namespace korvane::sim
