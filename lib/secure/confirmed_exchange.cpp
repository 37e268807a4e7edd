// SPDX-License-Identifier: MIT
#include "secure/confirmed_exchange.h"

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "protocol/result_codes.h"
#include "protocol/status_words.inc"
#include "secure/exchange_answer.h"
#include "secure/sequence_run.h"
#include "platform/owned.h"
#include "session/session_io.h"

namespace korvane {

namespace {
// The busy conditions: a status word is busy when its bits under `mask`
// equal `word`'s.
struct BusyStatus {
    std::uint32_t word;
    std::uint32_t mask;
};
#define KORVANE_BUSY_ROW(word, mask) {word, mask},
constexpr BusyStatus kBusyStatuses[] = {KORVANE_BUSY_STATUSES(KORVANE_BUSY_ROW)};
#undef KORVANE_BUSY_ROW
}  // namespace

bool IsBusyStatus(std::uint32_t status) {
    for (const BusyStatus& busy : kBusyStatuses) {
        if ((status & busy.mask) == busy.word) return true;
    }
    return false;
}

std::uint32_t FirstSequence(const PrinterSession& session) {
    // The allocator hands a freed record's address out again, so the
    // address alone would give the next exchange the same number, and a
    // late answer of the last one would match it. The microsecond clock
    // moves on between any two exchanges (each one lasts longer than a
    // microsecond, and a busy resend 100 ms), so on one record the numbers
    // of consecutive exchanges never meet within the clock's 71-minute
    // 32-bit cycle; the address keeps sessions opened at the same moment
    // apart.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&session)) +
           static_cast<std::uint32_t>(platform::MicrosecondCount());
}

namespace {

std::int32_t SendUnder(const PrinterSession& session, std::int32_t* error, std::uint8_t* message, std::int32_t length,
                       std::uint32_t sequence) {
    SetHeaderSequence(message, sequence);
    const std::int32_t rc = SessionSend(session, error, message, length);
    return rc == RC_OK ? RC_OK : ToExtendedResult(rc, static_cast<std::uint32_t>(*error));
}

std::int32_t EndWithMatch(const ExchangeReply& reply, const MatchingAnswerRule& rule) {
    if (rule.requiredKind >= 0 && reply.kind != rule.requiredKind) return XRC_BAD_DATA;
    if (rule.bodyLimit >= 0 && reply.length > rule.bodyLimit) return XRC_BAD_REPLY;
    return rule.resultIsLength ? reply.length : 0;
}

}  // namespace

std::int32_t RunExchange(const PrinterSession& session, std::uint8_t* message, std::int32_t length,
                         ExchangeReply* reply, const MatchingAnswerRule& rule) {
    // One receive buffer for the whole exchange, taken before anything is
    // sent; it holds enciphered key material, so it is wiped on the way out.
    SensitiveBlock received(kReceiveCapacity);
    if (!received) return RC_NO_MEMORY;

    std::int32_t error = 0;
    SequenceRun numbers(FirstSequence(session));
    if (const std::int32_t rc = SendUnder(session, &error, message, length, numbers.current()); rc != RC_OK) return rc;

    // The wait for an answer starts with each send and after each stray
    // answer. Answers to numbers sent before are passed over within it, so
    // that copies and late answers cannot make a call last longer.
    std::uint64_t waitStart = platform::MicrosecondCount();
    int spentLooks = 0;
    for (std::int32_t budget = kAttemptBudget; budget > 0;) {
        // An answer that is not classified leaves kind and length as they were.
        Answer answer{0, reply->kind, reply->length};
        const std::int32_t wait = WaitLeft(waitStart, kAnswerWaitMs);
        const std::int32_t rc = ReceiveAnswer(session, &error, received.get(), reply->body, wait, &answer);
        reply->kind = answer.kind;
        reply->length = answer.bodyLength;
        if (rc < 0 && rc != RC_ERROR_REPLY) return ToExtendedResult(rc, static_cast<std::uint32_t>(error));

        // Only an answer to the request just sent decides, whatever it says.
        if (answer.sequence != numbers.current()) {
            if (numbers.SentEarlier(answer.sequence)) {
                // A copy, or a late answer to a request sent again since. A
                // poll once the wait is spent still takes an answer queued
                // behind them, but a flood of them cannot keep it going.
                if (wait == 0 && ++spentLooks > kSpentWaitLooks) return XRC_NO_ANSWER;
                continue;
            }
            --budget;  // a stray answer: wait on for ours, nothing is resent
            waitStart = platform::MicrosecondCount();
            spentLooks = 0;
            continue;
        }
        if (rc == RC_ERROR_REPLY) {
            if (!IsBusyStatus(static_cast<std::uint32_t>(error))) {
                return ToExtendedResult(rc, static_cast<std::uint32_t>(error));
            }
            platform::SleepMs(kBusyPauseMs);
            if (const std::int32_t sent = SendUnder(session, &error, message, length, numbers.Advance());
                sent != RC_OK) {
                return sent;
            }
            waitStart = platform::MicrosecondCount();
            spentLooks = 0;
            continue;  // a busy answer spends no attempt
        }
        if (rc == 1) return 1;
        return EndWithMatch(*reply, rule);
    }
    return XRC_NO_ANSWER;
}

std::int32_t RunConfirmedExchange(const PrinterSession& session, std::uint8_t* message, std::int32_t length,
                                  std::uint8_t* body, std::int32_t* replyKind, std::int32_t bodyLimit) {
    ExchangeReply reply{body, *replyKind, 0};
    const std::int32_t result = RunExchange(session, message, length, &reply, MatchingAnswerRule{bodyLimit, -1, true});
    *replyKind = reply.kind;
    return result;
}

}  // namespace korvane
