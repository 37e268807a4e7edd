// SPDX-License-Identifier: MIT
// The answers that a secured exchange takes in besides the one to the
// request just sent, on a scripted printer and clock, over the secure stream
// and the datagram channel. Whatever an answer says (clean, a status word,
// an error, busy), it decides only under the number just sent. An answer to
// a number that the exchange sent before (a copy, a late answer to a resent
// request) is passed over for nothing; any other is a stray and spends one
// of four attempts. Results, requests and virtual times are exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "simulator/reply_builder.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/message_builders.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kPrinter[4] = {192, 0, 2, 9};
constexpr std::uint32_t kBusyStatus = 0x0002D300;
constexpr std::uint32_t kRefusedStatus = 0x00070000;  // an error that is not busy
constexpr std::uint32_t kAnswerStatus = 0x00000400;   // a non-zero status word
// The lock message's answer (and the key answer) on the stream: 28 body
// bytes when it answers the request just sent, 20 otherwise, so that a
// result of 20 shows a stray taken.
constexpr std::size_t kOwnBody = 28;
constexpr std::size_t kStrayBody = 20;

enum class Kind { kClean, kStatus, kError, kBusy };
constexpr Kind kKinds[] = {Kind::kClean, Kind::kStatus, Kind::kError, Kind::kBusy};

const char* Name(Kind kind) {
    switch (kind) {
        case Kind::kClean: return "clean";
        case Kind::kStatus: return "status";
        case Kind::kError: return "error";
        case Kind::kBusy: return "busy";
    }
    return "?";
}

// Whose number an answer carries, read off what the library has sent when
// the answer is due.
enum class Whose {
    kCurrent,    // the request just sent
    kResent,     // the one before it, sent again since under the next number
    kNeverSent,  // no request's
    kEarlier,    // the last request of the exchange before (the key request)
};

struct Step {
    Kind kind;
    Whose whose;
    std::uint32_t delayMs = 0;
};

std::vector<Step> Steps(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
std::vector<Step> Times(std::size_t n, Step step) { return std::vector<Step>(n, step); }

Bytes Answer(bool stream, Kind kind, bool own, std::uint32_t sequence) {
    sim::Reply reply;
    if (kind == Kind::kError || kind == Kind::kBusy) {
        reply = sim::ErrorReply(kind == Kind::kBusy ? kBusyStatus : kRefusedStatus);
    } else {
        const std::uint32_t status = kind == Kind::kStatus ? kAnswerStatus : 0;
        if (stream) {
            reply = {MSG_COMMAND_REPLY, command_reply::kSecured, status, Bytes(own ? kOwnBody : kStrayBody, 0)};
        } else {
            const std::string log = own ? "own log" : "stray log";
            Bytes body(8 + log.size(), 0);
            PutBe32(body.data() + 4, static_cast<std::uint32_t>(log.size()));
            std::copy(log.begin(), log.end(), body.begin() + 8);
            reply = {MSG_COMMAND_REPLY, command_reply::kLogData, status, std::move(body)};
        }
    }
    reply.sequence = sequence;
    return sim::BuildReply(reply);
}

// A printer that answers by steps, then stays quiet. On the stream it first
// accepts the session and answers the key request at once.
class StepPrinter {
public:
    StepPrinter(bool stream, std::vector<Step> steps)
        : stream_(stream), steps_(std::move(steps)), peer_([this](fault::ScriptedMessage* m) { return Next(m); }) {}

    const ScriptedPeer& peer() const { return peer_; }

    // The requests of the exchange under test so far: on the stream the
    // lock messages, on the datagram channel every request.
    std::size_t Requests() const {
        std::size_t n = 0;
        for (const Bytes& m : peer_.Sent()) {
            if (!stream_ || m.size() == 48) ++n;
        }
        return n;
    }

private:
    bool Next(fault::ScriptedMessage* m) {
        m->from = SenderV4(kPrinter[0], kPrinter[1], kPrinter[2], kPrinter[3]);
        const auto& sent = peer_.Sent();
        if (stream_ && opening_ < 2) {
            m->bytes = opening_++ == 0 ? Acceptance() : Answer(true, Kind::kClean, true, Number(sent, Whose::kCurrent));
            return true;
        }
        if (next_ >= steps_.size() || sent.empty()) return false;
        const Step& step = steps_[next_++];
        m->bytes = Answer(stream_, step.kind, step.whose == Whose::kCurrent, Number(sent, step.whose));
        m->delayMs = step.delayMs;
        return true;
    }

    static std::uint32_t Number(const std::vector<Bytes>& sent, Whose whose) {
        const std::uint32_t last = GetBe32(sent.back().data() + 12);
        switch (whose) {
            case Whose::kCurrent: return last;
            case Whose::kResent: return last - 1;
            case Whose::kNeverSent: return last + 0x10000;
            case Whose::kEarlier:
                for (auto m = sent.rbegin(); m != sent.rend(); ++m) {
                    if (m->size() != sent.back().size()) return GetBe32(m->data() + 12);
                }
                ADD_FAILURE() << "no exchange before";
                return last;
        }
        return last;
    }

    bool stream_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int opening_ = 0;
    ScriptedPeer peer_;
};

struct Outcome {
    int32_t result = 0;
    std::string log;  // the datagram channel's log, on RC_OK
    std::uint32_t elapsedMs = 0;
};

// The stream's call: lock function 0x20 with 8 bytes, two exchanges (the
// key, then the lock message); the datagram's: the log data.
Outcome Call(bool stream, const StepPrinter& printer) {
    const std::uint32_t start = printer.peer().ElapsedMs();
    Outcome out;
    if (stream) {
        const std::uint8_t data[SECURITY_LOCK_DATA_MAX] = {1, 2, 3, 4, 5, 6, 7, 8};
        out.result = Px_SecurityLock(FAMILY_IPV4, kPrinter, 0x20, data, sizeof data);
    } else {
        std::uint8_t log[LOG_DATA_MAX];
        int32_t length = 0;
        out.result = Px_GetLogData(FAMILY_IPV4, kPrinter, log, &length);
        if (out.result == RC_OK) out.log.assign(log, log + length);
    }
    out.elapsedMs = printer.peer().ElapsedMs() - start;
    return out;
}

// What a call gives on its own clean answer.
int32_t Success(bool stream) { return stream ? static_cast<int32_t>(kOwnBody) : RC_OK; }

struct Case {
    std::string what;
    std::vector<Step> steps;
    bool afterSilentCall;  // a call that waited in vain comes first
    int32_t result;        // kSuccess: the channel's result for its own answer
    std::size_t requests;
    std::uint32_t elapsedMs;
};
constexpr int32_t kSuccess = 0x7FFFFFFF;

void RunCase(bool stream, const Case& c) {
    SCOPED_TRACE(std::string(stream ? "stream: " : "datagram: ") + c.what);
    StepPrinter printer(stream, c.steps);
    if (c.afterSilentCall) {
        const Outcome earlier = Call(stream, printer);
        ASSERT_EQ(earlier.result, XRC_NO_ANSWER);
        ASSERT_EQ(earlier.elapsedMs, 3000u);
        ASSERT_EQ(printer.Requests(), 1u);
    }
    const std::size_t before = printer.Requests();
    const Outcome out = Call(stream, printer);
    const int32_t result = c.result == kSuccess ? Success(stream) : c.result;
    EXPECT_EQ(out.result, result);
    if (!stream && out.result == RC_OK) {
        EXPECT_EQ(out.log, "own log");
    }
    EXPECT_EQ(printer.Requests() - before, c.requests);
    EXPECT_EQ(out.elapsedMs, c.elapsedMs);
}

class SecureStrayAnswersTest : public PrinterTest<Scripted> {};

// Each kind of answer, (a) under a number never sent, ahead of the own
// answer; (b) late from the exchange before: on the stream the key
// exchange's, on the datagram channel that of a call that waited in vain
// (the answer comes 100 ms into the next call); (c) under the number of a
// request that a busy answer had resent, as often as a duplicating link or a
// slow printer delivers it.
TEST_F(SecureStrayAnswersTest, OnlyTheAnswerToTheRequestJustSentDecides) {
    for (const bool stream : {true, false}) {
        for (const Kind kind : kKinds) {
            const std::string k = Name(kind);
            const Step own{Kind::kClean, Whose::kCurrent};
            const Step busy{Kind::kBusy, Whose::kCurrent};
            const Step late = stream ? Step{kind, Whose::kEarlier} : Step{kind, Whose::kCurrent, 3100};
            const Case cases[] = {
                {"three " + k + " strays, then the own answer", Steps({Times(3, {kind, Whose::kNeverSent}), {own}}),
                 false, kSuccess, 1, 0},
                {"four " + k + " strays spend the budget", Steps({Times(4, {kind, Whose::kNeverSent}), {own}}), false,
                 XRC_NO_ANSWER, 1, 0},
                {"a late " + k + " answer of the exchange before", Steps({{late, own}}), !stream, kSuccess, 1,
                 stream ? 0u : 100u},
                {"four " + k + " answers to the resent request cost nothing",
                 Steps({{busy}, Times(4, {kind, Whose::kResent}), {own}}), false, kSuccess, 2, 100},
            };
            for (const Case& c : cases) RunCase(stream, c);
        }
    }
}

// How long an exchange waits: 3000 ms from each send and from each stray;
// answers passed over run on the wait they came in, so the longest exchange
// is four waits plus the busy answers' time.
TEST_F(SecureStrayAnswersTest, WaitsRestartOnSendsAndStraysOnly) {
    const Step busy{Kind::kBusy, Whose::kCurrent};
    const Step own{Kind::kClean, Whose::kCurrent};
    const Case cases[] = {
        {"copies after a resend leave its wait as it was",
         Steps({{busy, {Kind::kBusy, Whose::kResent, 1000}, {Kind::kClean, Whose::kResent, 1000}}}), false,
         XRC_NO_ANSWER, 2, 100 + 3000},
        {"a stray starts the wait again", Steps({{{Kind::kClean, Whose::kNeverSent, 2000}}}), false, XRC_NO_ANSWER, 1,
         2000 + 3000},
        {"the longest wait: three strays, each just in time, then nothing",
         Times(3, {Kind::kError, Whose::kNeverSent, 2999}), false, XRC_NO_ANSWER, 1, 3 * 2999 + 3000},
        {"an answer queued behind a copy at the end of the wait is taken",
         Steps({{busy, {Kind::kBusy, Whose::kResent, 3000}, own}}), false, kSuccess, 2, 100 + 3000},
        {"a flood of copies once the wait is spent ends the exchange",
         Steps({{busy, {Kind::kBusy, Whose::kResent, 3000}}, Times(100, {Kind::kBusy, Whose::kResent})}), false,
         XRC_NO_ANSWER, 2, 100 + 3000},
        {"the budget is the exchange's: two strays, a resend, two more",
         Steps({Times(2, {Kind::kClean, Whose::kNeverSent}),
                {busy},
                Times(2, {Kind::kStatus, Whose::kNeverSent}),
                {own}}),
         false, XRC_NO_ANSWER, 2, 100},
        {"two strays, a resend, one more, then the own answer",
         Steps({Times(2, {Kind::kClean, Whose::kNeverSent}), {busy, {Kind::kError, Whose::kNeverSent}, own}}), false,
         kSuccess, 2, 100},
    };
    for (const bool stream : {true, false}) {
        for (const Case& c : cases) RunCase(stream, c);
    }
}

// A printer that answers every request, its first `busyRequests` busy, on a
// link that delivers every datagram twice.
class DuplicatingLink {
public:
    explicit DuplicatingLink(std::size_t busyRequests)
        : busyRequests_(busyRequests), peer_([this](fault::ScriptedMessage* m) { return Next(m); }) {}
    const ScriptedPeer& peer() const { return peer_; }

private:
    bool Next(fault::ScriptedMessage* m) {
        const auto& sent = peer_.Sent();
        while (queued_.empty() && answered_ < sent.size()) {
            const bool busy = answered_ < busyRequests_;
            const std::uint32_t sequence = GetBe32(sent[answered_++].data() + 12);
            const Bytes answer = Answer(false, busy ? Kind::kBusy : Kind::kClean, true, sequence);
            queued_ = {answer, answer};
        }
        if (queued_.empty()) return false;
        m->bytes = queued_.front();
        m->from = SenderV4(kPrinter[0], kPrinter[1], kPrinter[2], kPrinter[3]);
        queued_.erase(queued_.begin());
        return true;
    }

    std::size_t busyRequests_;
    std::size_t answered_ = 0;
    std::vector<Bytes> queued_;
    ScriptedPeer peer_;
};

TEST_F(SecureStrayAnswersTest, ABusyPrinterOnADuplicatingLinkGetsOneResendPerBusyAnswer) {
    for (const std::size_t busy : {0u, 1u, 2u, 20u}) {
        SCOPED_TRACE(std::to_string(busy) + " busy answers");
        DuplicatingLink link(busy);
        std::uint8_t log[LOG_DATA_MAX];
        int32_t length = 0;
        EXPECT_EQ(Px_GetLogData(FAMILY_IPV4, kPrinter, log, &length), RC_OK);
        EXPECT_EQ(std::string(log, log + length), "own log");
        EXPECT_EQ(link.peer().Sent().size(), busy + 1);
        EXPECT_EQ(link.peer().ElapsedMs(), busy * 100);
    }
}

}  // namespace
}  // namespace korvane::testing
