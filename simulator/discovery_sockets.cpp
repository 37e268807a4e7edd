// SPDX-License-Identifier: MIT
// The printer's discovery sockets: one bound to the IPv4 limited broadcast
// address per IPv4 datagram socket's namespace and one bound to the subnet
// broadcast address of each IPv4 datagram socket's interface, and one bound
// to the IPv6 discovery group, joined on the interface of each IPv6
// datagram socket.
// They set SO_REUSEADDR so that several printers of one host all take the
// same request, and they only receive: answers leave from the printer's
// own address.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "simulator/io_loop.h"

namespace korvane::sim::detail {

namespace {

constexpr const char* kDiscoveryGroup = DISCOVERY_GROUP;

const sockaddr_in6& AsV6(const SocketAddress& a) { return *reinterpret_cast<const sockaddr_in6*>(&a.storage); }

// The interface that holds an unscoped IPv6 address, 0 if none does.
unsigned InterfaceOf(const in6_addr& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    unsigned index = 0;
    for (const ifaddrs* a = list; a != nullptr && index == 0; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6) continue;
        if (std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, &address, 16) == 0)
            index = if_nametoindex(a->ifa_name);
    }
    freeifaddrs(list);
    return index;
}

// The subnet broadcast address of the interface that holds an IPv4
// address; false when it has none.
bool BroadcastOf(const in_addr& address, in_addr* broadcast) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_BROADCAST) ||
            a->ifa_broadaddr == nullptr)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr != address.s_addr) continue;
        *broadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr;
        // An address given without a broadcast address reports itself there.
        found = broadcast->s_addr != address.s_addr && broadcast->s_addr != 0;
    }
    freeifaddrs(list);
    return found;
}

bool Fail(const std::string& what, std::string* error, int* failedErrno) {
    *failedErrno = errno;
    *error = "cannot " + what + " for discovery: " + std::strerror(errno);
    return false;
}

// A receive-only UDP socket on `local`, shared with other printers' sockets.
bool OpenShared(const SocketAddress& local, BoundSocket* out, std::string* error, int* failedErrno) {
    UniqueFd fd(::socket(local.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!fd.valid()) return Fail("create a socket", error, failedErrno);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return Fail("set SO_REUSEADDR", error, failedErrno);
    if (local.family() == AF_INET6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
        return Fail("set IPV6_V6ONLY", error, failedErrno);
    if (::bind(fd.get(), local.get(), local.size) != 0) return Fail("bind " + Describe(local), error, failedErrno);
    out->fd = std::move(fd);
    out->channel = kDatagramChannel;
    out->local = local;
    return true;
}

}  // namespace

bool IoLoop::OpenDiscoverySockets(std::string* error, int* failedErrno) {
    bool haveV4 = false;
    std::vector<in_addr_t> directed;  // the subnet broadcasts bound so far
    for (std::size_t i = 0; i < datagrams_.size(); ++i) {
        const SocketAddress& own = datagrams_[i].local;
        BoundSocket bound;
        SocketAddress local;
        if (own.family() == AF_INET) {
            // A request to the subnet's broadcast address reaches only the
            // sockets bound to that address (or to every address).
            in_addr subnet{};
            if (BroadcastOf(reinterpret_cast<const sockaddr_in*>(&own.storage)->sin_addr, &subnet) &&
                std::find(directed.begin(), directed.end(), subnet.s_addr) == directed.end()) {
                BoundSocket toSubnet;
                SocketAddress at = own;
                reinterpret_cast<sockaddr_in*>(&at.storage)->sin_addr = subnet;
                if (!OpenShared(at, &toSubnet, error, failedErrno)) return false;
                directed.push_back(subnet.s_addr);
                discovery_.push_back(std::move(toSubnet));
                discoveryAnswerFrom_.push_back(static_cast<int>(i));
            }
            if (haveV4) continue;  // one limited-broadcast socket serves every IPv4 address
            haveV4 = true;
            if (!ParseAddress("255.255.255.255", PortOfChannel(kDatagramChannel), &local, error)) return false;
            if (!OpenShared(local, &bound, error, failedErrno)) return false;
        } else {
            const unsigned ifindex = AsV6(own).sin6_scope_id != 0 ? AsV6(own).sin6_scope_id
                                                                  : InterfaceOf(AsV6(own).sin6_addr);
            if (ifindex == 0) {
                errno = ENODEV;
                return Fail("find the interface of " + Describe(own), error, failedErrno);
            }
            if (!ParseAddress(kDiscoveryGroup, PortOfChannel(kDatagramChannel), &local, error)) return false;
            reinterpret_cast<sockaddr_in6*>(&local.storage)->sin6_scope_id = ifindex;
            if (!OpenShared(local, &bound, error, failedErrno)) return false;
            ipv6_mreq join{};
            join.ipv6mr_multiaddr = AsV6(local).sin6_addr;
            join.ipv6mr_interface = ifindex;
            if (::setsockopt(bound.fd.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) != 0)
                return Fail(std::string("join ") + kDiscoveryGroup, error, failedErrno);
        }
        discovery_.push_back(std::move(bound));
        discoveryAnswerFrom_.push_back(static_cast<int>(i));
    }
    return true;
}

}  // namespace korvane::sim::detail
