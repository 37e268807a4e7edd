// SPDX-License-Identifier: MIT
// Keeps password values out of the journal and out of korvane-sim's output.
// The printer itself (its answers and a test's responder) sees what
// arrived; what is journaled or shown has the value bytes of every password
// message (MSG_COMMAND code 9: bytes 20-27 and 30-45) replaced by '*'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::sim {

inline constexpr std::uint8_t kMaskByte = '*';

// One per stream connection, since a password message may arrive in pieces
// or behind other messages; a datagram is masked with a fresh one.
class SecretMask {
public:
    void Apply(std::uint8_t* bytes, std::size_t count);

private:
    std::uint8_t header_[8]{};
    std::size_t at_ = 0;    // position within the current message
    std::size_t size_ = 0;  // its announced size, once its first 8 bytes are in
    bool secret_ = false;
};

}  // namespace korvane::sim
