// SPDX-License-Identifier: MIT
// Cuts a stream into messages by their length fields: a stream may deliver
// two messages in one receive, or one message in several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "simulator/simulator.h"

namespace korvane::sim {

class MessageFramer {
public:
    // Messages claiming more than this are passed over unread, so that a
    // wrong length field cannot make the printer hold gigabytes.
    static constexpr std::size_t kLargestMessage = 16u << 20;

    // Calls `onMessage` for every message that `chunk` completes, in order.
    void Feed(std::span<const std::uint8_t> chunk, const std::function<void(const Bytes&)>& onMessage);

private:
    Bytes pending_;
    std::size_t skipping_ = 0;  // bytes of an oversized message still to pass over
};

// The size that a message's header announces: 8 + 4 * its length field.
// `header` holds at least 8 bytes.
std::size_t AnnouncedSize(const std::uint8_t* header);

}  // namespace korvane::sim
