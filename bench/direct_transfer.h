// SPDX-License-Identifier: MIT
// The 1 MiB image plane of the transfer benchmarks, and the plain
// program's way of sending it: the message handed to the kernel from the
// plane's own bytes in one gather send, as the library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::bench {

inline constexpr std::size_t kPlaneBytes = 1 << 20;
// The transfer message: 28 bytes of head, the plane, padding to 4 bytes.
inline constexpr std::size_t kMessageBytes = (kPlaneBytes + 31) & ~std::size_t{3};

const std::vector<std::uint8_t>& Plane();

// The 28 bytes that open a transfer of the plane (plane code 1).
void WriteTransferHead(std::uint8_t* m, std::uint32_t sequence);

// Sends the transfer of the plane under `sequence` on a blocking stream
// socket, going on after a partial send; false when it failed.
bool DirectSend(int fd, std::uint32_t sequence);

}  // namespace korvane::bench
