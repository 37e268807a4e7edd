// SPDX-License-Identifier: MIT
// Cuts a stream into messages by their length fields: a stream may deliver
// two messages in one receive, or one message in several. One framer serves
// one stream connection; a datagram is read with a fresh one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "simulator/fault_switches.h"

namespace korvane::sim {

// Where a run of a chunk's bytes lies in its message.
struct MessagePiece {
    std::size_t chunkOffset = 0;  // the run within the chunk
    std::size_t size = 0;
    std::size_t messageOffset = 0;  // where the run starts in its message
    // The message's first 8 bytes; null for a run within them.
    const std::uint8_t* header = nullptr;
};

class MessageFramer {
public:
    // Messages claiming more than this are passed over unread, so that a
    // wrong length field cannot make the printer hold gigabytes.
    static constexpr std::size_t kLargestMessage = 16u << 20;

    // Calls `onMessage` for every message that `chunk` completes, in order,
    // and `onPiece` (when set) for each run of the chunk that lies in one
    // message, the runs in a message's first 8 bytes apart from the rest.
    void Feed(std::span<const std::uint8_t> chunk, const std::function<void(const Bytes&)>& onMessage,
              const std::function<void(const MessagePiece&)>& onPiece = {});

private:
    Bytes pending_;             // the current message, unless it is passed over
    std::uint8_t header_[8]{};  // its first 8 bytes
    std::size_t at_ = 0;        // how much of it has come
    std::size_t size_ = 0;      // its announced size, once its first 8 bytes are in
    bool skipping_ = false;     // it is oversized and passed over
};

// The size that a message's header announces: 8 + 4 * its length field.
// `header` holds at least 8 bytes.
std::size_t AnnouncedSize(const std::uint8_t* header);

}  // namespace korvane::sim
