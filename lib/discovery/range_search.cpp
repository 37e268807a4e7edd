// SPDX-License-Identifier: MIT
#include "discovery/range_search.h"

#include <cstring>

#include "discovery/paced_requests.h"
#include "discovery/search_socket.h"
#include "platform/platform.h"

namespace korvane {

bool AddressRange::SetPrefix(const std::uint8_t* prefix, std::int32_t length) {
    if (length < 0 || length > 32) return false;
    const std::uint32_t base = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | prefix[3];
    const std::uint32_t mask = length == 0 ? 0 : 0xFFFFFFFFu << (32 - length);
    const std::uint64_t all = std::uint64_t{1} << (32 - length);
    ipv6_ = false;
    list_ = nullptr;
    // Up to /30 the first and last addresses are the subnet's own.
    const bool hostsOnly = length <= 30;
    first_ = (base & mask) + (hostsOnly ? 1 : 0);
    count_ = hostsOnly ? all - 2 : all;
    return true;
}

void AddressRange::SetList(bool ipv6, const std::uint8_t* addresses, std::int32_t count) {
    ipv6_ = ipv6;
    list_ = addresses;
    count_ = static_cast<std::uint64_t>(count);
}

void AddressRange::Address(std::uint32_t k, std::uint8_t (&out)[16]) const {
    std::memset(out, 0, sizeof out);
    if (list_ != nullptr) {
        const std::size_t size = ipv6_ ? 16 : 4;
        std::memcpy(out, list_ + size * k, size);
        return;
    }
    const std::uint32_t a = first_ + k;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(a >> (24 - 8 * i));
}

std::int32_t SearchRange(const AddressRange& range, std::int32_t rate, std::int32_t searchMs, const SearchInto& into,
                         std::int32_t* error) {
    InterfaceTable table;
    if (const std::int32_t rc = table.Load(error); rc != RC_OK) return rc;
    SearchSocket socket;
    if (const std::int32_t rc = socket.Open(range.ipv6(), Reach::kUnicast, true, error); rc != RC_OK) return rc;
    SearchInto withNames = into;
    withNames.interfaces = &table;
    // A refused request comes back to a Windows socket as a failed receive.
    AnswerCollector collector(socket.record(), withNames, error, socket.buffer(), true);

    const PacedOutcome outcome = SendPaced(collector, static_cast<std::uint32_t>(range.size()), rate,
                                           [&](std::uint32_t k) {
                                               std::uint8_t address[16];
                                               range.Address(k, address);
                                               return socket.SendRequest(address, error);
                                           });
    return FinishSearch(collector, outcome, searchMs);
}

}  // namespace korvane
