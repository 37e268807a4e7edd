// SPDX-License-Identifier: MIT
#include "simulator/message_assembler.h"

namespace korvane::sim {

// Cuts each chunk into runs with framer_, gathers them in pending_ and delivers the message when
// its last run arrives, so a message may span several calls.
void MessageAssembler::Feed(std::span<const std::uint8_t> chunk, const std::function<void(const Bytes&)>& onMessage,
                            const std::function<void(const MessagePiece&)>& onPiece) {
    for (std::size_t done = 0; done < chunk.size();) {
        const std::uint8_t* run = chunk.data() + done;
        const FramedRun cut = framer_.Next(run, chunk.size() - done);
        if (cut.oversized) {
            pending_.clear();
        } else {
            pending_.insert(pending_.end(), run, run + cut.size);
        }
        // After the copy: a caller may mask the chunk that it passed in.
        if (onPiece) {
            // Judged by where the run starts: one that begins inside the first bytes gets a null
            // header even if it completes them.
            const bool headerIn = cut.messageOffset >= kSizeKnownAt;
            onPiece({done, cut.size, static_cast<std::size_t>(cut.messageOffset), headerIn ? framer_.Head() : nullptr});
        }
        done += cut.size;
        if (cut.completes) {
            // The callback receives pending_ itself, which is cleared right after, so it must copy
            // what it keeps.
            if (!cut.oversized) onMessage(pending_);
            pending_.clear();
        }
    }
}

}  // namespace korvane::sim
