// SPDX-License-Identifier: MIT
#include "simulator/command_line.h"

#include <charconv>
#include <cstdio>

#include "korvane.h"
#include "simulator/address_range.h"
#include "simulator/hostile_peer.h"
#include "simulator/message_assembler.h"
#include "simulator/status_words.h"

namespace korvane::sim {

namespace {

// Decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    // A bare "0x" is too short to count as hexadecimal. It is read as decimal, stops at the x and
    // is refused below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no sign for an unsigned target, so " 5" and "-1" fail.
    auto [at, ec] = std::from_chars(text.data() + (hex ? 2 : 0), end, *out, hex ? 16 : 10);
    // Reaching the end matters as much as the error code: "12ms" parses as 12 without an error but
    // stops at the m.
    return ec == std::errc() && at == end && *out <= max;
}

bool ParseHex(const std::string& text, Bytes* out) {
    // Blanks and colons are dropped before the digits are paired, so "00C8", "00 C8" and "00:C8"
    // give the same two bytes. Empty text succeeds with no bytes; a caller that needs some has to
    // check for that itself.
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        auto [at, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        // The position test catches a pair such as "1G", where from_chars reads the 1, stops at
        // the G and reports no error.
        if (ec != std::errc() || at != digits.data() + i + 2) return false;
        out->push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool ParseChannels(const std::string& text, std::array<bool, kChannelCount>* out) {
    // The list replaces the default channels instead of adding to them.
    out->fill(false);
    for (char c : text) {
        // Commas are skipped wherever they stand, so "02" means the same as "0,2", and a repeated
        // digit changes nothing.
        if (c == ',') continue;
        if (c < '0' || c >= '0' + kChannelCount) return false;
        (*out)[static_cast<std::size_t>(c - '0')] = true;
    }
    return true;
}

// once, twice, silent, late:MS, malformed:HEX
bool ParseDiscoveryAnswer(const std::string& text, DiscoveryBehaviour* out) {
    const std::size_t colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text as the mode. The split is
    // at the first colon, so the bytes of "malformed:00:C8" keep their own separator, which
    // ParseHex drops.
    const std::string mode = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
    unsigned long ms = 0;
    if (mode == "once" || mode == "twice" || mode == "silent") {
        out->mode = mode == "once"    ? DiscoveryMode::kAnswer
                    : mode == "twice" ? DiscoveryMode::kTwice
                                      : DiscoveryMode::kSilent;
        // These modes take no value, so "once:" is refused even though nothing follows the colon.
        return colon == std::string::npos;
    }
    // A missing delay arrives here as empty text, which ParseNumber refuses; "late" alone then
    // falls through to the final false.
    if (mode == "late" && ParseNumber(value, 60000, &ms)) {
        out->mode = DiscoveryMode::kLate;
        out->delay = std::chrono::milliseconds(ms);
        return true;
    }
    // The emptiness test is needed because ParseHex accepts empty text.
    if (mode == "malformed" && ParseHex(value, &out->malformed) && !out->malformed.empty()) {
        out->mode = DiscoveryMode::kMalformed;
        return true;
    }
    return false;
}

// ID=HEX: a setting's identifier (decimal or 0x..) and its value's bytes.
bool ParseSetting(const std::string& text, std::pair<std::uint8_t, Bytes>* out) {
    // For "0x02=00C8" the identifier becomes 2 and the value the bytes 00 C8. "2=" is accepted too
    // and gives a value of no bytes.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    const std::string id = text.substr(0, equals);
    unsigned long number = 0;
    if (!ParseNumber(id, 255, &number)) return false;
    out->first = static_cast<std::uint8_t>(number);
    std::string value = text.substr(equals + 1);
    // ParseHex knows no prefix and would stop at the x, so the prefix is taken off here.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) value = value.substr(2);
    // 253 bytes is also the longest value that a setting-value list item can carry
    // (kMaxSettingValueBytes).
    return ParseHex(value, &out->second) && out->second.size() <= 253;
}

// A status word in hex, with or without 0x.
bool ParseStatus(const std::string& text, std::uint32_t* out) {
    // The prefix is optional because the text is read as hexadecimal either way: "23A00" and
    // "0x23A00" give the same word, and "10" means 16, unlike in ParseNumber.
    const std::string digits = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text.substr(2)
                                                                                                       : text;
    const char* end = digits.data() + digits.size();
    // The 32-bit target sets the upper bound: a number above FFFFFFFF makes from_chars report an
    // error.
    auto [at, ec] = std::from_chars(digits.data(), end, *out, 16);
    return !digits.empty() && ec == std::errc() && at == end;
}

std::string DefaultSerial(std::size_t printer) {
    // SIM0000001, SIM0000002, ...: zero-padded to seven digits.
    std::string digits = std::to_string(printer + 1);
    // Index 0 gives "1", which gets six zeroes in front. A number of more than seven digits is
    // kept whole.
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    return "SIM" + digits;
}

// What an option of one printer does with its value (empty for a switch).
// False: the value is not acceptable.
using OptionAction = bool (*)(const std::string& value, PrinterOptions& printer);

// One option: its name, the word for its value (nullptr for a switch), its
// lines of help and what it does.
struct SimulatorOption {
    const char* name;
    // Also tells ParseCommandLine whether to consume the next argument, so a switch must keep
    // nullptr here or it would swallow the option after it.
    const char* value;
    // Line breaks are written without indentation; AddUsageLines adds it after each one.
    const char* help;
    OptionAction apply;
};

// Returns true so that a switch's action can return the call directly. The acceptance options
// share this one field, so the last of them given for a printer decides.
bool SetAcceptance(PrinterOptions& c, AcceptanceMode mode) {
    c.printer.faults.acceptance = mode;
    return true;
}

// The options of a printer, in the order of the usage text.
const SimulatorOption kOptions[] = {
    {"--address", "ADDR",
     "listen on ADDR (numeric IPv4 or IPv6, an IPv6 one may\n"
     "carry a scope: fe80::2%veth0); repeatable, at least one",
     [](const std::string& v, PrinterOptions& c) {
         // The text is just collected here; a malformed address does not make the parse fail.
         c.addresses.push_back(v);
         return true;
     }},
    {"--printers", "N",
     "play N printers with these options, on N consecutive\n"
     "addresses from the one --address (127.80.0.1,\n"
     "127.80.0.2, ...), each with its own serial and sockets",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long n = 0;
         const bool ok = ParseNumber(v, kMostPrintersInARange, &n) && n > 0;
         c.count = n;
         return ok;
     }},
    {"--serial", "TEXT",
     "serial number, the identity bytes (1-14 characters;\n"
     "default SIM0000001, SIM0000002, ... by printer)",
     [](const std::string& v, PrinterOptions& c) {
         c.printer.identity.serial = v;
         // Keeps ParseCommandLine from putting the default serial number in place of the one
         // given.
         c.serialGiven = true;
         return true;
     }},
    {"--model", "TEXT", "model name (at most 14 characters)",
     [](const std::string& v, PrinterOptions& c) {
         c.printer.identity.model = v;
         return true;
     }},
    {"--firmware", "TEXT", "firmware version (at most 16 characters)",
     [](const std::string& v, PrinterOptions& c) {
         c.printer.identity.firmware = v;
         return true;
     }},
    {"--channels", "LIST",
     "channels that listen, e.g. 0,2 (default 0,1,2,3;\n"
     "0 = TCP 50700, 1 = UDP 50701, 2 = TCP 50702, 3 = TCP 50703)",
     [](const std::string& v, PrinterOptions& c) { return ParseChannels(v, &c.printer.channels); }},
    {"--refuse", nullptr, "answer connections with code 1 (refused)",
     [](const std::string&, PrinterOptions& c) { return SetAcceptance(c, AcceptanceMode::kRefuse); }},
    {"--silent", nullptr, "accept connections and send nothing",
     [](const std::string&, PrinterOptions& c) { return SetAcceptance(c, AcceptanceMode::kSilent); }},
    {"--close", nullptr, "close every connection at once",
     [](const std::string&, PrinterOptions& c) { return SetAcceptance(c, AcceptanceMode::kClose); }},
    {"--malformed", "HEX", "send these bytes instead of the acceptance",
     [](const std::string& v, PrinterOptions& c) {
         SetAcceptance(c, AcceptanceMode::kMalformed);
         return ParseHex(v, &c.printer.faults.malformedAcceptance);
     }},
    {"--pieces", "N", "send every stream message in chunks of N bytes",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long n = 0;
         const bool ok = ParseNumber(v, 1u << 20, &n) && n > 0;
         c.printer.faults.pieceSize = n;
         return ok;
     }},
    {"--pause", "MS", "pause between chunks (default 5)",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long ms = 0;
         const bool ok = ParseNumber(v, 60000, &ms);
         c.printer.faults.piecePause = std::chrono::milliseconds(ms);
         return ok;
     }},
    {"--read-rate", "BYTES",
     "read each stream connection at most BYTES per second,\n"
     "as a slow printer does (default: as fast as it comes)",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long n = 0;
         const bool ok = ParseNumber(v, 1ul << 30, &n) && n > 0;
         c.printer.faults.readRate = n;
         return ok;
     }},
    {"--late", "MS", "the mechanism answers every command MS late",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long ms = 0;
         const bool ok = ParseNumber(v, 60000, &ms);
         c.printer.faults.late = std::chrono::milliseconds(ms);
         return ok;
     }},
    {"--go-ahead", "CODE",
     "send a go-ahead answer of CODE (3 or 4) after the answer\n"
     "of every device command",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long code = 0;
         const bool ok = ParseNumber(v, 4, &code) && code >= 3;
         c.printer.faults.goAhead = static_cast<std::uint16_t>(code);
         return ok;
     }},
    {"--error-status", "HEX",
     "answer every device command and secured request with\n"
     "the error reply of this status word (e.g. 23A00)",
     [](const std::string& v, PrinterOptions& c) {
         std::uint32_t status = 0;
         const bool ok = ParseStatus(v, &status) && status != 0;
         c.printer.faults.errorStatus = status;
         return ok;
     }},
    {"--reply-status", "HEX", "answer them with this non-zero status word instead",
     [](const std::string& v, PrinterOptions& c) {
         std::uint32_t status = 0;
         const bool ok = ParseStatus(v, &status) && status != 0;
         c.printer.faults.replyStatus = status;
         return ok;
     }},
    {"--busy", "N",
     "answer each secured request N times busy (status\n"
     "0002D300) before the real answer, counted over the\n"
     "request's resends",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long n = 0;
         const bool ok = ParseNumber(v, 1000, &n);
         c.printer.faults.secure.busyEach = n;
         c.printer.faults.secure.busyEachStatus = kBusyWords[0];
         return ok;
     }},
    {"--setting", "ID=HEX",
     "start with this setting value (e.g. 0x02=00C8), written\n"
     "as a setting write would; repeatable",
     [](const std::string& v, PrinterOptions& c) {
         c.printer.settings.emplace_back();
         return ParseSetting(v, &c.printer.settings.back());
     }},
    {"--vendor-id", "TEXT",
     "vendor identification (at most 16 bytes; default\n"
     "\"KORVANE SIM VID\")",
     [](const std::string& v, PrinterOptions& c) {
         c.printer.secure.vendorId = v;
         return v.size() <= 16;
     }},
    {"--vendor-code", "N", "code of the identification's key (default 0x4B56)",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long n = 0;
         const bool ok = ParseNumber(v, 0xFFFF, &n);
         c.printer.secure.vendorCode = static_cast<std::int32_t>(n);
         return ok;
     }},
    {"--log-text", "TEXT", "the log data (default: lines about the journal)",
     [](const std::string& v, PrinterOptions& c) {
         c.printer.secure.logData = Bytes(v.begin(), v.end());
         return v.size() <= 256;
     }},
    {"--fixed-key", "HEX",
     "the 16-byte key of the security lock (default the\n"
     "build's KORVANE_FIXED_KEY_FILE); another key makes the\n"
     "lock fail as with a printer of another key",
     [](const std::string& v, PrinterOptions& c) {
         Bytes key;
         const bool ok = ParseHex(v, &key) && key.size() == c.printer.secure.fixedKey.size();
         if (ok) std::copy(key.begin(), key.end(), c.printer.secure.fixedKey.begin());
         return ok;
     }},
    {"--hostile", "MODE",
     "misbehave in every answer: garbage, truncated, oversized,\n"
     "split, foreign-sequence, flood, reset or\n"
     "empty-datagram",
     [](const std::string& v, PrinterOptions& c) { return ParseHostileMode(v, &c.printer.faults.hostile.mode); }},
    {"--hostile-seed", "N", "seed of the hostile printer's random choices (default 1)",
     [](const std::string& v, PrinterOptions& c) {
         unsigned long n = 0;
         const bool ok = ParseNumber(v, 0xFFFFFFFFul, &n);
         c.printer.faults.hostile.seed = static_cast<std::uint32_t>(n);
         return ok;
     }},
    {"--netns", "NAME",
     "run this printer in network namespace NAME\n"
     "(/var/run/netns/NAME)",
     [](const std::string& v, PrinterOptions& c) {
         c.netns = v;
         return true;
     }},
    {"--no-answers", nullptr,
     "answer no request (by default the printer answers\n"
     "settings, status, identification, print-job, queue\n"
     "and password messages, see simulator/controller.h,\n"
     "and its mechanism the device commands and transfers,\n"
     "see simulator/mechanism.h)",
     [](const std::string&, PrinterOptions& c) {
         c.printer.faults.answerRequests = false;
         return true;
     }},
    {"--discovery", nullptr,
     "also answer discovery requests sent by IPv4 broadcast\n"
     "and to " DISCOVERY_GROUP "; for test networks only",
     [](const std::string&, PrinterOptions& c) {
         c.printer.discovery = true;
         return true;
     }},
    {"--discovery-answer", "MODE",
     "once (default), twice, late:MS, silent, or\n"
     "malformed:HEX (these bytes instead of the answer)",
     [](const std::string& v, PrinterOptions& c) { return ParseDiscoveryAnswer(v, &c.printer.faults.discovery); }},
};

// Looks for an exact match, so abbreviations and the "--name=value" form are unknown options. The
// pointer stays valid because it points into the static table; nullptr means no such option.
const SimulatorOption* FindOption(const std::string& name) {
    for (const SimulatorOption& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// "  --name VALUE", then the help: its first line in column 22 (or on a line
// of its own below a longer name), each further line indented as far.
void AddUsageLines(std::string* text, const std::string& left, const std::string& help) {
    // Counted from 0, which makes it column 22 counted from 1.
    constexpr std::size_t kHelpColumn = 21;
    std::string line = "  " + left;
    // "  --late MS" has 11 characters and gets 10 spaces. "  --discovery-answer MODE" has 25, so
    // its help starts on the next line; a left part of exactly 21 moves it down too, since no
    // space would be left between them.
    line += line.size() < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                      : "\n" + std::string(kHelpColumn, ' ');
    for (const char c : help) {
        line += c;
        if (c == '\n') line += std::string(kHelpColumn, ' ');
    }
    *text += line + "\n";
}

}  // namespace

std::string Usage() {
    std::string text =
        "usage: korvane-sim [PRINTER OPTIONS...] [--printer PRINTER OPTIONS...]...\n"
        "\n"
        "Simulates card printers: each listens on TCP 50700, 50702, 50703 and UDP\n"
        "50701 of its addresses, sends the acceptance message on every connection,\n"
        "answers the device commands and transfers of the main channel as a card\n"
        "mechanism would, and prints one line per message received and sent.\n";
    char limit[160];
    std::snprintf(limit, sizeof limit,
                  "A message that announces more than %zu MiB (%zu bytes) is passed\n"
                  "over unread and answered with the error reply, status %08X.\n",
                  kLargestMessage >> 20, kLargestMessage, static_cast<unsigned>(kStatusInvalidField));
    text += limit;
    text +=
        "Once every printer listens it prints a line that starts with \"ready\".\n"
        "SIGINT or SIGTERM stops it. Each printer takes a descriptor per\n"
        "listening socket, one more, and one per connection: at start the\n"
        "process raises its soft limit of open files (RLIMIT_NOFILE) to the\n"
        "hard limit, and refuses to start printers that would not fit.\n"
        "\n";
    AddUsageLines(&text, "--printer",
                  "start the options of another printer; the options\n"
                  "before the first --printer are the first printer's");
    for (const SimulatorOption& option : kOptions) {
        AddUsageLines(&text, std::string(option.name) + (option.value ? std::string(" ") + option.value : ""),
                      option.help);
    }
    AddUsageLines(&text, "--capture FILE",
                  "write every message that the printers receive and send,\n"
                  "on every channel, to FILE as a pcap capture (for all\n"
                  "printers; see tools/wireshark/korvane.lua)");
    AddUsageLines(&text, "--quiet",
                  "print no line per message, only the listening lines,\n"
                  "the ready line and the summaries");
    AddUsageLines(&text, "--no-journal",
                  "keep no journal of what the printers receive (for long\n"
                  "runs; the log data is then empty unless --log-text)");
    AddUsageLines(&text, "--help", "show this text");
    return text;
}

bool ParseCommandLine(int argc, const char* const* argv, ProgramOptions* out, std::string* error) {
    out->printers.assign(1, PrinterOptions{});
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            out->help = true;
            return true;
        }
        if (name == "--capture") {
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            out->capture = argv[++i];
            continue;
        }
        if (name == "--quiet") {
            out->quiet = true;
            continue;
        }
        if (name == "--no-journal") {
            out->journal = false;
            continue;
        }
        if (name == "--printer") {
            out->printers.emplace_back();
            continue;
        }
        const SimulatorOption* option = FindOption(name);
        if (option == nullptr) {
            *error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (option->value != nullptr) {
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (!option->apply(value, out->printers.back())) {
            *error = "bad value for " + name + ": " + value;
            return false;
        }
    }
    std::vector<PrinterOptions> printers;
    for (std::size_t n = 0; n < out->printers.size(); ++n) {
        PrinterOptions& group = out->printers[n];
        const std::string which = "printer " + std::to_string(n + 1);
        if (group.addresses.empty()) {
            *error = which + " has no --address";
            return false;
        }
        if (group.count == 1) {
            printers.push_back(std::move(group));
            continue;
        }
        if (group.addresses.size() != 1) {
            *error = which + ": --printers takes one --address, the first of the range";
            return false;
        }
        if (group.serialGiven) {
            *error = which + ": --serial names one printer, and --printers gives each its own";
            return false;
        }
        std::vector<std::string> range;
        if (!ConsecutiveAddresses(group.addresses.front(), group.count, &range, error)) {
            *error = which + ": " + *error;
            return false;
        }
        for (std::string& address : range) {
            printers.push_back(group);
            printers.back().addresses = {std::move(address)};
            printers.back().count = 1;
        }
    }
    for (std::size_t n = 0; n < printers.size(); ++n)
        if (!printers[n].serialGiven) printers[n].printer.identity.serial = DefaultSerial(n);
    out->printers = std::move(printers);
    return true;
}

}  // namespace korvane::sim
