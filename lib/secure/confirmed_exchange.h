// SPDX-License-Identifier: MIT
// The request-and-answer loop of the extended calls.
//
// On an open session it sends one MSG_COMMAND under a sequence number of its
// own, waits for the answer that carries that number, resends under the
// next number while the printer answers with a busy condition, and ends with
// a result that the extended calls return as it is or build on. Only an
// answer that carries the number just sent is acted on; answers to numbers
// it sent before (copies, late answers to a resent request) are passed over,
// and other answers, strays, are let pass up to a budget.
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

inline constexpr std::int32_t kAnswerWaitMs = 3000;
inline constexpr std::uint32_t kBusyPauseMs = 100;
// Stray answers (numbers that the exchange never sent) that one exchange
// lets pass, over all of its sends together.
inline constexpr std::int32_t kAttemptBudget = 4;

// An error answer with this status asks for the message again.
bool IsBusyStatus(std::uint32_t status);

// The first sequence number of an exchange on a session: the low 32 bits of
// the session record's address plus those of the microsecond clock, fresh
// for every exchange, so that no answer of an earlier exchange matches.
std::uint32_t FirstSequence(const PrinterSession& session);

// What the last answer taken in left behind.
struct ExchangeReply {
    std::uint8_t* body;   // room for kMaxReplyBody bytes
    std::int32_t kind;    // its reply kind
    std::int32_t length;  // its body length
};

// How the matching answer (clean, same sequence number) ends the exchange.
struct MatchingAnswerRule {
    std::int32_t bodyLimit;     // longer bodies give XRC_BAD_REPLY; negative: no limit
    std::int32_t requiredKind;  // another reply kind gives XRC_BAD_DATA; negative: any
    bool resultIsLength;        // the result is the body length, else 0
};

// The loop. `message` is a complete MSG_COMMAND of `length` bytes whose
// bytes 12-15 the exchange rewrites before each send. Each wait lasts up to
// kAnswerWaitMs from a send or from the last stray. An answer that carries
// the number just sent gives what the rule gives for a clean one; 1 for a
// non-zero status word; XRC_DEVICE_ERROR from a non-busy error answer's
// status; a busy one is resent under the next number, for as long as busy
// answers come. Otherwise a negative extended code: XRC_SOCKET_ERROR,
// XRC_PEER_CLOSED, XRC_BAD_REPLY for a malformed answer (whatever its
// number), XRC_NO_ANSWER on a time-out or once the budget is spent,
// RC_NO_MEMORY.
std::int32_t RunExchange(const PrinterSession& session, std::uint8_t* message, std::int32_t length,
                         ExchangeReply* reply, const MatchingAnswerRule& rule);

// The exchange of the security lock and the vendor identification: the
// matching answer gives its body length, or XRC_BAD_REPLY above `bodyLimit`
// (negative: no limit). `body` has room for kMaxReplyBody bytes; it and
// *replyKind hold what the last answer taken in carried.
std::int32_t RunConfirmedExchange(const PrinterSession& session, std::uint8_t* message, std::int32_t length,
                                  std::uint8_t* body, std::int32_t* replyKind, std::int32_t bodyLimit);

}  // namespace korvane
