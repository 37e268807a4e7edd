// SPDX-License-Identifier: MIT
// Consecutive numeric addresses, for korvane-sim's --printers: the first
// address and the ones after it, counted up as one 32-bit (IPv4) or 128-bit
// (IPv6) number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane::sim {

// The most printers that one --printers may ask for: each printer is a
// thread and five descriptors of the process.
inline constexpr std::size_t kMostPrintersInARange = 65536;

// `count` addresses from `first` ("127.80.0.1" gives 127.80.0.1,
// 127.80.0.2, ...; an IPv6 scope is kept on each). False with a message
// when `first` is not a numeric address, `count` is 0 or above
// kMostPrintersInARange, or the range would run past the last address of
// its family.
bool ConsecutiveAddresses(const std::string& first, std::size_t count, std::vector<std::string>* out,
                          std::string* error);

}  // namespace korvane::sim
