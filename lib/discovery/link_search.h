// SPDX-License-Identifier: MIT
// The search of every link of the host: the discovery request goes out on
// each interface that is up, is not loopback and has an address of the
// search's family (or on those the caller names), and every answer's place
// is kept beside the list.
//
//   IPv6  DISCOVERY_GROUP, hop limit 1, once per interface (by
//         IPV6_MULTICAST_IF); a host that lists no such interface gets the
//         one request that P_RefreshPrinterList sends.
//   IPv4  255.255.255.255, which leaves by the route of the limited
//         broadcast alone, and with directed broadcasts the subnet
//         broadcast of every IPv4 address of those interfaces, each
//         address once. Named interfaces get their subnet broadcasts alone.
//
// The requests go out 10 ms apart (kLinkRequestRate), the answers to each
// taken before the next goes, so that one link's answers do not fill the
// socket's receive buffer before the next link's arrive; they are collected
// as P_RefreshPrinterList collects them (answer_collector.h), counted from
// the last request sent.
#pragma once

#include <cstdint>

#include "discovery/answer_collector.h"

namespace korvane {

struct LinkSearch {
    bool ipv6 = false;
    bool directedBroadcast = false;
    const std::uint32_t* interfaces = nullptr;  // the caller's choice; null: every interface
    std::int32_t interfaceCount = 0;
    std::int32_t searchMs = 0;
};

// `*into.list` and `*into.places` are intact and in step. Returns the
// number of printers added; RC_NOT_SUPPORTED when the named interfaces give
// nothing to send on; RC_SOCKET_ERROR (the interfaces cannot be listed, the
// socket cannot be had, or no request could be sent) with the Winsock error
// in *error; RC_NO_MEMORY, with list and places released and both pointers
// null when they could not grow.
std::int32_t SearchLinks(const LinkSearch& search, const SearchInto& into, std::int32_t* error);

}  // namespace korvane
