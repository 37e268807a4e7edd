// SPDX-License-Identifier: MIT
// What a subcommand is: its name, its words, its options, and the function
// that runs it. Each group of subcommands lives in a file of its own and
// hands its table to the dispatcher.
#pragma once

#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/options.h"

namespace korvane::cli {

// What a running subcommand reports into, and how it tells progress.
class Context {
public:
    Context(const Arguments& args, bool json) : args_(args), json_(json), report_(Json::Object()) {}

    const Arguments& args() const { return args_; }
    bool json() const { return json_; }
    Json& report() { return report_; }

    // A progress line on a terminal (standard error), nothing otherwise.
    void Progress(const std::string& text) const;
    void EndProgress() const;

private:
    const Arguments& args_;
    bool json_;
    Json report_;
};

struct CommandSpec {
    std::string name;      // "card load"
    std::string synopsis;  // "ADDRESS [POSITION]"
    std::string summary;   // one line
    std::string details;   // further lines of help, may be empty
    std::vector<OptionSpec> options;
    int (*run)(Context& context);
};

// The groups' tables.
std::vector<CommandSpec> DiscoverCommands();
std::vector<CommandSpec> InfoCommands();
std::vector<CommandSpec> SettingsCommands();
std::vector<CommandSpec> CardCommands();
std::vector<CommandSpec> PrintCommands();
std::vector<CommandSpec> TransferCommands();
std::vector<CommandSpec> MagneticCommands();
std::vector<CommandSpec> ManagementCommands();
std::vector<CommandSpec> SecureCommands();

// Options list helpers: the session options followed by `extra`.
std::vector<OptionSpec> WithSessionOptions(std::vector<OptionSpec> extra);

}  // namespace korvane::cli
