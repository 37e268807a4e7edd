// SPDX-License-Identifier: MIT
// The command line of every subcommand: its options and positional words,
// parsed against the subcommand's own list, and the conversions of the
// values (numbers, addresses, channels, hex and text) with usage errors
// that name what was wrong.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::cli {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;       // the printer did what was asked
inline constexpr int kExitRefused = 1;  // the printer refused: an error reply, a status word, a refused session
inline constexpr int kExitFailed = 2;   // a socket failure, nothing in time, a malformed answer
inline constexpr int kExitStray = 3;    // the answer came, but so did a stray or malformed message
inline constexpr int kExitUsage = 64;   // the command line was not understood, or an argument was refused

// Thrown for anything on the command line that cannot be used.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    const char* name;   // "--timeout"
    const char* value;  // "MS", or nullptr for a switch
    const char* help;
};

// The options that every subcommand takes.
const std::vector<OptionSpec>& CommonOptions();
// The options of subcommands that talk to a printer over a session.
const std::vector<OptionSpec>& SessionOptions();

class Arguments {
public:
    // Parses `words` (everything after the subcommand's name) against
    // `options`; "--name=value" and "--name value" both work, "--" ends the
    // options.
    Arguments(const std::vector<std::string>& words, const std::vector<OptionSpec>& options);

    bool Has(const std::string& option) const { return values_.count(option) != 0; }
    std::optional<std::string> Value(const std::string& option) const;
    const std::vector<std::string>& Positional() const { return positional_; }

    // The positional word at `index`, or a usage error naming `what`.
    const std::string& Word(std::size_t index, const char* what) const;
    // A usage error unless there are between `least` and `most` words.
    void ExpectWords(std::size_t least, std::size_t most) const;

    // A number option's value within [min, max], or `fallback` when absent.
    std::int64_t Number(const std::string& option, std::int64_t min, std::int64_t max, std::int64_t fallback) const;

private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
};

// Decimal, or hexadecimal with 0x, within [min, max]; `what` names it in
// the error.
std::int64_t ParseNumber(const std::string& text, std::int64_t min, std::int64_t max, const std::string& what);

struct Address {
    std::int32_t family = 0;  // FAMILY_IPV4 or FAMILY_IPV6
    std::uint8_t bytes[16]{};
    std::string text;
};
// A numeric IPv4 or IPv6 address.
Address ParseAddress(const std::string& text);

// main, datagram, secure, aux or 0-3: the SessionKind.
std::int32_t ParseChannel(const std::string& text);
// "main (TCP 50700)".
std::string ChannelName(std::int32_t kind);

// Bytes written as hex digits, optionally with 0x and with spaces or colons.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text, const std::string& what);
// A value given on the command line: 0xHEX (those bytes), N (one byte),
// N:W (W = 1, 2 or 4 bytes, big-endian), text:STRING, or nothing.
std::vector<std::uint8_t> ParseValue(const std::string& text, const std::string& what);

}  // namespace korvane::cli
