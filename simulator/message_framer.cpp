// SPDX-License-Identifier: MIT
#include "simulator/message_framer.h"

#include <algorithm>

#include "protocol/message_header.h"

namespace korvane::sim {

std::size_t AnnouncedSize(const std::uint8_t* header) { return 8 + 4 * static_cast<std::size_t>(HeaderLength(header)); }

void MessageFramer::Feed(std::span<const std::uint8_t> chunk, const std::function<void(const Bytes&)>& onMessage,
                         const std::function<void(const MessagePiece&)>& onPiece) {
    std::size_t done = 0;
    while (done < chunk.size()) {
        // The header's first 8 bytes tell the size; take the rest of the
        // message once they are there.
        const bool headerIn = at_ >= kKeepAliveSize;
        const std::size_t want = headerIn ? size_ : std::size_t{kKeepAliveSize};
        const std::size_t n = std::min(want - at_, chunk.size() - done);
        const std::uint8_t* run = chunk.data() + done;
        if (!headerIn) std::copy(run, run + n, header_ + at_);
        if (!skipping_) pending_.insert(pending_.end(), run, run + n);
        // After the copies: a caller may mask the chunk that it passed in.
        if (onPiece) onPiece({done, n, at_, headerIn ? header_ : nullptr});
        at_ += n;
        done += n;
        if (!headerIn && at_ == kKeepAliveSize) {
            size_ = AnnouncedSize(header_);
            skipping_ = size_ > kLargestMessage;
            if (skipping_) pending_.clear();
        }
        if (at_ >= kKeepAliveSize && at_ == size_) {
            if (!skipping_) onMessage(pending_);
            pending_.clear();
            at_ = size_ = 0;
            skipping_ = false;
        }
    }
}

}  // namespace korvane::sim
