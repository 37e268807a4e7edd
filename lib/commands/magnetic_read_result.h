// SPDX-License-Identifier: MIT
// The printer's answer to a magnetic read, turned into characters for the
// caller.
#pragma once

#include <cstdint>

namespace korvane {

// The answer's payload (the c bytes after the header):
//
//   0     8, the read operation
//   1     not passed on
//   2     passed on as result byte 1
//   3     0; anything else makes the answer unacceptable
//   4     number of entries N
//   5 on  N entries (code, count L, L encoded characters), then anything
//
// The result in `data`: payload bytes 0, 2 and 4, then payload bytes 5 on
// with each entry's characters decoded, c - 2 bytes in all.
//
// Returns false when the answer is unacceptable (byte 3 not 0, fewer than
// 5 bytes, or entries that run past the payload); `data` then holds the raw
// payload and *length is c. Nothing is read past the payload nor written
// past its c bytes in `data`.
bool DecodeMagneticRead(const std::uint8_t* payload, std::int32_t count, std::uint8_t* data, std::int32_t* length);

// The read-result step after a reply was received and classified (see
// ClassifyReply): `result` is the classification's, 0 or 1 for an accepted
// reply. An accepted reply of REPLY_KIND_MAGNETIC_READ, whose `body` of
// *length bytes the classification left in the received message, is taken
// into `data` as above; one that is unacceptable turns the result into
// RC_BAD_REPLY. Any other reply and result pass unchanged.
std::int32_t FinishMagneticRead(std::int32_t result, std::int32_t kind, const std::uint8_t* body, std::uint8_t* data,
                                std::int32_t* length);

}  // namespace korvane
