// SPDX-License-Identifier: MIT
// The keep-alive and the go-ahead poll on the main channel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/command_session.h"
#include "tests/support/message_builders.h"

namespace korvane::testing {
namespace {

using KeepAlive = CommandSession;

TEST_F(KeepAlive, SendsEightBytesAndWaitsForNothing) {
    EXPECT_EQ(P_KeepAlive(session_, &error_), RC_OK);
    EXPECT_EQ(NextReceived(), (Bytes{0xF2, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(fault::Count(fault::Call::kReceive), 0);

    fault::FailNth(fault::Call::kSend, 1, platform::wsa::kShutdown);
    EXPECT_EQ(P_KeepAlive(session_, &error_), RC_SOCKET_ERROR);
    EXPECT_EQ(error_, platform::wsa::kShutdown);
    fault::FailNth(fault::Call::kAllocate, 1);
    EXPECT_EQ(P_KeepAlive(session_, &error_), RC_NO_MEMORY);
}

using GoAhead = CommandSession;

TEST_F(GoAhead, ReportsWhatHadArrivedWithoutWaiting) {
    int reserved = 0x1234;
    const struct {
        const char* what;
        Bytes message;  // empty: nothing sent
        std::int32_t expected;
    } cases[] = {
        {"nothing", {}, 0},
        {"code 4", SizedMessage(0xF3, 4), 1},
        {"code 3", SizedMessage(0xF3, 3), 2},
        {"code 5", SizedMessage(0xF3, 5), RC_BAD_REPLY},
        {"20 bytes of code 4", SizedMessage(0xF3, 4, 20), RC_BAD_REPLY},
        {"a command reply", SizedMessage(0xF1, 4), RC_BAD_REPLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.message.empty()) {
            ASSERT_TRUE(sim_->SendToClient(0, c.message));
            // Only what has arrived counts: give it time to.
            std::int32_t rc = 0;
            for (int i = 0; i < 200 && rc == 0; ++i) {
                rc = P_CheckGoAhead(session_, &error_, &reserved);
                if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(rc, c.expected);
        } else {
            fault::Reset();
            EXPECT_EQ(P_CheckGoAhead(session_, &error_, &reserved), 0);
            // A poll: its one wait is of no time at all.
            const auto waits = fault::Waits();
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_EQ(waits[0], 0);
        }
        EXPECT_EQ(reserved, 0x1234);
    }
    // A refused message is consumed: P_CheckReply finds nothing after it.
    std::int32_t sequence = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(session_, &error_, &sequence, &kind, data, &length, 100), RC_TIMEOUT);
    for (const std::int32_t w : fault::Waits()) EXPECT_TRUE(w == 0 || w == 100) << w;

    ASSERT_TRUE(sim_->DisconnectClient(0));
    std::int32_t rc = 0;
    for (int i = 0; i < 200 && rc == 0; ++i) {
        rc = P_CheckGoAhead(session_, &error_, &reserved);
        if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, RC_PEER_CLOSED);
}

TEST(KeepAliveChecks, RefuseNullsAndOtherChannels) {
    fault::Reset();
    std::int32_t error = 0;
    int reserved = 0;
    for (std::int32_t kind : {SESSION_DATAGRAM, SESSION_STREAM_SECURE, SESSION_STREAM_AUX}) {
        PrinterSession s = DetachedSession(kind);
        EXPECT_EQ(P_KeepAlive(&s, &error), RC_NOT_SUPPORTED);
        EXPECT_EQ(P_CheckGoAhead(&s, &error, &reserved), RC_NOT_SUPPORTED);
        EXPECT_EQ(P_CheckGoAhead(&s, &error, nullptr), RC_BAD_PARAMETER);
        EXPECT_EQ(P_KeepAlive(&s, nullptr), RC_BAD_PARAMETER);
    }
    EXPECT_EQ(P_KeepAlive(nullptr, &error), RC_BAD_PARAMETER);
    EXPECT_EQ(P_CheckGoAhead(nullptr, &error, &reserved), RC_BAD_PARAMETER);
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
    EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace korvane::testing
