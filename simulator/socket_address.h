// SPDX-License-Identifier: MIT
// Numeric socket addresses: parsing the simulator's own addresses and
// printing its peers'.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>

namespace korvane::sim {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Parses a numeric IPv4 or IPv6 address ("127.0.0.5", "::1",
// "fe80::2%veth0") with a port. False with a message when it is not one.
bool ParseAddress(const std::string& text, std::uint16_t port, SocketAddress* out, std::string* error);

// The same without resolving an IPv6 scope ("fe80::2%veth0" is read as
// "fe80::2"): for checking an address outside the network namespace in which
// its interface exists.
bool ParseAddressWithoutScope(const std::string& text, SocketAddress* out, std::string* error);

// The numeric host (an IPv6 one with "%scope" where it has a scope) and port.
std::string HostOf(const SocketAddress& address);
std::uint16_t PortOf(const SocketAddress& address);

// "127.0.0.5:50700" or "[::1]:50700".
std::string Describe(const SocketAddress& address);

// The address as 16 bytes: IPv6 as it is, IPv4 in its mapped form.
std::array<std::uint8_t, 16> SixteenBytesOf(const SocketAddress& address);

}  // namespace korvane::sim
