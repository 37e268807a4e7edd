// SPDX-License-Identifier: MIT
// The status words of the simulated printer's error replies, from the table
// that the dissector's names come from too.
#pragma once

#include <cstdint>

#include "protocol/status_words.inc"

namespace korvane::sim {

#define KORVANE_STATUS_CONSTANT(constant, word, meaning) inline constexpr std::uint32_t constant = word;
KORVANE_PRINTER_STATUSES(KORVANE_STATUS_CONSTANT)
#undef KORVANE_STATUS_CONSTANT

// The whole-word busy conditions come first; --busy answers with the first.
#define KORVANE_BUSY_WORD(word, mask) word,
inline constexpr std::uint32_t kBusyWords[] = {KORVANE_BUSY_STATUSES(KORVANE_BUSY_WORD)};
#undef KORVANE_BUSY_WORD

}  // namespace korvane::sim
