// SPDX-License-Identifier: MIT
// korvane: talks to a card printer through the library's C interface, one
// subcommand per call group; see `korvane --help` and korvane(1).
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/socket_capture.h"

using namespace korvane::cli;

namespace {

// Turns the command line into one call of a command's handler and prints what it reported. Fixed
// words such as --version are dealt with first; then the longest matching command name is chosen,
// its options are parsed, and its run function fills the report held by the Context. The report
// goes to standard output as one JSON line or as text, while progress and error messages go to
// standard error. The handler's return value becomes the exit status, and standard exceptions
// thrown by it are turned into one.
std::vector<CommandSpec> AllCommands() {
    std::vector<CommandSpec> all;
    // The order of the groups is the order of the commands in the help.
    for (auto group : {DiscoverCommands, InfoCommands, SettingsCommands, CardCommands, PrintCommands, TransferCommands,
                       MagneticCommands, ManagementCommands, SecureCommands})
        for (CommandSpec& c : group()) all.push_back(std::move(c));
    return all;
}

std::vector<std::string> Words(const std::string& name) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // At least one word always comes out, even for an empty name, so callers may take element 0
    // unchecked. "mag write" gives "mag" and "write".
    while (start <= name.size()) {
        const std::size_t space = name.find(' ', start);
        // At the last word space is npos, and the huge length that results makes substr run to the
        // end of the name.
        words.push_back(name.substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return words;
}

std::string OptionLines(const std::vector<OptionSpec>& options) {
    std::string text;
    for (const OptionSpec& o : options) {
        std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // Help starts in column 24: "  --time MS" has 11 characters and gets 13 spaces. A left
        // part of 24 or more puts its help on the next line.
        if (left.size() < 24) left += std::string(24 - left.size(), ' ');
        else left += "\n" + std::string(24, ' ');
        text += left + o.help + "\n";
    }
    return text;
}

std::string CommandHelp(const CommandSpec& c) {
    std::string text = "usage: korvane " + c.name + (c.synopsis.empty() ? "" : " " + c.synopsis) + " [OPTIONS]\n\n" +
                       c.summary + "\n";
    if (!c.details.empty()) text += "\n" + c.details + "\n";
    text += "\noptions:\n" + OptionLines(c.options) + OptionLines(CommonOptions());
    return text;
}

// An empty group lists every command; otherwise the first word of the name must match. Main takes
// an empty result to mean that no such group exists.
std::string ListHelp(const std::vector<CommandSpec>& commands, const std::string& group) {
    std::string text;
    for (const CommandSpec& c : commands) {
        if (!group.empty() && Words(c.name)[0] != group) continue;
        std::string left = "  " + c.name;
        if (left.size() < 18) left += std::string(18 - left.size(), ' ');
        else left += "  ";
        text += left + c.summary + "\n";
    }
    return text;
}

std::string MainHelp(const std::vector<CommandSpec>& commands) {
    return "usage: korvane COMMAND [ARGUMENTS] [OPTIONS]\n"
           "\n"
           "Talks to a retransfer card printer: finds printers, opens a session,\n"
           "sends one command and shows the printer's answer, matched by its\n"
           "sequence number. ADDRESS is a numeric IPv4 or IPv6 address.\n"
           "\n"
           "commands:\n" +
           ListHelp(commands, "") +
           "\n"
           "Every command takes --help and --json (one JSON object on standard\n"
           "output). Exit status: 0 done, 1 refused by the printer (an error\n"
           "reply, a non-zero status word, a refused session), 2 failed (socket\n"
           "error, nothing in time, a malformed answer), 3 the answer came but\n"
           "so did a stray or refused message, 64 usage error.\n"
           "See korvane(1).\n";
}

// Looks at the raw words, before the options are parsed. A "--" ends the search, so what follows
// it is never taken for an option.
bool Contains(const std::vector<std::string>& words, const char* word) {
    for (const std::string& w : words)
        if (w == "--") return false;
        else if (w == word) return true;
    return false;
}

// The message goes to standard error in both modes, and --json adds an object on standard output.
// The command name fills the hint: "mag write" gives "see korvane mag write --help", an empty one
// "see korvane --help".
int UsageFailure(const std::string& message, const std::string& command, bool json) {
    std::fprintf(stderr, "korvane: %s\n(see korvane %s--help)\n", message.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    if (json) {
        Json report = Json::Object();
        if (!command.empty()) report.Set("command", command);
        // Set returns the new inner object, so the message lands inside "error" and not beside it.
        report.Set("error", Json::Object()).Set("usage", message);
        report.Set("exit_status", kExitUsage);
        std::printf("%s\n", report.Serialize().c_str());
    }
    return kExitUsage;
}

}  // namespace

namespace korvane::cli {

void Context::Progress(const std::string& text) const {
    // Returning to the line start and erasing to its end lets a shorter text replace a longer one
    // without leftovers. When standard error is not a terminal nothing is written, which keeps the
    // control codes out of logs.
    if (isatty(STDERR_FILENO)) std::fprintf(stderr, "\r\033[K%s", text.c_str());
}

void Context::EndProgress() const {
    if (isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
}

}  // namespace korvane::cli

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const std::vector<CommandSpec> commands = AllCommands();
    // Found before parsing, so that even an unknown command or a bad option can be answered in
    // JSON.
    const bool json = Contains(words, "--json");
    // Help that was not asked for goes to standard error with the usage status; asked for, it goes
    // to standard output with success.
    if (words.empty()) {
        std::fputs(MainHelp(commands).c_str(), stderr);
        return kExitUsage;
    }
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        std::fputs(MainHelp(commands).c_str(), stdout);
        return kExitOk;
    }
    if (words[0] == "--bash-completion") {
        // For the build, which installs what this writes; not in --help.
        std::fputs(BashCompletion(commands).c_str(), stdout);
        return kExitOk;
    }
    if (words[0] == "--version") {
        std::puts("korvane " KORVANE_VERSION);
        std::puts("security key: " KORVANE_KEY_KIND " key, fingerprint " KORVANE_KEY_FINGERPRINT);
        return kExitOk;
    }

    // The longest command name that the words start with.
    const CommandSpec* chosen = nullptr;
    std::size_t used = 0;
    for (const CommandSpec& c : commands) {
        const std::vector<std::string> name = Words(c.name);
        // A name longer than the input is skipped, which also keeps the comparison within the
        // words. One no longer than the best match so far is skipped too, so the order of the
        // commands matters only between equal names.
        if (name.size() > words.size() || name.size() <= used) continue;
        if (std::equal(name.begin(), name.end(), words.begin())) {
            // The pointer leads into commands, which is const and outlives every use of it.
            chosen = &c;
            used = name.size();
        }
    }
    if (!chosen) {
        // The first word may still name a group: "mag" alone lists its subcommands and fails as
        // "missing a subcommand", while "mag --help" prints the same list and succeeds.
        const std::string group = ListHelp(commands, words[0]);
        if (group.empty()) return UsageFailure("unknown command \"" + words[0] + "\"", "", json);
        const std::string text = "usage: korvane " + words[0] + " SUBCOMMAND ...\n\nsubcommands:\n" + group;
        if (Contains(words, "--help")) {
            std::fputs(text.c_str(), stdout);
            return kExitOk;
        }
        std::fputs(text.c_str(), stderr);
        return UsageFailure(words.size() > 1 ? "unknown subcommand \"" + words[1] + "\"" : "missing a subcommand",
                            words[0], json);
    }
    // Answered before the arguments are parsed, so help works without the required address.
    if (Contains(words, "--help")) {
        std::fputs(CommandHelp(*chosen).c_str(), stdout);
        return kExitOk;
    }

    try {
        // The words of the command name are left out: for "mag write" parsing starts at the third
        // word.
        const Arguments args(std::vector<std::string>(words.begin() + static_cast<long>(used), words.end()),
                             chosen->options);
        Context context(args, json);
        // Fields keep their order, so setting this before the run puts the command first in the
        // JSON object.
        if (json) context.report().Set("command", chosen->name);
        if (const auto capture = args.Value("--capture")) {
            std::string error;
            // The capture must be running before the handler opens its sockets. If it cannot
            // start, the command is not run and the exit status is that of a failure.
            if (!StartSocketCapture(*capture, &error)) throw std::runtime_error(error);
        }
        const int status = chosen->run(context);
        StopSocketCapture();
        if (json) {
            context.report().Set("exit_status", status);
            std::printf("%s\n", context.report().Serialize().c_str());
        } else {
            std::fputs(RenderText(context.report()).c_str(), stdout);
        }
        return status;
    } catch (const UsageError& e) {
        // Usage errors have their own handler ahead of the general one, which gives them the usage
        // status and the hint naming the command.
        return UsageFailure(e.what(), chosen->name, json);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane: %s\n", e.what());
        return kExitFailed;
    }
}
