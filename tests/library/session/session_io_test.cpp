// SPDX-License-Identifier: MIT
// Sending and timed receiving on a stream session.
#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <chrono>

#include "session/session_io.h"
#include "tests/support/session_fixture.h"

namespace korvane::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Exercises SessionSend and SessionReceive on the fixture's open session_, with sim_ playing the
// printer at the other end. Tests preset the error word to -77 where a call must leave it alone,
// so an untouched word can be told from a written one. Looped cases share one session, so each has
// to leave it usable for the next, and fault::Reset starts every case from fresh faults and
// counts.
class SessionIoTest : public StreamSessionTest {
protected:
    // The socket's mode never changes on POSIX hosts. Windows cannot report
    // a socket's mode; its receive switches it back within the platform
    // call itself.
    void ExpectBlocking(const char* after) const {
#if defined(_WIN32)
        static_cast<void>(after);
#else
        // F_GETFL gives -1 on a bad descriptor, so a socket closed by mistake fails here too
        // instead of passing as blocking.
        const int flags = fcntl(static_cast<int>(session_->sock), F_GETFL);
        EXPECT_TRUE(flags >= 0 && (flags & O_NONBLOCK) == 0) << after;
#endif
    }
    static constexpr int kReceiveBufferSize = 512;
    std::uint8_t buffer_[kReceiveBufferSize]{};
};

TEST_F(SessionIoTest, MessagesTravelBothWays) {
    const std::uint8_t out[20] = {0xF0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 7, 4, 2, 0, 0};
    int32_t error = -77;
    ASSERT_EQ(SessionSend(*session_, &error, out, sizeof out), RC_OK);
    // The send can return before the printer has read the bytes; without this wait, back() could
    // run on an empty journal.
    ASSERT_TRUE(sim_->WaitForMessages(1, milliseconds(2000)));
    EXPECT_EQ(sim_->Journal().back().bytes, sim::Bytes(out, out + sizeof out));

    const sim::Bytes reply = {0xF1, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7};
    ASSERT_TRUE(sim_->SendToClient(0, reply));
    EXPECT_EQ(SessionReceive(*session_, &error, buffer_, kReceiveBufferSize, 2000), 16);
    EXPECT_EQ(sim::Bytes(buffer_, buffer_ + 16), reply);
    EXPECT_EQ(error, -77);
    ExpectBlocking("");
}

TEST_F(SessionIoTest, AMessageCutInTwoWaitsForItsSecondPiece) {
    // A 20-byte message (length word 3) whose first 10 bytes come alone.
    sim::Bytes message(20, 0x22);
    // Bytes 4 to 7 are the length word, high byte first, counting 4-byte words after the first 8
    // bytes: 8 + 3 * 4 = 20. The 0x22 fill would otherwise announce a huge message.
    message[4] = message[5] = message[6] = 0;
    message[7] = 3;
    ASSERT_TRUE(sim_->SendToClient(0, sim::Bytes(message.begin(), message.begin() + 10)));
    int32_t error = -77;
    EXPECT_EQ(SessionReceive(*session_, &error, buffer_, kReceiveBufferSize, 200), RC_TIMEOUT);
    ASSERT_TRUE(sim_->SendToClient(0, sim::Bytes(message.begin() + 10, message.end())));
    // The result is 20, not 10: the piece taken in by the timed-out call is kept and returned
    // joined to the rest.
    EXPECT_EQ(SessionReceive(*session_, &error, buffer_, kReceiveBufferSize, 2000), 20);
    EXPECT_EQ(sim::Bytes(buffer_, buffer_ + 20), message);
    EXPECT_EQ(error, -77);
}

TEST_F(SessionIoTest, TheWaitGoesToTheReceiveAndANegativeOneIsNoWait) {
    const struct {
        int32_t wait;
        int32_t given;
    } cases[] = {{0, 0}, {1500, 1500}, {-5, 0}, {20, 20}};
    for (const auto& c : cases) {
        fault::Reset();
        int32_t error = -77;
        EXPECT_EQ(SessionReceive(*session_, &error, buffer_, kReceiveBufferSize, c.wait), RC_TIMEOUT) << c.wait;
        EXPECT_EQ(error, -77) << "a time-out keeps the error word";
        const auto waits = fault::Waits();
        // One receive per call, so waits[0] is the whole wait handed down; for -5 it must be 0.
        ASSERT_EQ(waits.size(), 1u) << c.wait;
        EXPECT_EQ(waits[0], c.given) << c.wait;
        ExpectBlocking("");
    }
}

TEST_F(SessionIoTest, EveryFailureLeavesTheSocketBlockingAndTheSessionOpen) {
    const struct {
        fault::Call call;
        int error;
    } cases[] = {
        {fault::Call::kReceive, 10038},
        {fault::Call::kReceive, 10054},
    };
    for (const auto& c : cases) {
        fault::Reset();
        // With data already on its way, an error result comes from the injected fault and not from
        // an idle line.
        ASSERT_TRUE(sim_->SendToClient(0, sim::Bytes(16, 0x33)));
        fault::FailNth(c.call, 1, c.error);
        int32_t error = 0;
        EXPECT_EQ(SessionReceive(*session_, &error, buffer_, kReceiveBufferSize, 2000), RC_SOCKET_ERROR)
            << fault::Name(c.call);
        EXPECT_EQ(error, c.error) << fault::Name(c.call);
        ExpectBlocking(fault::Name(c.call));
        // The message is still there (or was consumed by the failed receive
        // never); drain it so the next case starts clean.
        SessionReceive(*session_, &error, buffer_, kReceiveBufferSize, 200);
    }
    fault::Reset();
    // Just the first send fails, so the repeat below goes through on the same session.
    fault::FailNth(fault::Call::kSend, 1, 10054);
    int32_t error = 0;
    const std::uint8_t out[8] = {0xF2, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(SessionSend(*session_, &error, out, sizeof out), RC_SOCKET_ERROR);
    EXPECT_EQ(error, 10054);
    EXPECT_EQ(SessionSend(*session_, &error, out, sizeof out), RC_OK) << "a failed send does not close";
}

TEST_F(SessionIoTest, PrinterClosingShowsAsPeerClosedOnTheNextReceive) {
    ASSERT_TRUE(sim_->DisconnectClient(0));
    int32_t error = -77;
    // An orderly close has its own result and is no socket error, hence the unchanged error word.
    EXPECT_EQ(SessionReceive(*session_, &error, buffer_, kReceiveBufferSize, 2000), RC_PEER_CLOSED);
    EXPECT_EQ(error, -77);
    ExpectBlocking("");
}

}  // namespace
}  // namespace korvane::testing
