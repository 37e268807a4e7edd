// SPDX-License-Identifier: MIT
#include "cli/options.h"

#include <arpa/inet.h>

#include <charconv>

#include "korvane.h"
#include "protocol/channels.inc"

namespace korvane::cli {

// Splits a subcommand's words into options and positional words, and converts single words into
// numbers, addresses, channels and bytes. The Arguments constructor checks each option name
// through Lookup, which searches the subcommand's list and then the common one, and stores the
// values as plain text. Conversion happens later, when a handler asks for a number or passes a
// word to one of the Parse functions. Input that cannot be used is thrown as UsageError with a
// message naming the option or word.
const std::vector<OptionSpec>& CommonOptions() {
    static const std::vector<OptionSpec> options = {
        {"--json", nullptr, "write the result as one JSON object"},
        {"--capture", "FILE", "write what the library sends and receives to FILE as a pcap capture"},
        {"--help", nullptr, "show this subcommand's help"},
    };
    return options;
}

// Lookup does not search this list by itself: a subcommand accepts these options when they are
// part of the list given to Arguments.
const std::vector<OptionSpec>& SessionOptions() {
    static const std::vector<OptionSpec> options = {
        {"--timeout", "MS", "how long to wait for the printer's answer (default 5000)"},
        {"--sequence", "N", "sequence number of the (first) command (default 1)"},
    };
    return options;
}

namespace {

// The subcommand's list comes first, so its own definition would win over a common option of the
// same name. The result points into one of the two lists and must not outlive it.
const OptionSpec* Lookup(const std::vector<OptionSpec>& options, const std::string& name) {
    for (const auto* list : {&options, &CommonOptions()})
        for (const OptionSpec& o : *list)
            if (name == o.name) return &o;
    return nullptr;
}

}  // namespace

Arguments::Arguments(const std::vector<std::string>& words, const std::vector<OptionSpec>& options) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A single dash or a negative number such as -5 counts as a positional word. The bare "--"
        // passes this test and is handled next; after it, even words that start with "--" are
        // positional.
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first equals sign, so "--a=b=c" has the value "b=c". Without one, npos
        // makes substr return the whole word.
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const OptionSpec* definition = Lookup(options, name);
        if (!definition) throw UsageError("unknown option " + name);
        if (!definition->value) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            // A switch is stored with an empty value so that Has finds it.
            values_[name] = "";
        } else if (equals != std::string::npos) {
            values_[name] = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            // The next word is taken whatever it looks like, even if it starts with "--", and the
            // increment keeps the loop from reading it again. A repeated option overwrites the
            // earlier value.
            values_[name] = words[++i];
        } else {
            throw UsageError(name + " needs a value (" + definition->value + ")");
        }
    }
}

// An absent option gives nullopt, while "--name=" gives an empty string; callers can tell the two
// apart.
std::optional<std::string> Arguments::Value(const std::string& option) const {
    const auto it = values_.find(option);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

const std::string& Arguments::Word(std::size_t index, const char* what) const {
    if (index >= positional_.size()) throw UsageError(std::string("missing ") + what);
    return positional_[index];
}

// Handlers call this before indexing Positional() directly, which does no range check. With limits
// 2 and 3, a call with five words names the fourth, the first one too many.
void Arguments::ExpectWords(std::size_t least, std::size_t most) const {
    if (positional_.size() < least)
        throw UsageError(positional_.empty() ? "missing ADDRESS" : "too few arguments (see the usage line)");
    if (positional_.size() > most) throw UsageError("unexpected argument " + positional_[most]);
}

std::int64_t Arguments::Number(const std::string& option, std::int64_t min, std::int64_t max,
                               std::int64_t fallback) const {
    const auto value = Value(option);
    // The fallback is returned as it is, without a check against min and max.
    return value ? ParseNumber(*value, min, max, option) : fallback;
}

std::int64_t ParseNumber(const std::string& text, std::int64_t min, std::int64_t max, const std::string& what) {
    // A bare "0x" is not treated as hex; the decimal parse then stops at the "x" and the text is
    // refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::int64_t value = 0;
    const auto [at, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // from_chars stops at the first character it cannot use, so comparing `at` with `end` is what
    // refuses "12ab". A number too large for 64 bits is reported through `ec`.
    if (text.empty() || ec != std::errc() || at != end || value < min || value > max)
        throw UsageError(what + ": expected a number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", got \"" + text + "\"");
    return value;
}

Address ParseAddress(const std::string& text) {
    Address a;
    a.text = text;
    // An IPv4 address fills just the first 4 of the 16 bytes, in network order; the family tells
    // how many count.
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = FAMILY_IPV4;
    } else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
        a.family = FAMILY_IPV6;
    } else {
        throw UsageError(
            "not a numeric IPv4 or IPv6 address: \"" + text + "\"" +
            (text.find('%') != std::string::npos ? " (give it without %scope: the library finds the scope)" : ""));
    }
    return a;
}

std::int32_t ParseChannel(const std::string& text) {
// Expands to one test per channel row, accepting its name or its number; port and transport are
// ignored here.
#define KORVANE_CHANNEL_WORD(constant, port, transport, name) \
    if (text == (name) || text == std::to_string(constant)) return constant;
    KORVANE_CHANNELS(KORVANE_CHANNEL_WORD)
#undef KORVANE_CHANNEL_WORD
    throw UsageError("--channel: expected main, datagram, secure or aux (0-3), got \"" + text + "\"");
}

// Meant for display, so an unknown kind gives "?" where ParseChannel would throw.
std::string ChannelName(std::int32_t kind) {
#define KORVANE_CHANNEL_NAME(constant, port, transport, name) \
    if (kind == (constant)) return std::string(name) + " (" + (transport) + " " + std::to_string(port) + ")";
    KORVANE_CHANNELS(KORVANE_CHANNEL_NAME)
#undef KORVANE_CHANNEL_NAME
    return "?";
}

std::vector<std::uint8_t> ParseHexBytes(const std::string& text, const std::string& what) {
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips a leading 0x: this increment and the loop's own step over both characters.
        if (i == 0 && text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            ++i;
            continue;
        }
        if (text[i] != ' ' && text[i] != ':') digits += text[i];
    }
    // Pairs are counted after the separators are gone, so "1:23:4" is accepted as 12 34, while
    // "1:23" has three digits and is refused.
    if (digits.size() % 2 != 0) throw UsageError(what + ": hex digits must come in pairs: \"" + text + "\"");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        const auto [at, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        // Both characters must be used up; "1g" parses as 1 but stops early and is refused.
        if (ec != std::errc() || at != digits.data() + i + 2) throw UsageError(what + ": not hex: \"" + text + "\"");
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

std::vector<std::uint8_t> ParseValue(const std::string& text, const std::string& what) {
    if (text.empty()) return {};
    // The order of these tests matters: "text:" and 0x values may contain colons themselves, and
    // must be recognised before a colon is read as the start of a width.
    if (text.compare(0, 5, "text:") == 0) return {text.begin() + 5, text.end()};
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseHexBytes(text, what);
    const std::size_t colon = text.find(':');
    const int width = colon == std::string::npos
                          ? 1
                          : static_cast<int>(ParseNumber(text.substr(colon + 1), 1, 4, what + " width"));
    if (width == 3) throw UsageError(what + ": a width is 1, 2 or 4 bytes");
    // The largest value that fits the width: 255, 65535 or 0xFFFFFFFF. "300" has the default width
    // of 1 and is refused, while "300:2" fits.
    const std::int64_t max = width == 4 ? std::int64_t{0xFFFFFFFF} : (std::int64_t{1} << (8 * width)) - 1;
    const std::int64_t value = ParseNumber(text.substr(0, colon), 0, max, what);
    std::vector<std::uint8_t> bytes;
    // Highest byte first: "258:2" gives 01 02.
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

}  // namespace korvane::cli
