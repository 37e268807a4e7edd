// SPDX-License-Identifier: MIT
// A plain UDP socket of a test host, for datagrams that no printer sends and
// for ports that a test holds. Linux test programs make it in the host's
// namespace themselves; Windows test programs have the simulator host make
// it there for them (tests/wine/host_socket_windows.cpp), since a program
// under Wine lives in one namespace only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"

namespace korvane::testnet {

// What one receive gave: the datagram, and what the system says of it.
struct HostDatagram {
    long size = -1;  // -1: nothing was waiting, or the receive failed
    std::vector<std::uint8_t> bytes;
    std::optional<std::array<std::uint8_t, 4>> destination;  // IPv4: the address it was sent to
    std::optional<int> hopLimit;                             // IPv6: the hop limit it came with
};

class HostSocket {
public:
    // family: AF_INET or AF_INET6 of the program's own system headers.
    HostSocket(const std::string& ns, int family);
    ~HostSocket();
    HostSocket(const HostSocket&) = delete;
    HostSocket& operator=(const HostSocket&) = delete;

    bool ok() const { return handle_ >= 0; }
    // Binds the wildcard address at `port`. A listener (`reuse`) shares the
    // port and asks for each datagram's destination or hop limit.
    bool Bind(std::uint16_t port, bool reuse = false);
    // IPv6: joins `group` on the interface `ifindex`.
    bool JoinGroup(const char* group, std::uint32_t ifindex);
    bool SendTo(const std::array<std::uint8_t, 4>& address, const std::vector<std::uint8_t>& bytes,
                std::uint16_t port = DISCOVERY_PORT) const;
    // One datagram if one is waiting, without waiting.
    HostDatagram ReceiveNow();

private:
    int family_;
    long handle_ = -1;  // the descriptor, or the simulator host's number for it
};

}  // namespace korvane::testnet
