// SPDX-License-Identifier: MIT
// Gathers a stream's bytes into whole messages, cut by the protocol's one
// framer: a stream may deliver two messages in one receive, or one message
// in several. One assembler serves one stream connection; a datagram is
// read with a fresh one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "protocol/message_framer.h"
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

// The printer's framer: messages announcing more than the printer takes in
// whole are passed over unread, so that a wrong length field cannot make
// it hold gigabytes.
using PrinterFramer = MessageFramer<KORVANE_LARGEST_PRINTER_MESSAGE>;
inline constexpr std::size_t kLargestMessage = PrinterFramer::kGuard;

class MessageAssembler {
public:
    // Calls `onMessage` for every message that `chunk` completes, in order,
    // and `onPiece` (when set) for each run of the chunk that lies in one
    // message, the runs in a message's first 8 bytes apart from the rest.
    void Feed(std::span<const std::uint8_t> chunk, const std::function<void(const Bytes&)>& onMessage,
              const std::function<void(const MessagePiece&)>& onPiece = {});

private:
    PrinterFramer framer_{};
    Bytes pending_;  // the current message, unless it is passed over
};

}  // namespace korvane::sim
