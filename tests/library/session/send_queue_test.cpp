// SPDX-License-Identifier: MIT
// Sends that never wait, against a scripted printer whose socket takes as
// much as the test says: what a command sends at once and what the session
// keeps, PL_Flush moving the rest, later messages queued whole and in
// order, the limit, failures and what they leave, and the way back to
// blocking mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "korvane.h"
#include "simulator/simulator.h"
#include "protocol/message_framer.h"
#include "session/printer_session.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::Call;
using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kPrinter[4] = {127, 0, 0, 1};
constexpr int32_t kUnset = -77;
constexpr std::size_t kLimit = std::size_t{64} << 20;

Bytes Acceptance() { return sim::BuildAcceptance(2, sim::PrinterInfo{}); }

// The size of P_ImageOut's message for a plane of `length` bytes: 28
// bytes, the plane, the padding to whole words.
std::size_t ImageSize(std::size_t length) { return 28 + (length + 3) / 4 * 4; }

Bytes Plane(std::size_t size, std::uint8_t seed) {
    Bytes plane(size);
    for (std::size_t i = 0; i < size; ++i) plane[i] = static_cast<std::uint8_t>(seed + i * 7);
    return plane;
}

class SendQueueTest : public PrinterTest<Scripted> {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        peer_ = std::make_unique<ScriptedPeer>(std::vector<ScriptedMessage>{{Acceptance(), 0, {}}});
        int32_t error = 0;
        PrinterInfo info;
        ASSERT_EQ(P_Connect(&session_, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
        ASSERT_EQ(PL_SetNonBlocking(session_, &error, 1), RC_OK);
        // The socket takes what `room_` says, then nothing until it is set again.
        peer_->SetSendRoom([this](int offered) {
            const int took = std::min(offered, room_);
            room_ -= took;
            return took;
        });
    }
    void TearDown() override {
        int32_t error = 0;
        if (session_ != nullptr) {
            EXPECT_EQ(P_Close(session_, &error), RC_OK);
        }
        peer_.reset();
        PrinterTest::TearDown();
    }

    int32_t SendImage(const Bytes& plane, int32_t* error) {
        const int32_t sequence = 0x11;
        return P_ImageOut(session_, error, &sequence, plane.data(), static_cast<int32_t>(plane.size()), PLANE_1, 0);
    }
    int64_t Unsent() const {
        int64_t bytes = -1;
        EXPECT_EQ(PL_Unsent(session_, &bytes), RC_OK);
        return bytes;
    }
    // Everything the printer has received, in order.
    Bytes Received() const {
        Bytes all;
        for (const Bytes& part : peer_->Sent()) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    std::unique_ptr<ScriptedPeer> peer_;
    PrinterSession* session_ = nullptr;
    int room_ = 0;
};

// However much the socket has room for, a command returns at once, the
// printer gets what fitted, and PL_Flush brings the rest in order.
TEST_F(SendQueueTest, ACommandSendsWhatFitsAndFlushSendsTheRest) {
    const Bytes plane = Plane(1000, 3);
    const int whole = static_cast<int>(ImageSize(plane.size()));
    struct Case {
        const char* name;
        int roomAtSend;
        int roomPerFlush;
        int flushes;  // PL_Flush calls until RC_OK
    };
    const std::vector<Case> cases = {
        {"all fits", whole, 0, 1},
        {"none fits, then all", 0, whole, 1},
        {"some fits, the rest in three flushes", 28, 400, 3},
        {"a flush with no room moves nothing", 500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::Reset();
        const std::size_t before = Received().size();
        room_ = c.roomAtSend;
        int32_t error = kUnset;
        ASSERT_EQ(SendImage(plane, &error), RC_OK);
        EXPECT_EQ(error, kUnset);
        EXPECT_EQ(Unsent(), whole - c.roomAtSend);
        EXPECT_EQ(Received().size() - before, static_cast<std::size_t>(c.roomAtSend));
        int flushes = 0;
        int32_t rc = kUnset;
        for (int i = 0; i < 10; ++i) {
            room_ = c.roomPerFlush;
            int32_t wants = kUnset;
            rc = PL_Flush(session_, &error, &wants);
            ++flushes;
            if (rc != PL_IN_PROGRESS) break;
            EXPECT_EQ(wants, PL_WAIT_WRITABLE);
            if (c.roomPerFlush == 0) break;
        }
        if (c.flushes == 0) {
            EXPECT_EQ(rc, PL_IN_PROGRESS);
            EXPECT_EQ(Unsent(), whole - c.roomAtSend);
            room_ = whole;
            int32_t wants = 0;
            EXPECT_EQ(PL_Flush(session_, &error, &wants), RC_OK);
        } else {
            EXPECT_EQ(rc, RC_OK);
            EXPECT_EQ(flushes, c.flushes);
        }
        EXPECT_EQ(Unsent(), 0);
        const Bytes got = Received();
        EXPECT_EQ(got.size() - before, ImageSize(plane.size()));
        EXPECT_EQ(std::memcmp(got.data() + before + 28, plane.data(), plane.size()), 0);
        EXPECT_EQ(fault::Count(Call::kSend) + fault::Count(Call::kSendPieces), 0) << "a send that waits";
    }
}

// Messages sent while some are kept queue behind them whole, from copies:
// the caller's buffers are free when each call returns.
TEST_F(SendQueueTest, LaterMessagesQueueWholeAndInOrderFromCopies) {
    const Bytes first = Plane(600, 1), second = Plane(64, 9);
    Bytes buffer = first;
    room_ = 100;
    int32_t error = kUnset;
    ASSERT_EQ(SendImage(buffer, &error), RC_OK);
    std::fill(buffer.begin(), buffer.end(), 0xEE);  // the caller reuses its buffer
    const int32_t load = 0x22;
    ASSERT_EQ(P_LoadCard(session_, &error, &load, 2, 0, 0, 0), RC_OK);
    buffer = second;
    room_ = 10;  // the next send moves the queue on a little first
    ASSERT_EQ(SendImage(buffer, &error), RC_OK);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    const std::size_t total = ImageSize(first.size()) + 20 + ImageSize(second.size());
    EXPECT_EQ(Unsent(), static_cast<int64_t>(total) - 110);
    room_ = 1 << 20;
    int32_t wants = 0;
    EXPECT_EQ(PL_Flush(session_, &error, &wants), RC_OK);

    const Bytes got = Received();
    ASSERT_EQ(got.size(), total);
    std::vector<Bytes> messages;
    CutWholeMessages(got.data(), got.size(),
                     [&](const std::uint8_t* m, std::size_t n) { messages.emplace_back(m, m + n); });
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].size(), ImageSize(first.size()));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), messages[0].begin() + 28));
    EXPECT_EQ(messages[1].size(), 20u);
    EXPECT_EQ(messages[1][15], 0x22);
    EXPECT_EQ(messages[2].size(), ImageSize(second.size()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), messages[2].begin() + 28));
}

TEST_F(SendQueueTest, TheQueueHoldsAtMostItsLimitAndRefusesWholeMessages) {
    room_ = 0;
    const Bytes big = Plane(40u << 20, 5);
    int32_t error = kUnset;
    ASSERT_EQ(SendImage(big, &error), RC_OK);
    const int64_t kept = Unsent();
    EXPECT_EQ(kept, static_cast<int64_t>(ImageSize(big.size())));
    EXPECT_EQ(SendImage(big, &error), RC_SEND_QUEUE_FULL);
    EXPECT_EQ(Unsent(), kept);
    // What still fits goes in: up to the limit exactly.
    const std::size_t rest = kLimit - static_cast<std::size_t>(kept);
    const Bytes fits = Plane(rest - 28, 6);
    ASSERT_EQ(ImageSize(fits.size()), rest);
    EXPECT_EQ(SendImage(fits, &error), RC_OK);
    EXPECT_EQ(Unsent(), static_cast<int64_t>(kLimit));
    const int32_t sequence = 1;
    EXPECT_EQ(P_TestUnitReady(session_, &error, &sequence), RC_SEND_QUEUE_FULL);
    EXPECT_EQ(error, kUnset);
    EXPECT_TRUE(Received().empty());
    // Once it has gone, a message larger than the limit is still refused.
    room_ = static_cast<int>(kLimit);
    int32_t wants = 0;
    EXPECT_EQ(PL_Flush(session_, &error, &wants), RC_OK);
    EXPECT_EQ(Received().size(), kLimit);
    const Bytes tooBig = Plane(kLimit, 7);
    room_ = static_cast<int>(kLimit) * 2;
    EXPECT_EQ(SendImage(tooBig, &error), RC_SEND_QUEUE_FULL);
    EXPECT_EQ(Received().size(), kLimit);
}

// A failure while bytes are kept loses them: the printer has part of what
// the calls were told had gone, so every later send is refused at once.
// A failure with nothing kept leaves the session in step.
TEST_F(SendQueueTest, AFailureWithBytesKeptPutsTheSessionOutOfStep) {
    int32_t error = kUnset;
    room_ = 0;
    fault::FailNth(Call::kSendAvailable, 1, 10054);
    EXPECT_EQ(SendImage(Plane(100, 1), &error), RC_SOCKET_ERROR);
    EXPECT_EQ(error, 10054);
    EXPECT_EQ(Unsent(), 0);
    error = kUnset;
    room_ = 50;
    ASSERT_EQ(SendImage(Plane(100, 1), &error), RC_OK) << "a failure with nothing kept leaves the session in step";
    EXPECT_EQ(Unsent(), 128 - 50);

    fault::FailNth(Call::kSendAvailable, 1, 10054);
    int32_t wants = kUnset;
    EXPECT_EQ(PL_Flush(session_, &error, &wants), RC_SOCKET_ERROR);
    EXPECT_EQ(error, 10054);
    EXPECT_EQ(wants, kUnset);
    EXPECT_EQ(Unsent(), 0);
    const std::size_t received = Received().size();
    room_ = 1 << 20;
    const int32_t sequence = 1;
    for (int round = 0; round < 2; ++round) {
        error = kUnset;
        EXPECT_EQ(P_TestUnitReady(session_, &error, &sequence), RC_SOCKET_ERROR);
        EXPECT_EQ(error, 10053);
        error = kUnset;
        EXPECT_EQ(PL_Flush(session_, &error, &wants), RC_SOCKET_ERROR);
        EXPECT_EQ(error, 10053);
        // Back in blocking mode the session is as far out of step.
        EXPECT_EQ(PL_SetNonBlocking(session_, &error, 0), RC_OK);
    }
    EXPECT_EQ(Received().size(), received);
}

TEST_F(SendQueueTest, BackToBlockingModeSendsWhatIsKeptFirst) {
    room_ = 30;
    int32_t error = kUnset;
    const Bytes plane = Plane(300, 2);
    ASSERT_EQ(SendImage(plane, &error), RC_OK);
    ASSERT_GT(Unsent(), 0);
    EXPECT_EQ(PL_SetNonBlocking(session_, &error, 0), RC_OK);
    EXPECT_EQ(Unsent(), 0);
    EXPECT_EQ(fault::Count(Call::kSend), 1);
    const int32_t sequence = 1;
    EXPECT_EQ(P_TestUnitReady(session_, &error, &sequence), RC_OK);
    EXPECT_EQ(fault::Count(Call::kSend), 2) << "blocking sends again";
    const Bytes got = Received();
    ASSERT_EQ(got.size(), ImageSize(plane.size()) + 20);
    EXPECT_EQ(std::memcmp(got.data() + 28, plane.data(), plane.size()), 0);
    EXPECT_EQ(got[ImageSize(plane.size())], 0xF0);

    // The drain fails: out of step as in non-blocking mode.
    ASSERT_EQ(PL_SetNonBlocking(session_, &error, 1), RC_OK);
    room_ = 30;
    ASSERT_EQ(SendImage(plane, &error), RC_OK);
    fault::FailNth(Call::kSend, 1, 10060);
    EXPECT_EQ(PL_SetNonBlocking(session_, &error, 0), RC_SOCKET_ERROR);
    EXPECT_EQ(error, 10060);
    EXPECT_EQ(P_TestUnitReady(session_, &error, &sequence), RC_SOCKET_ERROR);
    EXPECT_EQ(error, 10053);
}

TEST_F(SendQueueTest, NoMemoryForTheCopySendsNothing) {
    room_ = 10;
    int32_t error = kUnset;
    fault::FailNth(Call::kReallocate, 1);
    EXPECT_EQ(SendImage(Plane(100, 1), &error), RC_NO_MEMORY);
    EXPECT_EQ(error, kUnset);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(Unsent(), 0);
    EXPECT_EQ(SendImage(Plane(100, 1), &error), RC_OK);
    EXPECT_EQ(Received().size(), 10u);
}

// Taking answers never waits in either mode when the wait is 0.
TEST_F(SendQueueTest, CheckReplyWithWaitZeroReturnsAtOnce) {
    room_ = 0;
    int32_t error = kUnset;
    ASSERT_EQ(SendImage(Plane(100, 1), &error), RC_OK);
    int32_t sequence = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    const std::uint32_t before = peer_->ElapsedMs();
    EXPECT_EQ(P_CheckReply(session_, &error, &sequence, &kind, data, &length, 0), RC_TIMEOUT);
    EXPECT_EQ(peer_->ElapsedMs(), before);
}

TEST_F(SendQueueTest, ArgumentsAndKinds) {
    int32_t error = kUnset, wants = kUnset;
    int64_t bytes = -1;
    EXPECT_EQ(PL_SetNonBlocking(nullptr, &error, 1), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_SetNonBlocking(session_, nullptr, 1), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_Flush(session_, &error, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_Unsent(nullptr, &bytes), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_Unsent(session_, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(bytes, -1);
    // Nothing kept: PL_Flush is done at once.
    EXPECT_EQ(PL_Flush(session_, &error, &wants), RC_OK);
    EXPECT_EQ(wants, kUnset);

    // A datagram session's sends never wait for the printer.
    PrinterSession* d = nullptr;
    PrinterInfo info;
    ASSERT_EQ(P_Connect(&d, SESSION_DATAGRAM, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
    EXPECT_EQ(PL_SetNonBlocking(d, &error, 1), RC_NOT_SUPPORTED);
    EXPECT_EQ(PL_Flush(d, &error, &wants), RC_OK);
    EXPECT_EQ(PL_Unsent(d, &bytes), RC_OK);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(P_Close(d, &error), RC_OK);
}

}  // namespace
}  // namespace korvane::testing
