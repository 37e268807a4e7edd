// SPDX-License-Identifier: MIT
// The receiving half of every search: answers taken from the search's
// socket, each new printer appended to the list (and its place beside it,
// where the caller keeps places), until the deadline rules end the search.
//
// An answer is a MSG_CONTROL_REPLY of code 5 and length field 28, 120
// bytes or more; its PrinterInfo (bytes 16-119) is added unless the list
// has that printer already. The search waits until its deadline, moved once
// to 1500 ms past the first accepted answer when that is later. A wait that
// runs out ends it; a datagram on or after the deadline makes it wait 50 ms
// more for the next, and DISCOVERY_OVERRUN_MS past the deadline it ends
// however fast datagrams keep coming.
#pragma once

#include <cstdint>

#include "discovery/interface_table.h"
#include "korvane.h"
#include "session/printer_session.h"

namespace korvane {

inline constexpr std::int32_t kMinSearchMs = DISCOVERY_MIN_SEARCH_MS;

// The search time that the caller's value gives: signed, so that 0 and
// negative values give the shortest search too.
inline std::int32_t SearchTime(std::int32_t searchMs) { return searchMs >= kMinSearchMs ? searchMs : kMinSearchMs; }

// What a search adds to: the caller's list, its places (null: none kept)
// and the interface names that places carry.
struct SearchInto {
    PrinterList** list;
    PrinterPlaces** places;
    const InterfaceTable* interfaces;
};

class AnswerCollector {
public:
    // `buffer` holds kReceiveCapacity bytes. With `passOverResets`, a
    // receive that fails with WSAECONNRESET (a host's refusal of an earlier
    // unicast request, which Windows reports on the next receive) is passed
    // over instead of ending the search.
    AnswerCollector(const PrinterSession& record, const SearchInto& into, std::int32_t* error, std::uint8_t* buffer,
                    bool passOverResets);

    enum class Outcome { kDatagram, kQuiet, kFailed, kNoMemory };

    // One receive, waiting up to `waitMs`: a datagram (taken when it is a
    // new printer's answer), the wait spent, a failed receive, or a list
    // that could not grow (list and places released, the caller's pointers
    // null).
    Outcome ReceiveOnce(std::int32_t waitMs);

    // Receives until the search is over, with `deadline` a MicrosecondCount
    // reading; every wait is rounded up to whole milliseconds, so that the
    // search never ends before its deadline.
    // The number of printers added by this collector, or RC_NO_MEMORY.
    std::int32_t Collect(std::uint64_t deadline);

    std::int32_t added() const;

private:
    // Takes one datagram of `size` bytes that arrived at `now` from `from`.
    bool Take(std::int32_t size, const platform::SenderAddress& from, std::uint64_t now);
    // Moves the deadline to 1500 ms past the first answer when that is later.
    void ExtendDeadline();

    const PrinterSession& record_;
    SearchInto into_;
    std::int32_t* error_;
    std::uint8_t* buffer_;
    bool passOverResets_;
    std::int32_t countAtStart_;
    bool answered_ = false;
    std::uint64_t firstAnswer_ = 0;
    bool deadlineSet_ = false;
    std::uint64_t deadline_ = 0;
    std::uint64_t lastReceive_ = 0;  // the clock right after the latest receive
};

}  // namespace korvane
