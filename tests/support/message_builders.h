// SPDX-License-Identifier: MIT
// The tests' own builders of wire messages, written byte by byte from the
// header's layout and apart from the library's and the simulator's
// builders, so that a test checks them instead of repeating them.
//
//   byte 0 class, bytes 1-2 code, bytes 4-7 length ((size - 8) / 4),
//   bytes 8-11 status (or option), bytes 12-15 sequence number, body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvane.h"

namespace korvane::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutWord(Bytes& m, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) m[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A message of `size` bytes (8 for a keep-alive, else 16 or more), every
// byte after the length word `fill`, with class, code and the length word
// that its size gives; a message of 16 bytes or more carries `sequence`.
inline Bytes SizedMessage(std::uint8_t cls, std::uint16_t code, std::size_t size = 16, std::uint8_t fill = 0,
                          std::uint32_t sequence = 0) {
    Bytes m(size, fill);
    m[0] = cls;
    m[1] = static_cast<std::uint8_t>(code >> 8);
    m[2] = static_cast<std::uint8_t>(code);
    m[3] = 0;
    PutWord(m, 4, static_cast<std::uint32_t>((size - 8) / 4));
    if (size >= 16) PutWord(m, 12, sequence);
    return m;
}

// A message with a header and `body` (whole words for a well-formed one),
// its status word and sequence number.
inline Bytes Message(std::uint8_t cls, std::uint16_t code, std::uint32_t status, std::uint32_t sequence,
                     const Bytes& body = {}) {
    Bytes m = SizedMessage(cls, code, 16 + body.size(), 0, sequence);
    PutWord(m, 8, status);
    for (std::size_t i = 0; i < body.size(); ++i) m[16 + i] = body[i];
    return m;
}

// A datagram of `size` bytes with only these header bytes set (class at 0,
// the low byte of the code at 2, the low byte of the length at 7), so that
// it may be malformed on purpose.
inline Bytes Datagram(std::size_t size, std::uint8_t cls, std::uint8_t code, std::uint8_t length) {
    Bytes d(size, 0);
    if (size > 0) d[0] = cls;
    if (size > 2) d[2] = code;
    if (size > 7) d[7] = length;
    return d;
}

// The printer's acceptance of a stream connection, with a zero PrinterInfo.
inline Bytes Acceptance() { return Message(0xF3, 2, 0, 0, Bytes(PRINTER_INFO_SIZE, 0)); }

// The messages back to back, as a stream carries them.
inline Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace korvane::testing
