// SPDX-License-Identifier: MIT
// The key of the vendor identification, built from a 16-bit code.
#pragma once

#include <cstdint>

#include "secure/cipher_key.h"

namespace korvane {

// With H bits 8-15 and L bits 0-7 of the code, the key bytes are H, L, L, H
// four times; higher bits play no part. The record becomes valid.
void MakeCodeKey(std::int32_t code, CipherKey* key);

}  // namespace korvane
