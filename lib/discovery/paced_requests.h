// SPDX-License-Identifier: MIT
// The sending half of the searches that make more than one request: the
// requests go out in turn, request k no earlier than k * 1000 / rate ms
// after the first (so that t ms after it at most t * rate / 1000 + 1 have
// left), and the answers that arrive meanwhile are taken between them, so
// that the answers to one request do not pile up behind the next ones in
// the socket's receive buffer.
#pragma once

#include <cstdint>

#include "discovery/answer_collector.h"
#include "platform/platform.h"
#include "platform/wait_time.h"

namespace korvane {

// Requests a second between the link-wide requests of one refresh (one per
// interface or subnet): 10 ms in which to take the answers of each before
// the next.
inline constexpr std::int32_t kLinkRequestRate = 100;

struct PacedOutcome {
    int sent = 0;  // requests that went out
    bool receiveFailed = false;
    bool noMemory = false;  // the list could not grow: list and places are gone
};

// When request k is due, in ms after the first.
inline std::uint32_t DueMs(std::uint32_t k, std::int32_t rate) {
    return static_cast<std::uint32_t>(std::uint64_t{k} * 1000u / static_cast<std::uint32_t>(rate));
}

// What the collector's receive between two requests means for the search;
// false when it ends the sending.
bool TakeBetweenRequests(AnswerCollector& collector, std::int32_t waitMs, PacedOutcome* outcome);

// Sends requests 0 .. count-1 with `send(k)` (RC_OK or RC_SOCKET_ERROR; a
// failed one is passed over) at `rate` requests a second, taking answers
// into `collector` between them once one request is out.
template <typename Send>
PacedOutcome SendPaced(AnswerCollector& collector, std::uint32_t count, std::int32_t rate, Send&& send) {
    PacedOutcome outcome;
    const std::uint64_t start = platform::MicrosecondCount();
    std::uint32_t next = 0;
    while (next < count) {
        for (; next < count && platform::DeadlineAfter(start, DueMs(next, rate)) <= platform::MicrosecondCount();
             ++next) {
            if (send(next) == RC_OK) ++outcome.sent;
        }
        if (next == count) break;
        const std::int32_t wait = platform::MsUntil(platform::DeadlineAfter(start, DueMs(next, rate)),
                                                    platform::MicrosecondCount());
        if (wait > 0 && !TakeBetweenRequests(collector, wait, &outcome)) break;
    }
    return outcome;
}

// What a search returns once its requests are out: the collection of the
// answers until the deadline counted from the last request, or the
// outcome that ended it early.
std::int32_t FinishSearch(AnswerCollector& collector, const PacedOutcome& outcome, std::int32_t searchMs);

}  // namespace korvane
