// SPDX-License-Identifier: MIT
#include "discovery/paced_requests.h"

#include "platform/platform.h"
#include "platform/wait_time.h"

namespace korvane {

bool TakeBetweenRequests(AnswerCollector& collector, std::int32_t waitMs, PacedOutcome* outcome) {
    // Until a request is out there is nothing to answer.
    if (outcome->sent == 0) {
        platform::SleepMs(static_cast<std::uint32_t>(waitMs));
        return true;
    }
    switch (collector.ReceiveOnce(waitMs)) {
        case AnswerCollector::Outcome::kNoMemory: outcome->noMemory = true; return false;
        case AnswerCollector::Outcome::kFailed: outcome->receiveFailed = true; return false;
        case AnswerCollector::Outcome::kDatagram:
        case AnswerCollector::Outcome::kQuiet: return true;
    }
    return true;
}

std::int32_t FinishSearch(AnswerCollector& collector, const PacedOutcome& outcome, std::int32_t searchMs) {
    if (outcome.noMemory) return RC_NO_MEMORY;
    // A receive that failed ends the search with what it found.
    if (outcome.receiveFailed) return collector.added();
    if (outcome.sent == 0) return RC_SOCKET_ERROR;
    const std::uint64_t deadline = platform::DeadlineAfter(platform::MicrosecondCount(), SearchTime(searchMs));
    return collector.Collect(deadline);
}

}  // namespace korvane
