// SPDX-License-Identifier: MIT
// HostSocket on Linux: a socket made inside the host's namespace.
#include "tests/support/host_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/test_network.h"

namespace korvane::testnet {

// Sends and receives UDP datagrams through a socket created inside a named network namespace. A
// socket keeps the namespace it was made in, so later calls work from whichever namespace the
// thread is in. If the namespace cannot be entered or the socket cannot be made, the handle stays
// negative and the calls on it report failure. A listener must call Bind with reuse before
// ReceiveNow can report a destination or a hop limit, since Bind is what asks the kernel for them.
HostSocket::HostSocket(const std::string& ns, int family) : family_(family) {
    NamespaceScope scope(ns);
    if (scope.entered()) handle_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

HostSocket::~HostSocket() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool HostSocket::Bind(std::uint16_t port, bool reuse) {
    const int fd = static_cast<int>(handle_);
    const int on = 1;
    // Options go on before bind, because SO_REUSEADDR counts at the moment of binding. The first
    // one that fails ends the call with the socket unbound.
    if (reuse && (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                  (family_ == AF_INET ? ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on)
                                      : ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on)) != 0)) {
        return false;
    }
    if (family_ == AF_INET) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
}

bool HostSocket::JoinGroup(const char* group, std::uint32_t ifindex) {
    ipv6_mreq join{};
    // inet_pton gives 1 only for valid IPv6 text, so an IPv4 group is refused here.
    if (inet_pton(AF_INET6, group, &join.ipv6mr_multiaddr) != 1) return false;
    join.ipv6mr_interface = ifindex;
    return ::setsockopt(static_cast<int>(handle_), IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) == 0;
}

bool HostSocket::SendTo(const std::array<std::uint8_t, 4>& address, const std::vector<std::uint8_t>& bytes,
                        std::uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, address.data(), 4);
    return ::sendto(static_cast<int>(handle_), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
}

HostDatagram HostSocket::ReceiveNow() {
    HostDatagram got;
    std::uint8_t bytes[2048];
    // CMSG_FIRSTHDR reads cmsghdr structures straight from this buffer, hence the alignment.
    alignas(cmsghdr) std::uint8_t control[256];
    iovec io{bytes, sizeof bytes};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // An empty datagram gives 0 and is reported with size 0, distinct from -1. One longer than the
    // buffer is cut to 2048 bytes.
    const ssize_t n = ::recvmsg(static_cast<int>(handle_), &msg, MSG_DONTWAIT);
    if (n < 0) return got;
    got.size = static_cast<long>(n);
    got.bytes.assign(bytes, bytes + n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            std::array<std::uint8_t, 4> to{};
            // ipi_addr is the destination from the packet's header, so a broadcast shows the
            // broadcast address.
            std::memcpy(to.data(), &info.ipi_addr, 4);
            got.destination = to;
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
            int hops = 0;
            std::memcpy(&hops, CMSG_DATA(c), sizeof hops);
            got.hopLimit = hops;
        }
    }
    return got;
}

}  // namespace korvane::testnet
