// SPDX-License-Identifier: MIT
// Datagrams that a receive drops (a stranger's, too large for the buffer or
// not, an empty one) against a scripted printer and clock, and the printer's
// own datagram that is too large: the wait goes on with what remains; once it is
// spent (or was 0) the receive drains what is queued, up to kSpentWaitLooks
// drops; a flood of strangers never keeps a receive past its wait. Streams
// still read 0 bytes as a closed connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvane.h"
#include "session/session_io.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::Call;
using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kPrinter[4] = {127, 0, 0, 1};
const platform::SenderAddress kFromPrinter = SenderV4(127, 0, 0, 1);
const platform::SenderAddress kFromStranger = SenderV4(127, 0, 0, 2);
constexpr int32_t kUnset = -77;

// The printer's bare answer with sequence number 7.
Bytes Answer() {
    Bytes m(16, 0);
    m[0] = 0xF1;
    m[2] = 5;
    m[15] = 7;
    return m;
}

ScriptedMessage Stranger(std::uint32_t delayMs) { return {Bytes(16, 0xEE), delayMs, kFromStranger}; }
// More than the 512 bytes that a receive takes.
ScriptedMessage Oversized(std::uint32_t delayMs, const platform::SenderAddress& from) {
    return {Bytes(600, 0xF1), delayMs, from};
}
ScriptedMessage Empty(std::uint32_t delayMs) { return {Bytes{}, delayMs, kFromPrinter}; }
ScriptedMessage FromPrinter(std::uint32_t delayMs) { return {Answer(), delayMs, kFromPrinter}; }

struct Collected {
    int32_t result;
    int32_t error = kUnset;
    int32_t sequence = kUnset;
    int32_t kind = kUnset;
    int32_t length = kUnset;
};

// P_CheckReply once on a datagram session, with this wait.
Collected CheckReplyOnDatagramSession(int32_t wait) {
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    EXPECT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
    if (session == nullptr) return {RC_BAD_PARAMETER};
    Collected c{};
    std::uint8_t data[REPLY_DATA_CAPACITY];
    c.result = P_CheckReply(session, &c.error, &c.sequence, &c.kind, data, &c.length, wait);
    EXPECT_EQ(P_Close(session, &error), RC_OK);
    return c;
}

class DroppedDatagramTest : public PrinterTest<Scripted> {};

TEST_F(DroppedDatagramTest, TheWaitGoesOnAndAPollDrainsWhatIsQueued) {
    const struct {
        const char* name;
        std::vector<ScriptedMessage> messages;
        int32_t wait;
        int32_t result;
        std::uint32_t elapsedMs;  // on the script's clock
    } cases[] = {
        {"a poll finds the answer behind a stranger's datagram", {Stranger(0), FromPrinter(0)}, 0, 0, 0},
        {"so does a negative wait", {Stranger(0), FromPrinter(0)}, -1, 0, 0},
        {"a stranger's on the wait's last millisecond", {Stranger(200), FromPrinter(0)}, 200, 0, 200},
        {"a stranger's within the wait", {Stranger(50), FromPrinter(100)}, 200, 0, 150},
        {"the answer that comes after the wait is not waited for",
         {Stranger(200), FromPrinter(1)},
         200,
         RC_TIMEOUT,
         200},
        {"a poll looks on behind two strangers", {Stranger(0), Stranger(0), FromPrinter(0)}, 0, 0, 0},
        {"a poll does not wait for what is not queued", {Stranger(0), Stranger(0), FromPrinter(1)}, 0, RC_TIMEOUT, 0},
        {"a poll finds the answer behind an empty datagram", {Empty(0), FromPrinter(0)}, 0, 0, 0},
        {"an empty datagram is dropped and the wait goes on", {Empty(10), FromPrinter(30)}, 100, 0, 40},
        {"an empty datagram alone is no closed connection", {Empty(10)}, 100, RC_TIMEOUT, 100},
        {"a stranger's oversized datagram is dropped and the wait goes on",
         {Oversized(10, kFromStranger), FromPrinter(100)},
         200,
         0,
         110},
        {"a poll finds the answer behind a stranger's oversized datagram",
         {Oversized(0, kFromStranger), FromPrinter(0)},
         0,
         0,
         0},
        {"the printer's own oversized datagram fails the receive",
         {Oversized(10, kFromPrinter), FromPrinter(100)},
         200,
         RC_SOCKET_ERROR,
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.messages);
        const Collected got = CheckReplyOnDatagramSession(c.wait);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(peer.ElapsedMs(), c.elapsedMs);
        if (c.result == 0) {
            EXPECT_EQ(got.sequence, 7);
            EXPECT_EQ(got.kind, 0);
            EXPECT_EQ(got.length, 0);
        } else if (c.result == RC_SOCKET_ERROR) {
            EXPECT_EQ(got.error, platform::wsa::kMessageSize);
            EXPECT_EQ(got.sequence, kUnset);
        } else {
            EXPECT_EQ(got.sequence, kUnset) << "nothing is written on a time-out";
            EXPECT_EQ(got.length, kUnset);
        }
    }
}

// Strangers that never stop: a poll drops kSpentWaitLooks of them and gives
// up, a wait ends when it is spent.
TEST_F(DroppedDatagramTest, AFloodOfStrangersEndsTheReceiveWhenItsWaitIsSpent) {
    const struct {
        const char* name;
        std::uint32_t everyMs;
        int32_t wait;
        std::uint32_t elapsedMs;
    } cases[] = {
        {"a poll", 0, 0, 0},
        {"a wait of 100 ms, a stranger every 10 ms", 10, 100, 100},
        {"a wait of 100 ms, a stranger every 7 ms", 7, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int sent = 0;
        ScriptedPeer peer([&](ScriptedMessage* m) {
            *m = Stranger(c.everyMs);
            return ++sent < 100000;
        });
        fault::Reset();
        EXPECT_EQ(CheckReplyOnDatagramSession(c.wait).result, RC_TIMEOUT);
        EXPECT_EQ(peer.ElapsedMs(), c.elapsedMs);
        if (c.wait == 0) {
            EXPECT_EQ(fault::Count(Call::kReceive), 1 + kSpentWaitLooks);
        }
        EXPECT_LT(sent, 100) << "the flood kept the receive going";
    }
}

// N droppable datagrams queued ahead of the answer: a poll takes the answer
// behind up to kSpentWaitLooks of them, and a wait drops any number within
// it (the scripted clock does not move while they are taken).
TEST_F(DroppedDatagramTest, APollFindsTheAnswerBehindUpToTheCapOfDroppedDatagrams) {
    const struct {
        const char* name;
        ScriptedMessage dropped;
    } kinds[] = {
        {"strangers'", Stranger(0)}, {"empty", Empty(0)}, {"strangers' oversized", Oversized(0, kFromStranger)}};
    for (const int32_t wait : {0, 10}) {
        for (const int queued : {0, 1, 2, 4, kSpentWaitLooks, kSpentWaitLooks + 1}) {
            for (const auto& kind : kinds) {
                SCOPED_TRACE(::testing::Message()
                             << "wait " << wait << ", " << queued << " " << kind.name << " datagrams");
                std::vector<ScriptedMessage> messages(static_cast<std::size_t>(queued), kind.dropped);
                messages.push_back(FromPrinter(0));
                ScriptedPeer peer(messages);
                fault::Reset();
                const Collected got = CheckReplyOnDatagramSession(wait);
                const bool found = wait > 0 || queued <= kSpentWaitLooks;
                EXPECT_EQ(got.result, found ? 0 : RC_TIMEOUT);
                EXPECT_EQ(got.sequence, found ? 7 : kUnset);
                EXPECT_EQ(fault::Count(Call::kReceive), found ? queued + 1 : 1 + kSpentWaitLooks);
                EXPECT_EQ(peer.ElapsedMs(), 0u);
            }
        }
    }
}

// On a stream, a receive of 0 bytes is the printer closing the connection.
TEST_F(DroppedDatagramTest, AStreamThatDeliversNothingHasClosed) {
    Bytes acceptance(120, 0);
    acceptance[0] = 0xF3;
    acceptance[2] = 2;
    acceptance[7] = 28;
    ScriptedPeer peer({{acceptance, 0, kFromPrinter}, Empty(0)});
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
    Collected c{};
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(session, &error, &c.sequence, &c.kind, data, &c.length, 0), RC_PEER_CLOSED);
    EXPECT_EQ(P_Close(session, &error), RC_OK);
}

}  // namespace
}  // namespace korvane::testing
