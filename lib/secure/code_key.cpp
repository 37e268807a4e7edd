// SPDX-License-Identifier: MIT
#include "secure/code_key.h"

namespace korvane {

void MakeCodeKey(std::int32_t code, CipherKey* key) {
    const auto high = static_cast<std::uint8_t>(code >> 8);
    const auto low = static_cast<std::uint8_t>(code);
    for (int i = 0; i < kKeySize; i += 4) {
        key->key[i] = high;
        key->key[i + 1] = low;
        key->key[i + 2] = low;
        key->key[i + 3] = high;
    }
    key->valid = 1;
}

}  // namespace korvane
