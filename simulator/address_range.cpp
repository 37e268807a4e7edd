// SPDX-License-Identifier: MIT
#include "simulator/address_range.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace korvane::sim {

namespace {

// Adds `n` to the big-endian number in the first `size` bytes (4 or 16)
// of `bytes`; false when it carries out of the top byte.
bool AddBigEndian(std::array<std::uint8_t, 16>& bytes, std::size_t size, std::size_t n) {
    std::size_t carry = n;
    for (std::size_t k = 0; k < size && k < bytes.size() && carry != 0; ++k) {
        std::uint8_t& byte = bytes[size - 1 - k];
        const std::size_t sum = byte + (carry & 0xFF);
        byte = static_cast<std::uint8_t>(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
    return carry == 0;
}

}  // namespace

bool ConsecutiveAddresses(const std::string& first, std::size_t count, std::vector<std::string>* out,
                          std::string* error) {
    if (count == 0 || count > kMostPrintersInARange) {
        *error = "the number of printers must be 1 to " + std::to_string(kMostPrintersInARange);
        return false;
    }
    const std::size_t percent = first.find('%');
    const std::string host = first.substr(0, percent);
    const std::string scope = percent == std::string::npos ? "" : first.substr(percent);
    std::array<std::uint8_t, 16> bytes{};
    const bool v6 = host.find(':') != std::string::npos;
    const int family = v6 ? AF_INET6 : AF_INET;
    const std::size_t size = v6 ? 16 : 4;
    if ((!v6 && !scope.empty()) || inet_pton(family, host.c_str(), bytes.data()) != 1) {
        *error = "not a numeric address: " + first;
        return false;
    }
    std::array<std::uint8_t, 16> last = bytes;
    if (!AddBigEndian(last, size, count - 1)) {
        *error = std::to_string(count) + " addresses from " + first + " run past the last " + (v6 ? "IPv6" : "IPv4") +
                 " address";
        return false;
    }
    out->clear();
    out->reserve(count);
    char text[INET6_ADDRSTRLEN];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) AddBigEndian(bytes, size, 1);
        inet_ntop(family, bytes.data(), text, sizeof text);
        out->push_back(text + scope);
    }
    return true;
}

}  // namespace korvane::sim
