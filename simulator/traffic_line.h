// SPDX-License-Identifier: MIT
// One readable line per event, for korvane-sim's output.
#pragma once

#include <chrono>
#include <string>

#include "simulator/simulator.h"

namespace korvane::sim {

// "   1.234567 SIM0000001 ch0 127.0.0.1:40012 received 16 bytes: F2 code 2
// length 2 seq 0x00000001 | f2 00 02 00 ...": seconds since `origin`, the
// printer, the channel, the peer, what happened, the header decoded and the
// bytes in hex, the hex cut after 64 bytes. A whole message shows as
// "received"; a receive (which may hold pieces of messages) as "receive",
// without a header; a sent piece from within a message without one either.
std::string DescribeTraffic(const Traffic& event, const std::string& printer,
                            std::chrono::steady_clock::time_point origin);

}  // namespace korvane::sim
