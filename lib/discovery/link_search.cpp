// SPDX-License-Identifier: MIT
#include "discovery/link_search.h"

#include <cstring>

#include "discovery/paced_requests.h"
#include "discovery/printer_discovery.h"
#include "discovery/search_socket.h"
#include "platform/platform.h"

namespace korvane {

namespace {

bool Named(const LinkSearch& search, std::uint32_t index) {
    if (search.interfaceCount == 0) return true;
    for (std::int32_t i = 0; i < search.interfaceCount; ++i) {
        if (search.interfaces[i] == index) return true;
    }
    return false;
}

bool HasBroadcast(const platform::InterfaceAddress& row) {
    static constexpr std::uint8_t kNone[4] = {};
    return std::memcmp(row.broadcast, kNone, 4) != 0;
}

// Whether row i is the first of the table to ask for its request: one per
// interface for the group, one per subnet broadcast address.
bool FirstOfItsKind(const InterfaceTable& table, const LinkSearch& search, int i) {
    const std::uint16_t family = search.ipv6 ? platform::kFamilyV6 : platform::kFamilyV4;
    const platform::InterfaceAddress& row = table.row(i);
    if (!table.Searchable(i, family) || !Named(search, row.index)) return false;
    if (!search.ipv6 && !HasBroadcast(row)) return false;
    for (int j = 0; j < i; ++j) {
        if (!table.Searchable(j, family) || !Named(search, table.row(j).index)) continue;
        const platform::InterfaceAddress& earlier = table.row(j);
        if (search.ipv6 ? earlier.index == row.index : std::memcmp(earlier.broadcast, row.broadcast, 4) == 0) {
            return false;
        }
    }
    return true;
}

// The group's request on one interface.
std::int32_t SendOnInterface(SearchSocket& socket, std::uint32_t index, std::int32_t* error) {
    if (platform::SetMulticastInterface(socket.socket(), index) == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    return socket.SendRequest(LinkDestination(true), error);
}

// The requests of one refresh, in the order they go out: over IPv4 on
// every interface the limited broadcast first; then one per interface (the
// group) or per subnet broadcast address, where the search sends those; and
// a host that lists no interface for the group still gets the one request
// of P_RefreshPrinterList.
class LinkRequests {
public:
    LinkRequests(const InterfaceTable& table, const LinkSearch& search) : table_(table), search_(search) {
        const bool everyInterface = search.interfaceCount == 0;
        limited_ = !search.ipv6 && everyInterface;
        const bool perRow = search.ipv6 || search.directedBroadcast || !everyInterface;
        for (int i = 0; i < table.size(); ++i) {
            if (FirstOfItsKind(table, search, i)) ++listed_;
        }
        fallback_ = search.ipv6 && everyInterface && listed_ == 0;
        if (!perRow) listed_ = 0;
    }

    std::uint32_t count() const {
        return (limited_ ? 1u : 0u) + static_cast<std::uint32_t>(listed_) + (fallback_ ? 1u : 0u);
    }

    std::int32_t Send(SearchSocket& socket, std::uint32_t k, std::int32_t* error) const {
        if (limited_ && k == 0) return socket.SendRequest(LinkDestination(false), error);
        if (fallback_) return socket.SendRequest(LinkDestination(true), error);
        std::uint32_t wanted = k - (limited_ ? 1u : 0u);
        for (int i = 0; i < table_.size(); ++i) {
            if (!FirstOfItsKind(table_, search_, i)) continue;
            if (wanted-- > 0) continue;
            return search_.ipv6 ? SendOnInterface(socket, table_.row(i).index, error)
                                : socket.SendRequest(table_.row(i).broadcast, error);
        }
        return RC_SOCKET_ERROR;  // not reached: k is below count()
    }

private:
    const InterfaceTable& table_;
    const LinkSearch& search_;
    bool limited_ = false;
    bool fallback_ = false;
    int listed_ = 0;
};

}  // namespace

std::int32_t SearchLinks(const LinkSearch& search, const SearchInto& into, std::int32_t* error) {
    InterfaceTable table;
    if (const std::int32_t rc = table.Load(error); rc != RC_OK) return rc;
    const LinkRequests requests(table, search);
    if (requests.count() == 0) return RC_NOT_SUPPORTED;
    SearchSocket socket;
    if (const std::int32_t rc = socket.Open(search.ipv6, Reach::kLink, true, error); rc != RC_OK) return rc;
    SearchInto withNames = into;
    withNames.interfaces = &table;
    AnswerCollector collector(socket.record(), withNames, error, socket.buffer(), false);
    const PacedOutcome outcome = SendPaced(collector, requests.count(), kLinkRequestRate,
                                           [&](std::uint32_t k) { return requests.Send(socket, k, error); });
    return FinishSearch(collector, outcome, search.searchMs);
}

}  // namespace korvane
