// SPDX-License-Identifier: MIT
// A main-channel session with a simulated printer on a loopback address of
// its own, and what the printer received on it, cut into whole messages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane.h"
#include "protocol/message_framer.h"
#include "session/printer_session.h"
#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {

using Bytes = std::vector<std::uint8_t>;

// Splits a stream into messages by their header's length word; the keep-
// alive's length of 0 makes an 8-byte message. A tail shorter than its
// length stays out.
inline std::vector<Bytes> SplitMessages(const Bytes& stream) {
    std::vector<Bytes> messages;
    CutWholeMessages(stream.data(), stream.size(),
                     [&](const std::uint8_t* m, std::size_t size) { messages.emplace_back(m, m + size); });
    return messages;
}

// A record that no connection stands behind, for refusals that must come
// before any input or output: its socket is invalid, so a call that went on
// to send would fail loudly.
inline PrinterSession DetachedSession(std::int32_t kind) {
    PrinterSession s{};
    s.kind = kind;
    s.socketType = kind == SESSION_DATAGRAM ? kSocketDatagram : kSocketStream;
    s.sock = platform::kInvalidSocket;
    return s;
}

class CommandSession : public PrinterTest<OnLoopback> {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        if (HasFatalFailure()) return;
        session_ = Open(SESSION_STREAM_MAIN);
        ASSERT_NE(session_, nullptr);
        fault::Reset();  // counts start with the test's own calls
    }

    void TearDown() override {
        fault::Reset();
        for (PrinterSession* s : sessions_) P_Close(s, &error_);
        PrinterTest::TearDown();
    }

    // A session on `kind`, closed when the test ends.
    PrinterSession* Open(std::int32_t kind) {
        PrinterSession* s = nullptr;
        PrinterInfo info;
        std::int32_t error = 0;
        EXPECT_EQ(Connect(kind, &s, &info, &error), RC_OK) << "P_Connect, error " << error;
        if (s != nullptr) sessions_.push_back(s);
        return s;
    }

    // Everything the printer received on the main channel so far, as whole
    // messages; waits (at most 5 s) until there are at least `count`.
    std::vector<Bytes> Received(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            Bytes stream;
            const std::vector<sim::Traffic> journal = sim_->Journal();
            for (const sim::Traffic& t : journal) {
                if (t.what == sim::Traffic::What::kReceived && t.channel == 0) {
                    stream.insert(stream.end(), t.bytes.begin(), t.bytes.end());
                }
            }
            std::vector<Bytes> messages = SplitMessages(stream);
            if (messages.size() >= count || std::chrono::steady_clock::now() > deadline) return messages;
            sim_->WaitForMessages(journal.size() + 1, std::chrono::milliseconds(50));
        }
    }

    // The next message that the printer received and the test has not
    // looked at yet; empty when none comes within 5 s.
    Bytes NextReceived() {
        std::vector<Bytes> messages = Received(seen_ + 1);
        return messages.size() > seen_ ? std::move(messages[seen_++]) : Bytes{};
    }

    // Messages that reached the printer and the test has not looked at.
    std::size_t Unseen() const { return Received(0).size() - seen_; }

    PrinterSession* session_ = nullptr;
    std::vector<PrinterSession*> sessions_;
    std::int32_t error_ = 0;
    std::int32_t sequence_ = 0;
    std::size_t seen_ = 0;
};

}  // namespace korvane::testing
