// SPDX-License-Identifier: MIT
// The host's interface addresses, from the C library's interface list.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/posix/namespace.h"

namespace korvane::KORVANE_PLATFORM_NS {

namespace {

// An IPv4 alias carries a label ("eth0:1"); the interface is what precedes
// the colon.
void CopyInterfaceName(const char* label, char (&name)[kInterfaceNameSize]) {
    std::size_t n = 0;
    while (label[n] != '\0' && label[n] != ':' && n + 1 < sizeof name) ++n;
    std::memcpy(name, label, n);
    name[n] = '\0';
}

// Fills `row` from one entry of the list; false for an entry that is no
// IPv4 or IPv6 address, or whose interface has gone meanwhile.
bool ReadRow(const ifaddrs& a, InterfaceAddress* row) {
    if (a.ifa_addr == nullptr) return false;
    const int family = a.ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) return false;
    std::memset(row, 0, sizeof *row);
    CopyInterfaceName(a.ifa_name, row->name);
    row->index = if_nametoindex(row->name);
    if (row->index == 0) return false;
    row->up = (a.ifa_flags & IFF_UP) != 0;
    row->loopback = (a.ifa_flags & IFF_LOOPBACK) != 0;
    if (family == AF_INET) {
        row->family = kFamilyV4;
        std::memcpy(row->addr, &reinterpret_cast<const sockaddr_in*>(a.ifa_addr)->sin_addr, 4);
        if ((a.ifa_flags & IFF_BROADCAST) && a.ifa_broadaddr != nullptr && a.ifa_broadaddr->sa_family == AF_INET) {
            std::memcpy(row->broadcast, &reinterpret_cast<const sockaddr_in*>(a.ifa_broadaddr)->sin_addr, 4);
        }
    } else {
        row->family = kFamilyV6;
        std::memcpy(row->addr, &reinterpret_cast<const sockaddr_in6*>(a.ifa_addr)->sin6_addr, 16);
    }
    return true;
}

}  // namespace

int ListInterfaces(InterfaceAddress* rows, int capacity) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return kSocketError;
    int count = 0;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        InterfaceAddress row;
        if (!ReadRow(*a, &row)) continue;
        if (count < capacity) rows[count] = row;
        ++count;
    }
    freeifaddrs(list);
    return count;
}

}  // namespace korvane::KORVANE_PLATFORM_NS
