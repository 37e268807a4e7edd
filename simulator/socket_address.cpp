// SPDX-License-Identifier: MIT
#include "simulator/socket_address.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace korvane::sim {

// Turns numeric address text into socket addresses and back through getaddrinfo() and
// getnameinfo(), without looking up names. Both parsers end in the same call; the scope-free one
// trims the text first and uses port 0. The functions that read an address go by its stored family
// and have a fallback for an unknown one, such as port 0 or sixteen zero bytes. A failed parse
// leaves `out` untouched.
bool ParseAddress(const std::string& text, std::uint16_t port, SocketAddress* out, std::string* error) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the same address would be returned once for each type; only the first
    // result is used.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(text.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        // A well-formed scoped address also fails when its interface does not exist here, hence
        // the separate wording.
        const bool scoped = text.find('%') != std::string::npos;
        if (error)
            *error = std::string(scoped ? "no such IPv6 address and scope here: \""
                                        : "not a numeric IPv4 or IPv6 address: \"") +
                     text + "\" (" + gai_strerror(rc) + ")";
        return false;
    }
    SocketAddress parsed;
    std::memcpy(&parsed.storage, found->ai_addr, found->ai_addrlen);
    parsed.size = found->ai_addrlen;
    freeaddrinfo(found);
    *out = parsed;
    return true;
}

bool ParseAddressWithoutScope(const std::string& text, SocketAddress* out, std::string* error) {
    const std::size_t percent = text.find('%');
    // A '%' without a ':' is no IPv6 scope, so the text is passed on whole.
    if (percent == std::string::npos || text.find(':') == std::string::npos) return ParseAddress(text, 0, out, error);
    // Caught before the cut, which would turn "fe80::2%" into the valid "fe80::2".
    if (percent + 1 == text.size()) {
        if (error) *error = "empty scope in \"" + text + "\"";
        return false;
    }
    return ParseAddress(text.substr(0, percent), 0, out, error);
}

std::string HostOf(const SocketAddress& address) {
    char host[NI_MAXHOST] = "";
    if (getnameinfo(address.get(), address.size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return host;
}

std::uint16_t PortOf(const SocketAddress& address) {
    if (address.family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
    if (address.family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
    return 0;
}

std::string Describe(const SocketAddress& address) {
    const std::string host = HostOf(address);
    const std::string port = std::to_string(PortOf(address));
    return address.family() == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

std::array<std::uint8_t, 16> SixteenBytesOf(const SocketAddress& address) {
    std::array<std::uint8_t, 16> bytes{};
    if (address.family() == AF_INET6) {
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, 16);
    } else if (address.family() == AF_INET) {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, 4);
    }
    return bytes;
}

}  // namespace korvane::sim
