// SPDX-License-Identifier: MIT
#include "discovery/answer_collector.h"

#include <cstring>

#include "discovery/printer_list.h"
#include "discovery/printer_places.h"
#include "platform/platform.h"
#include "platform/wait_time.h"
#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
#include "session/session_io.h"

namespace korvane {

namespace {

constexpr std::int32_t kExtensionMs = 1500;  // listening after the first answer
constexpr std::int32_t kLingerMs = 50;       // wait per receive past the deadline
constexpr std::int32_t kOverrunMs = DISCOVERY_OVERRUN_MS;

constexpr std::int32_t kAnswerSize = KORVANE_PRINTER_INFO_ANSWER_SIZE;
constexpr std::uint32_t kAnswerLength = (kAnswerSize - kKeepAliveSize) / 4;  // its length word

// The header tests of an answer, and its size: a shorter datagram that
// claims to be an answer is no answer.
bool IsDiscoveryAnswer(const std::uint8_t* msg, std::int32_t size) {
    return size >= kAnswerSize && HeaderClass(msg) == MSG_CONTROL_REPLY &&
           HeaderCode(msg) == control_reply::kPrinterInfo && HeaderLength(msg) == kAnswerLength;
}

PrinterPlace PlaceOf(const platform::SenderAddress& from, std::uint64_t now, const InterfaceTable* interfaces) {
    PrinterPlace place{};
    const bool v6 = from.family == platform::kFamilyV6;
    place.family = v6 ? FAMILY_IPV6 : FAMILY_IPV4;
    std::memcpy(place.address, from.addr, v6 ? 16 : 4);
    place.interfaceIndex = from.interfaceIndex;
    // The arrival in milliseconds of the monotonic clock, in 32 bits.
    place.arrivalTick = static_cast<std::uint32_t>(now / 1000u);
    if (interfaces != nullptr) interfaces->NameOf(from.interfaceIndex, place.interfaceName);
    return place;
}

}  // namespace

AnswerCollector::AnswerCollector(const PrinterSession& record, const SearchInto& into, std::int32_t* error,
                                 std::uint8_t* buffer, bool passOverResets)
    : record_(record),
      into_(into),
      error_(error),
      buffer_(buffer),
      passOverResets_(passOverResets),
      countAtStart_((*into.list)->count) {}

std::int32_t AnswerCollector::added() const { return (*into_.list)->count - countAtStart_; }

bool AnswerCollector::Take(std::int32_t size, const platform::SenderAddress& from, std::uint64_t now) {
    if (!IsDiscoveryAnswer(buffer_, size)) return true;
    if (!answered_) {
        // Once per search, also when this first answer is a duplicate.
        answered_ = true;
        firstAnswer_ = now;
        if (deadlineSet_) ExtendDeadline();
    }
    const std::uint8_t* info = buffer_ + kHeaderSize;
    if (ListsPrinter(**into_.list, info)) return true;
    if (into_.places == nullptr) return AppendPrinter(into_.list, info) == RC_OK;
    // Room for the place first: once the list has the newcomer, its place
    // must follow it.
    if (!RoomForPlace(into_.places) || AppendPrinter(into_.list, info) != RC_OK) {
        // List and places go together: neither outlives the other.
        if (*into_.list != nullptr) platform::Release(*into_.list);
        platform::Release(*into_.places);
        *into_.list = nullptr;
        *into_.places = nullptr;
        return false;
    }
    AppendPlace(*into_.places, PlaceOf(from, now, into_.interfaces));
    return true;
}

AnswerCollector::Outcome AnswerCollector::ReceiveOnce(std::int32_t waitMs) {
    platform::SenderAddress from{};
    // The receive's own error word: the caller's is written only when the
    // search ends on a failure.
    std::int32_t failure = 0;
    const std::int32_t n = SessionReceive(record_, &failure, buffer_, kReceiveCapacity, waitMs, Senders::kAny, &from);
    const std::uint64_t now = platform::MicrosecondCount();
    lastReceive_ = now;
    if (n == RC_TIMEOUT) return Outcome::kQuiet;
    if (n < 0) {
        // A datagram too large for the buffer is no answer: passed over like
        // the others, and the search listens on.
        const bool tooLarge = n == RC_SOCKET_ERROR && failure == platform::wsa::kMessageSize;
        const bool refused = passOverResets_ && n == RC_SOCKET_ERROR && failure == platform::wsa::kConnectionReset;
        if (tooLarge || refused) return Outcome::kDatagram;
        if (n == RC_SOCKET_ERROR) *error_ = failure;
        return Outcome::kFailed;
    }
    return Take(n, from, now) ? Outcome::kDatagram : Outcome::kNoMemory;
}

void AnswerCollector::ExtendDeadline() {
    const std::uint64_t extended = platform::DeadlineAfter(firstAnswer_, kExtensionMs);
    if (extended > deadline_) deadline_ = extended;
}

std::int32_t AnswerCollector::Collect(std::uint64_t deadline) {
    deadline_ = deadline;
    deadlineSet_ = true;
    // An answer taken while requests were still going out counts as well.
    if (answered_) ExtendDeadline();
    for (;;) {
        const std::int32_t left = platform::MsUntil(deadline_, platform::MicrosecondCount());
        const Outcome outcome = ReceiveOnce(left > 0 ? left : kLingerMs);
        if (outcome == Outcome::kNoMemory) return RC_NO_MEMORY;
        // Quiet for the whole wait, or the receive failed: the search is over.
        if (outcome != Outcome::kDatagram) break;
        if (lastReceive_ >= platform::DeadlineAfter(deadline_, kOverrunMs)) break;
    }
    return added();
}

}  // namespace korvane
