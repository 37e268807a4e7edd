// SPDX-License-Identifier: MIT
// A peer and a clock that the test controls: while one of these lives, the
// library's sockets are stand-ins that deliver the messages that `next`
// hands out, and its waits and sleeps move a virtual clock instead of
// passing (tests/support/fault_platform.h). Results then depend on the
// script alone, never on how the machine schedules the test.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fault_platform.h"
#include "tests/support/printer_fixture.h"

namespace korvane::testing {

inline platform::SenderAddress SenderV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    platform::SenderAddress from{};
    from.family = platform::kFamilyV4;
    from.addr[0] = a;
    from.addr[1] = b;
    from.addr[2] = c;
    from.addr[3] = d;
    return from;
}

class ScriptedPeer {
public:
    using Next = std::function<bool(fault::ScriptedMessage*)>;

    // The clock starts near the 32-bit wrap, so that every deadline that a
    // test reaches crosses it.
    static constexpr std::uint32_t kClockStart = 0xFFFFFC00u;

    explicit ScriptedPeer(Next next) {
        fault::Script script;
        script.next = std::move(next);
        script.sent = [this](const std::uint8_t* data, int count) { sent_.emplace_back(data, data + count); };
        script.clockStart = kClockStart;
        fault::SetScript(std::move(script));
    }
    // These messages in turn, then silence.
    explicit ScriptedPeer(std::vector<fault::ScriptedMessage> messages)
        : ScriptedPeer([messages = std::move(messages), at = std::size_t{0}](fault::ScriptedMessage* m) mutable {
              if (at >= messages.size()) return false;
              *m = messages[at++];
              return true;
          }) {}
    ~ScriptedPeer() { fault::ClearScript(); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The virtual time that a connect takes (fault::kNeverMs: the address
    // never answers), and how much of what a send that does not wait offers
    // the peer takes (unset: all of it).
    void SetConnectTime(std::uint32_t ms) { fault::SetConnectTime(ms); }
    void SetSendRoom(std::function<int(int offered)> room) { fault::SetSendRoom(std::move(room)); }

    // Virtual milliseconds since the peer was set up.
    std::uint32_t ElapsedMs() const { return fault::ScriptElapsedMs(); }
    const std::vector<std::vector<std::uint8_t>>& Sent() const { return sent_; }

private:
    std::vector<std::vector<std::uint8_t>> sent_;
};

// The placement of no printer at all (printer_fixture.h): the test's
// scripted peer stands in for it.
class Scripted {
protected:
    static constexpr bool kHasPrinter = false;
    bool Ready(std::string* /*why*/) { return true; }
    void Unplace() {}
};

}  // namespace korvane::testing
