// SPDX-License-Identifier: MIT
// The printer's answer to a magnetic read, turned into characters for the
// caller.
#pragma once

#include <cstdint>

namespace korvane {

// The answer's payload (the c bytes after the header) is laid out in
// magnetic_read_field: the operation, a byte not passed on, the result
// byte, a byte that must be 0, the number of entries N and N track entries
// (track_entry_field), then anything.
//
// The result in `data`: the operation, the result byte and N, then the
// payload from the entries on with each entry's characters decoded, c - 2
// bytes in all.
//
// Returns false when the answer is unacceptable (the zero byte not 0, a
// payload shorter than the entries' offset, or entries that run past it);
// `data` then holds the raw payload and *length is c. Nothing is read past
// the payload nor written past its c bytes in `data`.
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
