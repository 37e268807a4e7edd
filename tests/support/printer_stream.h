// SPDX-License-Identifier: MIT
// A stream session with a simulated printer, for tests that look at the
// exact bytes that a call sends and at the printer's answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/message_framer.h"
#include "session/session_io.h"
#include "tests/support/session_fixture.h"

namespace korvane::testing {

class PrinterStreamTest : public StreamSessionTest {
protected:
    Answering PrinterAnswers() override { return Answering::kEverything; }

    // Everything the printer has received on the main channel so far,
    // joined: a stream may deliver two messages in one receive or one in
    // two. Waits (at most `wait`) until at least `count` bytes are there.
    sim::Bytes Received(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(2)) const {
        sim::Bytes all;
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            all.clear();
            for (const sim::Traffic& t : sim_->Journal()) {
                if (t.what == sim::Traffic::What::kReceived && t.channel == 0) {
                    all.insert(all.end(), t.bytes.begin(), t.bytes.end());
                }
            }
            if (all.size() >= count || std::chrono::steady_clock::now() > until) return all;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Receives one message as P_CheckReply does: one SessionReceive into a
    // 512-byte buffer. Empty on time-out or failure.
    sim::Bytes ReadAnswer(int32_t waitMs = 2000) const {
        std::uint8_t buffer[kReceiveCapacity];
        int32_t error = 0;
        const int32_t n = SessionReceive(*session_, &error, buffer, sizeof buffer, waitMs);
        return n > 0 ? sim::Bytes(buffer, buffer + n) : sim::Bytes{};
    }

    // Receives until `count` whole messages have come, cut by their length
    // fields: the stream may join answers that the printer sent one by one.
    // Stops early (fewer messages) after 2 s without data.
    std::vector<sim::Bytes> ReadAnswers(std::size_t count) const {
        std::vector<sim::Bytes> messages;
        sim::Bytes pending;
        for (int reads = 0; messages.size() < count && reads < 64; ++reads) {
            const sim::Bytes more = ReadAnswer();
            if (more.empty()) break;
            pending.insert(pending.end(), more.begin(), more.end());
            const std::size_t whole = CutWholeMessages(
                pending.data(), pending.size(),
                [&](const std::uint8_t* m, std::size_t size) { messages.emplace_back(m, m + size); });
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        }
        return messages;
    }
};

}  // namespace korvane::testing
