// SPDX-License-Identifier: MIT
// Reading a secret: from a prompt without echo on a terminal, else one line
// of standard input. Never from the command line, where other users of the
// host could read it in the process list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::cli {

// Reads up to `capacity` bytes into `out` (the line without its end) and
// stores the count; false when the input ended first or the line is longer.
// The caller wipes `out` after use.
bool ReadSecret(const char* prompt, std::uint8_t* out, std::size_t capacity, std::size_t* count);

}  // namespace korvane::cli
