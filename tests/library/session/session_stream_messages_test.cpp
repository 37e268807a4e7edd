// SPDX-License-Identifier: MIT
// Stream sessions against a scripted printer and clock: each P_CheckReply
// takes exactly one message by its header's length word, whatever the
// stream's segments are. What follows a message waits in the session for
// the next call, a message still incomplete when a wait ends is completed by
// a later call, a message too large for the receive buffer is refused once
// and passed over, and a close that cuts a message is the close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/message_builders.h"

namespace korvane::testing {
namespace {

using fault::Call;
using fault::ScriptedMessage;

// A MSG_COMMAND_REPLY of `code` with `body` (whole words), under `sequence`.
Bytes Reply(std::uint8_t code, std::uint8_t sequence, const Bytes& body = {}) {
    return Message(0xF1, code, 0, sequence, body);
}

const std::uint8_t kPrinter[4] = {127, 0, 0, 1};
constexpr int32_t kUnset = -77;

// `bytes` in `count` pieces of (about) equal size, each `delayMs` after the
// one before.
std::vector<ScriptedMessage> Pieces(const Bytes& bytes, std::size_t count, std::uint32_t delayMs) {
    std::vector<ScriptedMessage> pieces;
    const std::size_t size = (bytes.size() + count - 1) / count;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        const std::size_t end = std::min(bytes.size(), at + size);
        pieces.push_back(
            {Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end)),
             pieces.empty() ? 0u : delayMs,
             {}});
    }
    return pieces;
}

// What one call is to give: its result, the sequence and body length it
// writes (kUnset: none), and the receives it makes (-1: not counted).
struct Expected {
    int32_t result;
    int32_t sequence;
    int32_t length;
    int receives;
};

struct StreamCase {
    const char* name;
    std::vector<ScriptedMessage> segments;  // after the acceptance
    int32_t wait;                           // of every call
    std::vector<Expected> calls;
};

Expected Answered(int32_t sequence, int32_t length, int receives) { return {0, sequence, length, receives}; }
Expected Nothing(int32_t result, int receives) { return {result, kUnset, kUnset, receives}; }

void RunCase(const StreamCase& c) {
    std::vector<ScriptedMessage> script = {{Acceptance(), 0, {}}};
    script.insert(script.end(), c.segments.begin(), c.segments.end());
    ScriptedPeer peer(script);
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        const Expected& e = c.calls[i];
        fault::Reset();
        int32_t status = kUnset, sequence = kUnset, kind = kUnset, length = kUnset;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        EXPECT_EQ(P_CheckReply(session, &status, &sequence, &kind, data, &length, c.wait), e.result);
        EXPECT_EQ(sequence, e.sequence);
        EXPECT_EQ(length, e.length);
        if (e.receives >= 0) {
            EXPECT_EQ(fault::Count(Call::kReceive), e.receives);
        }
    }
    EXPECT_EQ(P_Close(session, &error), RC_OK);
}

class StreamMessagesTest : public PrinterTest<Scripted> {};

TEST_F(StreamMessagesTest, EachCallTakesOneWholeMessage) {
    const Bytes a = Reply(5, 1), b = Reply(6, 2, {9, 9, 9, 9}), third = Reply(4, 3, Bytes(40, 7));
    // An 80-byte status answer, for 20 pieces of 4 bytes.
    const Bytes long80 = Reply(6, 4, Bytes(64, 5));
    const StreamCase cases[] = {
        {"two answers in one receive",
         {{Joined({a, b}), 0, {}}},
         0,
         {Answered(1, 0, 1), Answered(2, 4, 0), Nothing(RC_TIMEOUT, 1)}},
        {"three answers in one receive",
         {{Joined({a, b, third}), 0, {}}},
         0,
         {Answered(1, 0, 1), Answered(2, 4, 0), Answered(3, 40, 0), Nothing(RC_TIMEOUT, 1)}},
        {"three answers, the third cut across two receives",
         {{Joined({a, b, Bytes(third.begin(), third.begin() + 30)}), 0, {}},
          {Bytes(third.begin() + 30, third.end()), 0, {}}},
         0,
         {Answered(1, 0, 1), Answered(2, 4, 0), Answered(3, 40, 1)}},
        {"an answer in 20 pieces within one wait", Pieces(long80, 20, 1), 100, {Answered(4, 64, 20)}},
        {"an answer in 3 pieces, the rest polled for", Pieces(third, 3, 0), 0, {Answered(3, 40, 3)}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunCase(c);
    }
}

// An answer whose pieces come 10 ms apart, collected by calls that wait 5 ms
// each: the first call takes the first piece, and from then on every second
// call takes the next one, so piece n comes with call 2(n - 1). Every call
// before it ends its wait with the answer incomplete (RC_TIMEOUT), and the
// call after it finds nothing more.
TEST_F(StreamMessagesTest, AnAnswerInPiecesIsCompletedAcrossCalls) {
    const struct {
        const char* name;
        Bytes answer;
        std::size_t pieces;
        int32_t sequence, length;
    } cases[] = {
        {"2 pieces", Reply(6, 2, {9, 9, 9, 9}), 2, 2, 4},
        {"3 pieces", Reply(4, 3, Bytes(40, 7)), 3, 3, 40},
        {"20 pieces", Reply(6, 4, Bytes(64, 5)), 20, 4, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCase run{c.name, Pieces(c.answer, c.pieces, 10), 5, {}};
        for (std::size_t i = 1; i < 2 * (c.pieces - 1); ++i) run.calls.push_back(Nothing(RC_TIMEOUT, -1));
        run.calls.push_back(Answered(c.sequence, c.length, -1));
        run.calls.push_back(Nothing(RC_TIMEOUT, -1));
        RunCase(run);
    }
}

TEST_F(StreamMessagesTest, AMessageLargerThanTheBufferIsRefusedOnceAndPassedOver) {
    // A length word of 148: a 600-byte message, more than the 512 bytes that
    // one receive takes in.
    Bytes big = Reply(6, 8, Bytes(584, 0xAB));
    ASSERT_EQ(big.size(), 600u);
    big[7] = 148;
    // A length word of 0xFFFFFFFF announces about 16 GiB: refused as soon
    // as its length word is in, before anything of it is waited for.
    Bytes huge = Reply(6, 9);
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    const Bytes next = Reply(5, 10);
    const StreamCase cases[] = {
        {"in one stream with the next answer",
         {{Joined({big, next}), 0, {}}},
         0,
         {Nothing(RC_BAD_REPLY, 1), Answered(10, 0, 1), Nothing(RC_TIMEOUT, 1)}},
        {"its rest still on its way when it is refused",
         {{Bytes(big.begin(), big.begin() + 100), 0, {}},
          {Bytes(big.begin() + 100, big.end()), 10, {}},
          {next, 10, {}}},
         5,
         // Refused on its first 100 bytes; its other 500 are passed over
         // by the third call, and the next answer is the fifth call's.
         {Nothing(RC_BAD_REPLY, 1), Nothing(RC_TIMEOUT, 1), Nothing(RC_TIMEOUT, 2), Nothing(RC_TIMEOUT, 1),
          Answered(10, 0, 1)}},
        {"a length word of 0xFFFFFFFF", {{huge, 0, {}}}, 0, {Nothing(RC_BAD_REPLY, 1), Nothing(RC_TIMEOUT, 1)}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunCase(c);
    }
}

TEST_F(StreamMessagesTest, AMessageCutByACloseIsTheClose) {
    const Bytes a = Reply(5, 1), b = Reply(6, 2, {9, 9, 9, 9});
    const Bytes cut(b.begin(), b.begin() + 10);
    const StreamCase cases[] = {
        {"the cut message alone",
         {{cut, 0, {}}, {Bytes{}, 0, {}}},
         0,
         {Nothing(RC_PEER_CLOSED, 2), Nothing(RC_PEER_CLOSED, 1)}},
        {"a whole answer first, then the cut one and the close",
         {{Joined({a, cut}), 0, {}}, {Bytes{}, 0, {}}},
         0,
         {Answered(1, 0, 1), Nothing(RC_PEER_CLOSED, 1)}},
        {"the close while a wait runs", {{cut, 0, {}}, {Bytes{}, 50, {}}}, 100, {Nothing(RC_PEER_CLOSED, 2)}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunCase(c);
    }
}

// The acceptance takes its own 120 bytes alone: an answer that came in the
// same segment waits in the session for P_CheckReply.
TEST_F(StreamMessagesTest, WhatFollowsTheAcceptanceWaitsForTheFirstCheckReply) {
    ScriptedPeer peer({{Joined({Acceptance(), Reply(5, 6)}), 0, {}}});
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
    fault::Reset();
    int32_t sequence = kUnset, kind = kUnset, length = kUnset;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(session, &error, &sequence, &kind, data, &length, 0), 0);
    EXPECT_EQ(sequence, 6);
    EXPECT_EQ(fault::Count(Call::kReceive), 0) << "taken from what the acceptance's receive brought";
    EXPECT_EQ(P_Close(session, &error), RC_OK);
}

}  // namespace
}  // namespace korvane::testing
