// SPDX-License-Identifier: MIT
// The program's bash completion, written from the subcommands' own tables so
// that it offers exactly the words and options that each subcommand takes.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace korvane::cli {

// The completion script for bash: `complete -F _korvane korvane`.
std::string BashCompletion(const std::vector<CommandSpec>& commands);

}  // namespace korvane::cli
