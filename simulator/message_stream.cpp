// SPDX-License-Identifier: MIT
#include "simulator/message_stream.h"

#include "protocol/byte_order.h"

namespace korvane::sim {

namespace {
// Collects each connection's bytes until the length word at offset 4 shows that a message is
// complete, and keeps an unfinished tail in pending_ for the next call.
constexpr std::size_t kLengthEnd = 8;
}  // namespace

std::vector<Bytes> MessageStreams::Take(const Traffic& received) {
    if (received.connection == 0) return {received.bytes};
    Bytes& stream = pending_[received.connection];
    stream.insert(stream.end(), received.bytes.begin(), received.bytes.end());

    std::vector<Bytes> messages;
    std::size_t at = 0;
    while (stream.size() - at >= kLengthEnd) {
        // Computed in 64 bits, because four times a large length word would wrap in 32 and pass
        // for a short message.
        const std::uint64_t size = kLengthEnd + 4 * std::uint64_t{GetBe32(stream.data() + at + 4)};
        if (stream.size() - at < size) break;
        if (at == 0 && size == stream.size()) {
            messages.push_back(std::move(stream));  // the usual case: one whole message, not copied
            // Destroys the buffer that stream refers to, so the function must return without using
            // it again.
            pending_.erase(received.connection);
            return messages;
        }
        messages.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                              stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += static_cast<std::size_t>(size);
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
    if (stream.empty()) pending_.erase(received.connection);
    return messages;
}

}  // namespace korvane::sim
