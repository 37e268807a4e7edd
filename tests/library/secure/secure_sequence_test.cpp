// SPDX-License-Identifier: MIT
// The sequence numbers of the secured exchanges, on a scripted printer: each
// exchange starts from a number of its own, so that a late or duplicated
// answer of an earlier call is passed over, never taken, even when the
// session record comes back at the same address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "secure/confirmed_exchange.h"
#include "secure/exchange_answer.h"
#include "secure/sequence_run.h"
#include "session/session_lifecycle.h"
#include "simulator/reply_builder.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kPrinter[4] = {192, 0, 2, 7};

// The printer's log answer to the request numbered `sequence`.
Bytes LogAnswer(std::uint32_t sequence, const std::string& log) {
    Bytes body(8, 0);
    PutBe32(body.data() + 4, static_cast<std::uint32_t>(log.size()));
    body.insert(body.end(), log.begin(), log.end());
    sim::Reply answer{MSG_COMMAND_REPLY, command_reply::kLogData, 0, body};
    answer.sequence = sequence;
    return sim::BuildReply(answer);
}

class SecureSequenceTest : public PrinterTest<Scripted> {};

TEST_F(SecureSequenceTest, EachCallStartsAfreshAndPassesOverTheAnswersOfEarlierCalls) {
    // Call i's log is "log i". Ahead of its own answer, call i gets a copy
    // of every earlier call's answer, under that call's number, as a
    // duplicating or slow link delivers them: two strays for call 3 leave
    // it two attempts of its budget of four.
    const std::vector<std::string> logs = {"log 1, the printer's first", "log 2, changed", "log 3, changed again"};
    std::vector<std::uint32_t> numbers;  // the first number of each call
    std::size_t strays = 0;
    ScriptedPeer* peer = nullptr;
    ScriptedPeer script([&](fault::ScriptedMessage* m) {
        const auto& sent = peer->Sent();
        if (sent.size() > numbers.size()) numbers.push_back(GetBe32(sent.back().data() + 12));
        const std::size_t call = numbers.size() - 1;
        if (call >= logs.size()) return false;
        m->from = SenderV4(kPrinter[0], kPrinter[1], kPrinter[2], kPrinter[3]);
        if (strays < call) {
            m->bytes = LogAnswer(numbers[strays], logs[strays]);
            ++strays;
        } else {
            m->bytes = LogAnswer(numbers[call], logs[call]);
            strays = 0;
        }
        return true;
    });
    peer = &script;

    for (std::size_t call = 0; call < logs.size(); ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        std::uint8_t log[LOG_DATA_MAX];
        int32_t length = -1;
        ASSERT_EQ(Px_GetLogData(FAMILY_IPV4, kPrinter, log, &length), RC_OK);
        EXPECT_EQ(std::string(log, log + length), logs[call]) << "the answer of an earlier call was taken";
        ASSERT_EQ(script.Sent().size(), call + 1) << "one request per call, no resend";
    }
    ASSERT_EQ(numbers.size(), logs.size());
    for (std::size_t a = 0; a < numbers.size(); ++a) {
        for (std::size_t b = a + 1; b < numbers.size(); ++b) {
            EXPECT_NE(numbers[a], numbers[b]) << "calls " << a + 1 << " and " << b + 1 << " start from one number";
        }
    }
}

// The case that an allocator makes likely: the next exchange's session
// record at the address of the last one's. Two exchanges on one record
// leave no doubt that they are at the same address.
TEST_F(SecureSequenceTest, TwoExchangesOnOneRecordStartFromDifferentNumbersAndTheSecondRefusesTheFirstsCopy) {
    std::vector<Bytes> answers;
    ScriptedPeer* peer = nullptr;
    ScriptedPeer script([&](fault::ScriptedMessage* m) {
        const auto& sent = peer->Sent();
        const std::uint32_t first = GetBe32(sent.front().data() + 12);
        const std::uint32_t last = GetBe32(sent.back().data() + 12);
        const std::size_t given = answers.size();
        // Exchange 1: its answer. Exchange 2: a copy of exchange 1's answer,
        // then its own.
        if (given == 0) answers.push_back(LogAnswer(first, "old log"));
        else if (given == 1 && sent.size() == 2) answers.push_back(LogAnswer(first, "old log"));
        else if (given == 2) answers.push_back(LogAnswer(last, "new log"));
        else return false;
        m->bytes = answers.back();
        m->from = SenderV4(kPrinter[0], kPrinter[1], kPrinter[2], kPrinter[3]);
        return true;
    });
    peer = &script;

    PrinterSession* session = nullptr;
    int32_t error = 0;
    PrinterInfo info;
    ASSERT_EQ(OpenSession(&session, SESSION_DATAGRAM, &error, FAMILY_IPV4, kPrinter, &info), RC_OK);
    std::string logs[2];
    for (std::string& log : logs) {
        std::uint8_t request[20] = {};
        WriteHeader(request, MSG_COMMAND, command::kLogDataRequest, sizeof request, 0, 0);
        std::uint8_t body[kReceiveCapacity - kHeaderSize];
        ExchangeReply reply{body, 0, 0};
        EXPECT_EQ(
            RunExchange(*session, request, sizeof request, &reply, MatchingAnswerRule{-1, reply_kind::kLogData, false}),
            0);
        log.assign(body + 8, body + 8 + GetBe32(body + 4));
    }
    CloseSession(session, &error);

    ASSERT_EQ(script.Sent().size(), 2u);
    EXPECT_NE(GetBe32(script.Sent()[0].data() + 12), GetBe32(script.Sent()[1].data() + 12));
    EXPECT_EQ(logs[0], "old log");
    EXPECT_EQ(logs[1], "new log") << "the second exchange took the first one's answer";
    EXPECT_EQ(answers.size(), 3u) << "the copy was passed over and the own answer taken";
}

// The numbers that an exchange sent before its current one, across the
// 32-bit wrap, and once a run of resends has used every number.
TEST(SequenceRunTest, NumbersSentBeforeAreExactlyThoseOfTheRun) {
    SequenceRun run(0xFFFFFFFEu);
    EXPECT_FALSE(run.SentEarlier(0xFFFFFFFEu)) << "the current number";
    EXPECT_FALSE(run.SentEarlier(0xFFFFFFFDu));
    EXPECT_EQ(run.Advance(), 0xFFFFFFFFu);
    EXPECT_EQ(run.Advance(), 0u);
    EXPECT_EQ(run.current(), 0u);
    EXPECT_TRUE(run.SentEarlier(0xFFFFFFFEu));
    EXPECT_TRUE(run.SentEarlier(0xFFFFFFFFu));
    EXPECT_FALSE(run.SentEarlier(0u));
    EXPECT_FALSE(run.SentEarlier(1u)) << "the next number is not sent yet";
    EXPECT_FALSE(run.SentEarlier(0xFFFFFFFDu)) << "before the first";

    // Sent from 9 on, round to 7: only 8 is still to come.
    SequenceRun nearlyAll(7, 0xFFFFFFFEu);
    EXPECT_TRUE(nearlyAll.SentEarlier(9));
    EXPECT_TRUE(nearlyAll.SentEarlier(6));
    EXPECT_FALSE(nearlyAll.SentEarlier(8));
    EXPECT_EQ(nearlyAll.Advance(), 8u);
    for (const std::uint32_t n : {7u, 9u, 0u, 0xFFFFFFFFu}) EXPECT_TRUE(nearlyAll.SentEarlier(n)) << n;
    EXPECT_FALSE(nearlyAll.SentEarlier(8));
    // Further round, every number but the current one stays sent.
    EXPECT_EQ(nearlyAll.Advance(), 9u);
    for (const std::uint32_t n : {8u, 10u, 7u}) EXPECT_TRUE(nearlyAll.SentEarlier(n)) << n;
    EXPECT_FALSE(nearlyAll.SentEarlier(9));
}

}  // namespace
}  // namespace korvane::testing
