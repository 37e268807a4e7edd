// SPDX-License-Identifier: MIT
#include "simulator/bound_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace korvane::sim {

namespace {

// Creates the simulator's listening and datagram sockets through one routine, in which the socket
// type decides on address reuse and the listen call. A local UniqueFd holds the descriptor until
// the last step has succeeded, so a failure leaves the caller's BoundSocket as it was.
constexpr int kListenBacklog = 16;

bool Open(const SocketAddress& address, int channel, int type, BoundSocket* out, std::string* error, int* failedErrno) {
    const char* transport = type == SOCK_STREAM ? "TCP" : "UDP";
    auto fail = [&](const char* what) {
        *failedErrno = errno;
        *error = std::string("cannot ") + what + " " + transport + " " + Describe(address) + ": " +
                 std::strerror(errno);
        return false;
    };
    UniqueFd fd(::socket(address.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail("create a socket for");
    const int on = 1;
    // Has to come before the bind, which is where the option is looked at.
    if (type == SOCK_STREAM && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail("set SO_REUSEADDR on");
    // Also set before the bind: without it, an IPv6 wildcard socket could take the port for IPv4
    // too, and a separate IPv4 socket could not bind there.
    if (address.family() == AF_INET6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
        return fail("set IPV6_V6ONLY on");
    if (::bind(fd.get(), address.get(), address.size) != 0) return fail("bind");
    if (type == SOCK_STREAM && ::listen(fd.get(), kListenBacklog) != 0) return fail("listen on");
    out->fd = std::move(fd);
    out->channel = channel;
    out->local = address;
    return true;
}

}  // namespace

bool OpenStreamListener(const SocketAddress& address, int channel, BoundSocket* out, std::string* error,
                        int* failedErrno) {
    return Open(address, channel, SOCK_STREAM, out, error, failedErrno);
}

bool OpenDatagramSocket(const SocketAddress& address, int channel, BoundSocket* out, std::string* error,
                        int* failedErrno) {
    return Open(address, channel, SOCK_DGRAM, out, error, failedErrno);
}

}  // namespace korvane::sim
