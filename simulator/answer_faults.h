// SPDX-License-Identifier: MIT
// The one stage where the simulated printer's answer faults apply. It runs
// a row's handler and turns its Replies into the bytes that go back:
//
//   1. faults that stand in for the answer, so that the handler does not
//      run and the printer's state stays as it was: the silencing of the
//      printer's own answers, a secured script's silence, stray answers,
//      busy answers and error answer;
//   2. the handler;
//   3. faults that change the request's own (last) answer: the next-answer
//      script of the mechanism, the secured script's status word, body
//      size, checksum and log, then the Faults record's error reply, status
//      word and lateness, and the go-ahead answer that follows;
//   4. the one reply builder (simulator/reply_builder.h), then how a
//      discovery request is answered and the hostile modes, which work on
//      the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "simulator/dispatch_table.h"
#include "simulator/hostile_peer.h"
#include "simulator/traffic.h"

namespace korvane::sim {

class AnswerFaults {
public:
    // The answers to `message`, which `row` serves.
    std::vector<Answer> Run(Printer& printer, const DispatchRow& row, const Faults& faults, const Traffic& message);
    // The answer to a message that was passed over for its size.
    std::vector<Answer> PassedOver(const Faults& faults, const Traffic& message);

private:
    using Peer = std::tuple<int, std::uint64_t, std::string, std::uint16_t>;
    // The busy answers that one request of a peer has had (SecureFaults::
    // busyEach).
    struct BusyCount {
        std::uint16_t code = 0;
        std::uint8_t operation = 0;
        std::uint32_t sequence = 0;
        std::size_t given = 0;
    };

    // Whether this request gets one more busy answer of `each`.
    bool TakesBusy(const Traffic& message, std::size_t each);
    std::vector<Answer> Finish(const Faults& faults, const Traffic& message, std::vector<Answer> answers);

    HostilePeer hostile_;
    std::map<Peer, BusyCount> busy_;
};

}  // namespace korvane::sim
