// SPDX-License-Identifier: MIT
// The session record's address layouts as the host's own sockaddr_in and
// sockaddr_in6. Both back ends include this after their socket headers,
// which declare those records alike on POSIX hosts and in Winsock.
#pragma once

#include <cstring>

#include "platform/platform.h"

namespace korvane::platform::native {

inline sockaddr_in ToNative(const SockAddrV4& a) {
    sockaddr_in n{};
    n.sin_family = AF_INET;
    std::memcpy(&n.sin_port, a.port, 2);
    std::memcpy(&n.sin_addr, a.addr, 4);
    return n;
}

inline sockaddr_in6 ToNative(const SockAddrV6& a) {
    sockaddr_in6 n{};
    n.sin6_family = AF_INET6;
    std::memcpy(&n.sin6_port, a.port, 2);
    n.sin6_flowinfo = htonl(a.flowInfo);
    std::memcpy(&n.sin6_addr, a.addr, 16);
    n.sin6_scope_id = a.scopeId;
    return n;
}

// The family and address bytes of a received datagram's sender.
inline void FromNative(const sockaddr_storage& sender, SenderAddress* from) {
    std::memset(from, 0, sizeof *from);
    if (sender.ss_family == AF_INET) {
        from->family = kFamilyV4;
        std::memcpy(from->addr, &reinterpret_cast<const sockaddr_in*>(&sender)->sin_addr, 4);
    } else if (sender.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&sender);
        from->family = kFamilyV6;
        std::memcpy(from->addr, &v6->sin6_addr, 16);
        // A link-local sender's scope is the interface it is reached on;
        // the packet information, where the socket asked for it, says the same.
        from->interfaceIndex = v6->sin6_scope_id;
    }
}

}  // namespace korvane::platform::native
