// SPDX-License-Identifier: MIT
// The search for printers on the local link. One discovery request, the
// 16-byte identification request with sequence DISCOVERY_SEQUENCE, goes out
// by IPv4 broadcast to 255.255.255.255 or by IPv6 multicast to
// DISCOVERY_GROUP (hop limit 1), port 50701, from a socket bound to the
// wildcard address and port 50701. Every answer that is a MSG_CONTROL_REPLY
// of code 5 and length field 28, 120 bytes or more, contributes its
// PrinterInfo (bytes 16-119) unless the list has that printer already.
//
// Timing: the search waits until its deadline, max(search time, 1500 ms)
// after the send, moved once to 1500 ms past the first accepted answer when
// that is later. A wait that runs out ends the search, so without a datagram
// near the deadline it ends at the deadline. A datagram on or after the
// deadline makes it wait 50 ms more for the next: it ends when 50 ms go by
// without a datagram, and DISCOVERY_OVERRUN_MS past the deadline at the
// latest, however fast datagrams keep coming. A datagram too large for the
// 512-byte buffer is passed over like any other that is no answer. Every
// wait is reckoned on the microsecond clock and never ends early.
#pragma once

#include <cstdint>

#include "korvane.h"

namespace korvane {

// `*list` is an intact list. Returns the number of printers added, or
// RC_SOCKET_ERROR with the Winsock error in *error, or RC_NO_MEMORY when the
// list could not grow (it is released then, and *list is null). A receive
// that fails during the search ends it: the result is then the number added
// so far, and *error holds the receive's error.
std::int32_t RefreshPrinterList(bool ipv6, PrinterList** list, std::int32_t* error, std::int32_t searchMs);

// Where a link-wide request goes: 255.255.255.255, or DISCOVERY_GROUP.
const std::uint8_t* LinkDestination(bool ipv6);

}  // namespace korvane
