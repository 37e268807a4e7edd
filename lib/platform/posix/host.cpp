// SPDX-License-Identifier: MIT
// Host facts: there is no Windows version here, and the zone index of a
// link-local IPv6 peer comes from the host's own interface list.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/posix/namespace.h"

namespace korvane::KORVANE_PLATFORM_NS {

VersionResult HostVersion(std::uint32_t* major, std::uint32_t* minor) {
    *major = 0;
    *minor = 0;
    return VersionResult::kNone;
}

ZoneResult LinkLocalZoneIndex(std::uint32_t* zone) {
    // The first interface that is up, is not loopback and has an IPv6
    // link-local address: the link a peer on fe80::/10 is most likely on.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return ZoneResult::kQueryFailed;
    ZoneResult result = ZoneResult::kQueryFailed;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        const std::uint8_t* b = v6->sin6_addr.s6_addr;
        if (b[0] != 0xFE || (b[1] & 0xC0) != 0x80) continue;
        const unsigned index = v6->sin6_scope_id != 0 ? v6->sin6_scope_id : if_nametoindex(a->ifa_name);
        if (index == 0) continue;
        *zone = index;
        result = ZoneResult::kFound;
        break;
    }
    freeifaddrs(list);
    return result;
}

}  // namespace korvane::KORVANE_PLATFORM_NS
