// SPDX-License-Identifier: MIT
// Replies through korvane.hpp: how P_CheckReply's outcomes come back, the
// replies that a wait passes over held for later, and the bound on how
// many; against a scripted peer, so that what arrives is the test's.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/cpp/scripted_session.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

// Tests feed a fixed list of printer messages to a session and check what check_reply and wait
// hand back. Each test gives its messages to Open, which puts the connection's acceptance ahead of
// them, and then draws replies from session_. A wait looks for one sequence number and leaves
// other replies held in the session, where held_replies counts them and later calls find them, so
// the order of calls within a test matters.
class Replies : public ScriptedSession {};

TEST_F(Replies, EachOutcomeComesWithItsStatusSequenceAndBody) {
    struct Case {
        const char* name;
        Bytes message;
        korvane::reply_outcome outcome;
        std::uint32_t status;
        korvane::reply_kind kind;
        Bytes body;
    };
    // UnitAnswer puts the operation code in front of the given bytes, so {0, 1, 2} comes back as
    // the four-byte body {1, 0, 1, 2}.
    const Case cases[] = {
        {"clean",
         UnitAnswer(11, unit_code::kTestUnitReady, {0, 1, 2}),
         korvane::reply_outcome::clean,
         0,
         korvane::reply_kind::unit_ready,
         {1, 0, 1, 2}},
        {"a status word",
         BareAnswer(12, 0x00010203u),
         korvane::reply_outcome::status,
         0x00010203u,
         korvane::reply_kind::bare,
         {}},
        {"the error reply",
         PrinterMessage(MSG_COMMAND_REPLY, command_reply::kError, 0x80000001u, 13),
         korvane::reply_outcome::error_reply,
         0x80000001u,
         korvane::reply_kind::bare,
         {}},
        {"the answer to read_position",
         UnitAnswer(14, unit_code::kReadPosition, {3, 0, 0}),
         korvane::reply_outcome::unrecognised,
         0,
         korvane::reply_kind::bare,
         {}},
    };
    std::vector<fault::ScriptedMessage> answers;
    for (const Case& c : cases) answers.push_back({c.message, 0, {}});
    ASSERT_NO_FATAL_FAILURE(Open(answers));
    // The table's messages carry 11 to 14 in row order and the replies are read in that same
    // order, so a new row must take the next number.
    std::uint32_t sequence = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<korvane::reply> r = session_.check_reply(1s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome(), c.outcome);
        EXPECT_EQ(r->clean(), c.outcome == korvane::reply_outcome::clean);
        EXPECT_EQ(r->sequence(), sequence++);
        EXPECT_EQ(r->status(), c.status);
        EXPECT_EQ(r->kind(), c.kind);
        EXPECT_EQ(Bytes(r->body().begin(), r->body().end()), c.body);
    }
    EXPECT_FALSE(session_.check_reply(0ms)) << "nothing more arrived: no reply, no error";
}

TEST_F(Replies, AWaitHoldsTheRepliesItPassesOverForLaterCalls) {
    // The wanted number 1 arrives last, so the wait has to pass over 3 and 2 before it can return.
    ASSERT_NO_FATAL_FAILURE(Open({{BareAnswer(3), 0, {}},
                                  {BareAnswer(2), 0, {}},
                                  {UnitAnswer(1, unit_code::kTestUnitReady, {0, 0, 0}), 0, {}}}));
    const korvane::reply first = session_.wait(1, 1s);
    EXPECT_EQ(first.kind(), korvane::reply_kind::unit_ready);
    EXPECT_EQ(session_.held_replies(), 2u);

    const int receives = fault::Count(fault::Call::kReceive);
    EXPECT_EQ(session_.wait(2, 1s).sequence(), 2u);
    EXPECT_EQ(fault::Count(fault::Call::kReceive), receives) << "a held reply is taken without a receive";
    // Number 2 was taken out by the wait above, which leaves 3 as the one held reply.
    const std::optional<korvane::reply> held = session_.check_reply(0ms);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->sequence(), 3u);
    EXPECT_EQ(session_.held_replies(), 0u);

    std::error_code ec;
    // The overload with an error_code reports the timeout through ec, while the one without it
    // throws for the same condition.
    session_.wait(4, 1s, ec);
    EXPECT_EQ(ec, korvane::errc::timeout);
    EXPECT_THROW(session_.wait(4, 1s), korvane::error);
}

TEST_F(Replies, AWaitHoldsABoundedNumberOfRepliesToOtherNumbers) {
    std::vector<fault::ScriptedMessage> flood;
    // The numbers start at 1000, so none matches the wait for 1, and the ten extra messages make
    // sure the bound is reached before the script runs out.
    for (std::uint32_t n = 0; n < korvane::session::kMaxHeld + 10; ++n) {
        flood.push_back({BareAnswer(1000 + n), 0, {}});
    }
    ASSERT_NO_FATAL_FAILURE(Open(flood));
    std::error_code ec;
    session_.wait(1, 10s, ec);
    EXPECT_EQ(ec, korvane::errc::bad_reply);
    EXPECT_EQ(session_.held_replies(), korvane::session::kMaxHeld);
    EXPECT_EQ(session_.check_reply(0ms)->sequence(), 1000u) << "the held replies come first, oldest first";
}

TEST_F(Replies, AMovedSessionKeepsItsHeldRepliesCounterAndInfo) {
    ASSERT_NO_FATAL_FAILURE(Open({{BareAnswer(9), 0, {}}}));
    // The wait for 8 meets only 9, holds it and throws, which gives the session one held reply to
    // carry through the move.
    EXPECT_THROW(session_.wait(8, 100ms), korvane::error);
    session_.set_next_sequence(40);
    korvane::session moved = std::move(session_);
    EXPECT_FALSE(session_.is_open());
    EXPECT_TRUE(moved.is_open());
    EXPECT_EQ(moved.held_replies(), 1u);
    EXPECT_EQ(moved.next_sequence(), 40u);
    const sim::PrinterInfo info = Info();
    EXPECT_TRUE(std::equal(info.begin(), info.end(), moved.info().bytes().begin()));
    std::error_code ec;
    // The moved-from session is used on purpose here, to show that it reports an error instead of
    // sending.
    session_.send(korvane::test_unit_ready{}, ec);
    EXPECT_EQ(ec, korvane::errc::bad_parameter) << "an empty session is refused by the library's own check";
}

}  // namespace
}  // namespace korvane::testing
