// SPDX-License-Identifier: MIT
// The one builder of the simulated printer's messages: every answer, the
// acceptance and the go-ahead answers are first a Reply (what a handler or
// a fault decided), and become bytes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "protocol/message_header.h"
#include "simulator/fault_switches.h"

namespace korvane::sim {

struct Reply {
    Reply() = default;
    Reply(std::uint8_t c, std::uint16_t k, std::uint32_t s = 0, Bytes b = {}, std::optional<std::size_t> n = {})
        : cls(c), code(k), status(s), body(std::move(b)), size(n) {}

    std::uint8_t cls = MSG_COMMAND_REPLY;
    std::uint16_t code = 0;
    std::uint32_t status = 0;
    std::uint32_t sequence = 0;
    Bytes body;
    // The whole message's size, never under the header's, when it is not
    // the header and the body padded to whole words: shorter cuts the body (odd sizes that a fault asks for
    // reach the library as they are), longer pads it with zeros.
    std::optional<std::size_t> size;
    Delivery delivery{};
};

// The error reply, bare, with `status`.
inline Reply ErrorReply(std::uint32_t status) { return {MSG_COMMAND_REPLY, command_reply::kError, status}; }

// The header for the message's size and the reply's status and sequence
// number, then the body.
inline Bytes BuildReply(const Reply& r) {
    const std::size_t size = r.size.value_or(
        kHeaderSize + static_cast<std::size_t>(PaddedSize(static_cast<std::int64_t>(r.body.size()))));
    Bytes m(size, 0);
    WriteReplyHeader(m.data(), r.cls, r.code, size, r.status, r.sequence);
    for (std::size_t i = 0; i < r.body.size() && kHeaderSize + i < size; ++i) m[kHeaderSize + i] = r.body[i];
    return m;
}

}  // namespace korvane::sim
