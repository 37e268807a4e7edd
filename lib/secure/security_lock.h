// SPDX-License-Identifier: MIT
// The security lock: one of the printer's four lock functions, 0x20 to 0x23,
// run over a session of its own on the secure stream channel. The three
// functions that carry data fetch a fresh session key first and send their
// data enciphered under it.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "secure/cipher_key.h"
#include "secure/secure_command.h"
#include "session/printer_session.h"

namespace korvane {

inline constexpr std::int32_t kLockDataMax = SECURITY_LOCK_DATA_MAX;

// Size of the session key answer's body; the key is body bytes 9-24,
// enciphered under FixedKey as two XTEA blocks of 64 cycles.
inline constexpr std::int32_t kSessionKeyBody = secured_answer_body::kSessionKey;
inline constexpr std::uint32_t kSessionKeyCycles = 64;

// Asks the printer for a session key and deciphers it into *key with
// FixedKey. Returns 0, or a negative extended code: XRC_BAD_REPLY for an
// answer that is not a 28-byte secured answer, else the exchange's failure.
std::int32_t FetchSessionKey(const PrinterSession& session, CipherKey* key);

// Runs lock function `function` (0x20 to 0x23, already checked) with
// `length` bytes (0 to 8, already checked; `data` not null when a function
// that carries data has a length above 0). Returns the body length of the
// printer's answer, 1 for an answer with a non-zero status word, or a
// negative extended code.
std::int32_t RunSecurityLock(std::int32_t family, const std::uint8_t* address, std::int32_t function,
                             const std::uint8_t* data, std::int32_t length);

}  // namespace korvane
