// SPDX-License-Identifier: MIT
// The simulator's own sockets: stream listeners and datagram sockets, bound
// to one address each.
#pragma once

#include <string>

#include "simulator/socket_address.h"
#include "simulator/unique_fd.h"

namespace korvane::sim {

struct BoundSocket {
    UniqueFd fd;
    int channel = 0;
    SocketAddress local;
};

// Both create a non-blocking socket on `address` (whose port is already the
// channel's). Stream listeners set SO_REUSEADDR so that a restarted
// simulator need not wait for old connections to time out; datagram sockets
// do not, so that a second socket on the same address and port fails as it
// would on the printer. IPv6 sockets are IPv6-only. On failure: false, a
// readable message and the errno.
bool OpenStreamListener(const SocketAddress& address, int channel, BoundSocket* out, std::string* error,
                        int* failedErrno);
bool OpenDatagramSocket(const SocketAddress& address, int channel, BoundSocket* out, std::string* error,
                        int* failedErrno);

}  // namespace korvane::sim
