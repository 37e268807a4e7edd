// SPDX-License-Identifier: MIT
// The search of an address range, for printers that a broadcast or a
// link-local multicast never reaches (behind a router): the discovery
// request goes by unicast to each address of an IPv4 prefix or of a list,
// in order, paced so that at most `rate` requests leave per second:
// request k goes out no earlier than k * 1000 / rate ms after the first, so
// that by t ms after it at most t * rate / 1000 + 1 have left. Answers are
// taken between the requests and then collected as every search collects
// them (answer_collector.h), counted from the last request.
#pragma once

#include <cstdint>

#include "discovery/answer_collector.h"

namespace korvane {

// The addresses of one range search.
class AddressRange {
public:
    // An IPv4 prefix (host bits ignored): every address, the network and
    // broadcast addresses left out up to /30. False for a length outside
    // 0..32.
    bool SetPrefix(const std::uint8_t* prefix, std::int32_t length);
    // `count` addresses of 4 (IPv4) or 16 bytes each, one after another.
    void SetList(bool ipv6, const std::uint8_t* addresses, std::int32_t count);

    bool ipv6() const { return ipv6_; }
    // Up to 2^32 for a /0.
    std::uint64_t size() const { return count_; }
    // Writes address k (below size()) into `out`.
    void Address(std::uint32_t k, std::uint8_t (&out)[16]) const;

private:
    bool ipv6_ = false;
    const std::uint8_t* list_ = nullptr;  // null: the prefix
    std::uint32_t first_ = 0;             // the prefix's first address searched
    std::uint64_t count_ = 0;
};

// Sweeps `range` (1 to PD_RANGE_MAX_ADDRESSES addresses) at `rate` (1 to
// PD_RANGE_MAX_RATE) requests per second. Results as SearchLinks
// (link_search.h); a request that cannot be sent is passed over.
std::int32_t SearchRange(const AddressRange& range, std::int32_t rate, std::int32_t searchMs, const SearchInto& into,
                         std::int32_t* error);

}  // namespace korvane
