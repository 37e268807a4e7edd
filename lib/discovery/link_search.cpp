// SPDX-License-Identifier: MIT
#include "discovery/link_search.h"

#include <cstring>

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

// Sends the requests of the search; the number that went out. A request
// that fails is passed over and leaves its error in *error. *attempted
// tells how many were tried.
int SendRequests(SearchSocket& socket, const InterfaceTable& table, const LinkSearch& search, std::int32_t* error,
                 int* attempted) {
    int sent = 0;
    auto attempt = [&](std::int32_t rc) {
        ++*attempted;
        if (rc == RC_OK) ++sent;
    };
    const bool everyInterface = search.interfaceCount == 0;
    if (!search.ipv6 && everyInterface) attempt(socket.SendRequest(LinkDestination(false), error));
    bool listed = false;
    for (int i = 0; i < table.size(); ++i) {
        if (!FirstOfItsKind(table, search, i)) continue;
        listed = true;
        if (search.ipv6) {
            attempt(SendOnInterface(socket, table.row(i).index, error));
        } else if (search.directedBroadcast || !everyInterface) {
            attempt(socket.SendRequest(table.row(i).broadcast, error));
        }
    }
    // A host that lists no interface of this family still gets the search
    // that P_RefreshPrinterList makes.
    if (search.ipv6 && everyInterface && !listed) attempt(socket.SendRequest(LinkDestination(true), error));
    return sent;
}

}  // namespace

std::int32_t SearchLinks(const LinkSearch& search, const SearchInto& into, std::int32_t* error) {
    InterfaceTable table;
    if (const std::int32_t rc = table.Load(error); rc != RC_OK) return rc;
    SearchSocket socket;
    if (const std::int32_t rc = socket.Open(search.ipv6, Reach::kLink, true, error); rc != RC_OK) return rc;
    int attempted = 0;
    const int sent = SendRequests(socket, table, search, error, &attempted);
    if (attempted == 0) return RC_NOT_SUPPORTED;
    if (sent == 0) return RC_SOCKET_ERROR;
    const std::uint32_t deadline = platform::TickCount() + static_cast<std::uint32_t>(SearchTime(search.searchMs));
    SearchInto withNames = into;
    withNames.interfaces = &table;
    AnswerCollector collector(socket.record(), withNames, error, socket.buffer(), false);
    return collector.Collect(deadline);
}

}  // namespace korvane
