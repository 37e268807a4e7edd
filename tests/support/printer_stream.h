// A stream session with a simulated printer, for tests that look at the
// exact bytes that a call sends and at the printer's answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "session/session_io.h"
#include "tests/support/session_fixture.h"

namespace korvane::testing {

class PrinterStreamTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        PrinterInfo info{};
        int32_t error = 0;
        ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session_, &info, &error), RC_OK);
        fault::Reset();
    }
    void TearDown() override {
        int32_t error = 0;
        if (session_ != nullptr) EXPECT_EQ(P_Close(session_, &error), RC_OK);
        SimulatorTest::TearDown();
    }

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

    static constexpr int kReceiveCapacity = 512;
    PrinterSession* session_ = nullptr;
};

}  // namespace korvane::testing
