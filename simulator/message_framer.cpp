// SPDX-License-Identifier: MIT
#include "simulator/message_framer.h"

#include <algorithm>

#include "protocol/message_header.h"

namespace korvane::sim {

std::size_t AnnouncedSize(const std::uint8_t* header) { return 8 + 4 * static_cast<std::size_t>(HeaderLength(header)); }

void MessageFramer::Feed(std::span<const std::uint8_t> chunk, const std::function<void(const Bytes&)>& onMessage) {
    while (!chunk.empty()) {
        if (skipping_ > 0) {
            const std::size_t n = std::min(skipping_, chunk.size());
            skipping_ -= n;
            chunk = chunk.subspan(n);
            continue;
        }
        // The header's first 8 bytes tell the size; take the rest of the
        // message once they are there.
        const std::size_t want = pending_.size() < kKeepAliveSize ? std::size_t{kKeepAliveSize}
                                                                  : AnnouncedSize(pending_.data());
        if (want > kLargestMessage) {
            skipping_ = want - pending_.size();
            pending_.clear();
            continue;
        }
        const std::size_t n = std::min(want - pending_.size(), chunk.size());
        pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        chunk = chunk.subspan(n);
        if (pending_.size() >= kKeepAliveSize && pending_.size() == AnnouncedSize(pending_.data())) {
            onMessage(pending_);
            pending_.clear();
        }
    }
}

}  // namespace korvane::sim
