// SPDX-License-Identifier: MIT
// What an event loop asks of a session besides its connect: the socket to
// watch, on every kind of session, and how many answers the session holds
// already, which its socket no longer shows. The count must be exactly the
// number of P_CheckReply calls with a wait of 0 that the hold serves.
#include <gtest/gtest.h>

#include <vector>

#include "korvane.h"
#include "simulator/simulator.h"
#include "session/printer_session.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kPrinter[4] = {127, 0, 0, 1};
constexpr int32_t kUnset = -77;

Bytes Acceptance() { return sim::BuildAcceptance(2, sim::PrinterInfo{}); }

// A bare MSG_COMMAND_REPLY of `words` words after the length word.
Bytes Reply(std::uint8_t sequence, std::uint32_t words = 2) {
    Bytes m(8 + 4 * words, 0);
    m[0] = 0xF1;
    m[2] = 1;
    m[4] = static_cast<std::uint8_t>(words >> 24);
    m[5] = static_cast<std::uint8_t>(words >> 16);
    m[6] = static_cast<std::uint8_t>(words >> 8);
    m[7] = static_cast<std::uint8_t>(words);
    if (m.size() >= 16) m[15] = sequence;
    return m;
}

Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class HeldMessagesTest : public PrinterTest<Scripted> {
protected:
    int32_t Held(const PrinterSession* s) {
        int32_t count = kUnset;
        EXPECT_EQ(PL_HeldMessages(s, &count), RC_OK);
        return count;
    }
    int32_t Take(PrinterSession* s, int32_t* sequence) {
        int32_t error = 0, kind = 0, length = 0;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        return P_CheckReply(s, &error, sequence, &kind, data, &length, 0);
    }
};

// After each P_CheckReply the count says how many more calls the hold
// serves; a call beyond it reads the socket, which has nothing.
TEST_F(HeldMessagesTest, TheCountIsWhatTheHoldServes) {
    const Bytes r9 = Reply(9);
    const Bytes partial(r9.begin(), r9.begin() + 10);
    struct Case {
        const char* name;
        Bytes arrival;  // what one receive brings, after the acceptance
        std::vector<int32_t> countsAfterEachTake;
        std::vector<int32_t> results;
    };
    const Bytes r1 = Reply(1), r2 = Reply(2), r3 = Reply(3);
    const Bytes oversized = Reply(4, 200);  // 808 bytes: more than the receive buffer
    const std::vector<Case> cases = {
        {"one answer", r1, {0}, {0}},
        {"three joined answers", Joined({r1, r2, r3}), {2, 1, 0}, {0, 0, 0}},
        {"two joined and the start of a third", Joined({r1, r2, partial}), {1, 0}, {0, 0}},
        {"joined within the acceptance's segment", Joined({r1, r2}), {1, 0}, {0, 0}},
        {"the head of an oversized answer", Bytes(oversized.begin(), oversized.begin() + 16), {0}, {RC_BAD_REPLY}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The fourth case's answers come in the same receive as the acceptance.
        std::vector<ScriptedMessage> printer;
        if (i == 3) {
            printer.push_back({Joined({Acceptance(), c.arrival}), 0, {}});
        } else {
            printer.push_back({Acceptance(), 0, {}});
            printer.push_back({c.arrival, 5, {}});
        }
        ScriptedPeer peer(printer);
        PrinterSession* s = nullptr;
        int32_t error = 0;
        PrinterInfo info;
        ASSERT_EQ(P_Connect(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
        if (i == 3) {
            EXPECT_EQ(Held(s), 2) << "the answers that came with the acceptance";
        } else {
            EXPECT_EQ(Held(s), 0) << "nothing has come yet";
            platform::WaitSocket(s->sock, PL_WAIT_READABLE, 10);
        }
        for (std::size_t take = 0; take < c.results.size(); ++take) {
            int32_t sequence = kUnset;
            EXPECT_EQ(Take(s, &sequence), c.results[take]) << "take " << take;
            EXPECT_EQ(Held(s), c.countsAfterEachTake[take]) << "after take " << take;
        }
        int32_t sequence = kUnset;
        EXPECT_EQ(Take(s, &sequence), RC_TIMEOUT) << "the hold served more than its count";
        EXPECT_EQ(P_Close(s, &error), RC_OK);
    }
}

// An oversized answer announced in the hold is one take (RC_BAD_REPLY), and
// the answers after it, once its bytes have been passed over, are counted
// as they become whole.
TEST_F(HeldMessagesTest, AnOversizedAnswerCountsOnceThenWhatFollowsIt) {
    const Bytes oversized = Reply(4, 200);
    ScriptedPeer peer({{Acceptance(), 0, {}},
                       {Bytes(oversized.begin(), oversized.begin() + 400), 1, {}},
                       {Joined({Bytes(oversized.begin() + 400, oversized.end()), Reply(5), Reply(6)}), 1, {}}});
    PrinterSession* s = nullptr;
    int32_t error = 0;
    PrinterInfo info;
    ASSERT_EQ(P_Connect(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
    platform::WaitSocket(s->sock, PL_WAIT_READABLE, 10);
    int32_t sequence = kUnset;
    EXPECT_EQ(Take(s, &sequence), RC_BAD_REPLY);
    EXPECT_EQ(Held(s), 0);
    int32_t kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(s, &error, &sequence, &kind, data, &length, 50), 0);
    EXPECT_EQ(sequence, 5);
    EXPECT_EQ(Held(s), 1);
    EXPECT_EQ(Take(s, &sequence), 0);
    EXPECT_EQ(sequence, 6);
    EXPECT_EQ(Held(s), 0);
    EXPECT_EQ(P_Close(s, &error), RC_OK);
}

// The socket is the session's own on every kind, from the start of a
// connect until the close, and a datagram session never holds anything.
TEST_F(HeldMessagesTest, TheSocketOfEveryKindOfSession) {
    for (int32_t kind : {SESSION_STREAM_MAIN, SESSION_DATAGRAM, SESSION_STREAM_SECURE, SESSION_STREAM_AUX}) {
        SCOPED_TRACE(kind);
        ScriptedPeer peer({{Acceptance(), 0, {}}, {Reply(1), 0, {}}});
        PrinterSession* s = nullptr;
        int32_t error = 0;
        ASSERT_EQ(PL_ConnectStart(&s, kind, &error, FAMILY_IPV4, kPrinter, 0), RC_OK);
        KorvaneSocket handle = 0;
        EXPECT_EQ(PL_Socket(s, &handle), RC_OK);
        EXPECT_EQ(handle, s->sock);
        EXPECT_NE(handle, platform::kInvalidSocket);
        int32_t wants = 0;
        PrinterInfo info;
        EXPECT_EQ(PL_ConnectPoll(s, &error, &info, &wants), RC_OK);
        KorvaneSocket after = 0;
        EXPECT_EQ(PL_Socket(s, &after), RC_OK);
        EXPECT_EQ(after, handle);
        EXPECT_EQ(Held(s), 0);
        EXPECT_EQ(P_Close(s, &error), RC_OK);
    }
    KorvaneSocket handle = 7;
    int32_t count = kUnset;
    EXPECT_EQ(PL_Socket(nullptr, &handle), RC_BAD_PARAMETER);
    EXPECT_EQ(handle, 7u);
    EXPECT_EQ(PL_HeldMessages(nullptr, &count), RC_BAD_PARAMETER);
    EXPECT_EQ(count, kUnset);
}

}  // namespace
}  // namespace korvane::testing
