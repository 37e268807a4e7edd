// SPDX-License-Identifier: MIT
// korvane.hpp's event-loop view driven by a poll loop of the test's own:
// connects in steps and cards on several simulated printers from one
// thread, a connect within a bound, sends that never wait up to the
// library's limit, and the held messages that a loop takes before it
// waits. Every loop is bounded in rounds and time.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "korvane.hpp"
#include "tests/cpp/scripted_session.h"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Anything but writable or readable gives 0. poll still reports errors and hang-ups for such an
// entry, as it does without being asked.
short Events(korvane::wait_for what) {
    return what == korvane::wait_for::writable ? POLLOUT : what == korvane::wait_for::readable ? POLLIN : 0;
}

// Waits (at most 1 s) until the session's socket is ready for `what`.
bool SocketReady(const korvane::session& s, korvane::wait_for what) {
    // False covers both the timeout, where poll returns 0, and a failed poll, which returns -1.
    pollfd p{static_cast<int>(s.native_handle()), Events(what), 0};
    return poll(&p, 1, 1000) == 1;
}

class EventLoop : public PrinterTest<OnLoopback> {
protected:
    Answering PrinterAnswers() override { return Answering::kEverything; }
};

// Each card moves through three stages on one thread: connect in steps, flush the queued commands,
// collect two replies. Every round polls all sockets once and then advances the cards that can
// move.
TEST_F(EventLoop, OneThreadRunsACardOnEachOfSeveralPrinters) {
    std::vector<std::unique_ptr<sim::Simulator>> others;
    std::vector<korvane::address> printers = {korvane::address::v4(address_)};
    for (int i = 0; i < 2; ++i) {
        std::string error;
        others.push_back(sim::Simulator::StartOnFreeLoopback({}, &error));
        ASSERT_TRUE(others.back()) << error;
        printers.push_back(korvane::address::parse(others.back()->Address()));
    }
    // `at` serves two stages: it holds the progress of the connect first and that of the flush
    // afterwards. `connected` tells which of them `at.done` refers to.
    struct Card {
        korvane::session session;
        korvane::progress at{};
        std::vector<std::uint32_t> awaited;
        int answered = 0;
        bool connected = false, sent = false;
    };
    std::vector<Card> cards;
    for (const korvane::address& a : printers) {
        cards.push_back({korvane::session::start_connect(a), {}, {}, 0, false, false});
        // The first step is taken before any poll, so that `at.wants` already says what to wait
        // for in the first round.
        cards.back().at = cards.back().session.poll_connect();
    }
    const std::vector<std::uint8_t> plane(1 << 20, 0x3C);
    const auto deadline = Clock::now() + 10s;
    bool all = false;
    for (int round = 0; round < 10000 && !all && Clock::now() < deadline; ++round) {
        std::vector<pollfd> fds;
        for (Card& c : cards) fds.push_back({static_cast<int>(c.session.native_handle()), 0, 0});
        for (std::size_t i = 0; i < cards.size(); ++i) {
            Card& c = cards[i];
            if (!c.connected) {
                fds[i].events = Events(c.at.wants);
            } else if (!c.at.done) {
                fds[i].events = POLLOUT;
            } else if (c.answered < 2) {
                // Held messages have left the socket, so its readability says nothing about them.
                // The collecting stage below calls check_reply whatever poll reported.
                fds[i].events = c.session.held_messages() > 0 ? 0 : POLLIN;
            }
        }
        poll(fds.data(), fds.size(), 100);
        all = true;
        for (std::size_t i = 0; i < cards.size(); ++i) {
            Card& c = cards[i];
            if (!c.connected) {
                if (fds[i].revents != 0) c.at = c.session.poll_connect();
                // Tested apart from revents, so a connect that was already done at its first step
                // moves on as well.
                if (c.at.done) {
                    c.connected = true;
                    c.session.set_non_blocking(true);
                    // A braced list is evaluated from left to right, so `awaited` has the numbers
                    // in sending order. Being non-blocking, the session queues what the socket
                    // does not take of the 1 MiB plane.
                    c.awaited = {c.session.send(korvane::image_out{korvane::plane::p1, plane}),
                                 c.session.send(korvane::test_unit_ready{})};
                    // Replaces the finished connect's progress. Without this, `at.done` would
                    // still be true and the flush stage would be skipped.
                    c.at = c.session.flush();
                }
            } else if (!c.at.done) {
                if (fds[i].revents != 0) c.at = c.session.flush();
            } else {
                while (c.answered < 2) {
                    const std::optional<korvane::reply> r = c.session.check_reply(0ms);
                    if (!r) break;
                    EXPECT_EQ(r->sequence(), c.awaited[static_cast<std::size_t>(c.answered)]);
                    EXPECT_TRUE(r->clean());
                    ++c.answered;
                }
            }
            all = all && c.answered == 2;
        }
    }
    ASSERT_TRUE(all) << "not every card was answered within the rounds and the time";
    for (Card& c : cards) {
        EXPECT_EQ(c.session.unsent(), 0u);
        c.session.close();
    }
    for (auto& sim : others) sim->Stop();
}

// The silent printer never settles the session, so the 300 ms bound has to end the connect. The 5
// s check leaves room for a slow machine.
TEST_F(EventLoop, AConnectEndsWithinItsBound) {
    sim::Faults f;
    f.acceptance = sim::AcceptanceMode::kSilent;
    sim_->SetFaults(f);
    std::error_code ec;
    const auto start = Clock::now();
    korvane::session s = korvane::session::connect(korvane::address::v4(address_), korvane::channel::main, 300ms, ec);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(korvane::socket_error_of(ec), korvane::winsock_error::timed_out);
    EXPECT_EQ(ec, std::errc::timed_out);
}

TEST_F(EventLoop, SendsNeverWaitAndQueueUpToTheLibrarysLimit) {
    korvane::session s = korvane::session::connect(korvane::address::v4(address_));
    sim::Faults stalled;
    // A printer that stops reading lets the socket fill, after which each plane adds to the
    // session's own queue until send_queue_full.
    stalled.stopReadingAfter = 1;
    sim_->SetFaults(stalled);
    s.set_non_blocking(true);
    const std::vector<std::uint8_t> plane(1 << 20, 0x11);
    std::error_code ec;
    std::uint32_t last = 0;
    for (int i = 0; i < 200 && !ec; ++i) last = s.send(korvane::image_out{korvane::plane::p2, plane}, ec);
    ASSERT_EQ(ec, korvane::errc::send_queue_full) << ec.message();
    // The failing send assigns `last` too, so this compares with the number that the refused call
    // returned.
    EXPECT_EQ(s.next_sequence(), last) << "the refused command took no number";
    EXPECT_GT(s.unsent(), 0u);
    const korvane::progress stuck = s.flush();
    EXPECT_FALSE(stuck.done);
    EXPECT_EQ(stuck.wants, korvane::wait_for::writable);

    // With the faults cleared the printer reads again, and repeated flushes must empty the queue
    // without any command being sent anew.
    sim_->SetFaults({});
    korvane::progress p = stuck;
    const auto deadline = Clock::now() + 20s;
    for (int round = 0; round < 100000 && !p.done && Clock::now() < deadline; ++round) {
        if (SocketReady(s, p.wants)) p = s.flush();
    }
    EXPECT_TRUE(p.done);
    EXPECT_EQ(s.unsent(), 0u);
}

class HeldMessages : public ScriptedSession {};

TEST_F(HeldMessages, CountWhatTheLibraryAndTheWaitsHold) {
    // Three answers in one piece: the library holds the two it has not
    // handed out yet.
    Bytes joined = BareAnswer(3);
    // Together with the 3 above, the answers arrive in the order 3, 2, 1. The wait for 2 therefore
    // has to pass over 3 and hold it, while 1 stays with the library.
    for (const std::uint32_t n : {2u, 1u}) {
        const Bytes more = BareAnswer(n);
        joined.insert(joined.end(), more.begin(), more.end());
    }
    ASSERT_NO_FATAL_FAILURE(Open({{joined, 0, {}}}));
    EXPECT_EQ(session_.wait(2, 1s).sequence(), 2u);
    EXPECT_EQ(session_.held_replies(), 1u);
    EXPECT_EQ(session_.held_messages(), 2u) << "one held by the wait, one by the library";
    // The reply that the wait set aside comes out before the one still in the library, which keeps
    // the order of arrival.
    EXPECT_EQ(session_.check_reply(0ms)->sequence(), 3u);
    EXPECT_EQ(session_.check_reply(0ms)->sequence(), 1u);
    EXPECT_EQ(session_.held_messages(), 0u);
}

}  // namespace
}  // namespace korvane::testing
