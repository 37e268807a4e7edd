#include "simulator/command_line.h"

#include <charconv>
#include <cstdio>

#include "simulator/hostile_peer.h"

namespace korvane::sim {

namespace {

// Decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data() + (hex ? 2 : 0), end, *out, hex ? 16 : 10);
    return ec == std::errc() && at == end && *out <= max;
}

bool ParseHex(const std::string& text, Bytes* out) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        auto [at, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (ec != std::errc() || at != digits.data() + i + 2) return false;
        out->push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool ParseChannels(const std::string& text, std::array<bool, kChannelCount>* out) {
    out->fill(false);
    for (char c : text) {
        if (c == ',') continue;
        if (c < '0' || c >= '0' + kChannelCount) return false;
        (*out)[c - '0'] = true;
    }
    return true;
}

// once, twice, silent, late:MS, malformed:HEX
bool ParseDiscoveryAnswer(const std::string& text, DiscoveryBehaviour* out) {
    const std::size_t colon = text.find(':');
    const std::string mode = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
    unsigned long ms = 0;
    if (mode == "once" || mode == "twice" || mode == "silent") {
        out->mode = mode == "once" ? DiscoveryMode::kAnswer : mode == "twice" ? DiscoveryMode::kTwice : DiscoveryMode::kSilent;
        return colon == std::string::npos;
    }
    if (mode == "late" && ParseNumber(value, 60000, &ms)) {
        out->mode = DiscoveryMode::kLate;
        out->delay = std::chrono::milliseconds(ms);
        return true;
    }
    if (mode == "malformed" && ParseHex(value, &out->malformed) && !out->malformed.empty()) {
        out->mode = DiscoveryMode::kMalformed;
        return true;
    }
    return false;
}

// ID=HEX: a setting's identifier (decimal or 0x..) and its value's bytes.
bool ParseSetting(const std::string& text, std::pair<std::uint8_t, Bytes>* out) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    const std::string id = text.substr(0, equals);
    unsigned long number = 0;
    if (!ParseNumber(id, 255, &number)) return false;
    out->first = static_cast<std::uint8_t>(number);
    std::string value = text.substr(equals + 1);
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) value = value.substr(2);
    return ParseHex(value, &out->second) && out->second.size() <= 253;
}

// A status word in hex, with or without 0x.
bool ParseStatus(const std::string& text, std::uint32_t* out) {
    const std::string digits = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text.substr(2) : text;
    const char* end = digits.data() + digits.size();
    auto [at, ec] = std::from_chars(digits.data(), end, *out, 16);
    return !digits.empty() && ec == std::errc() && at == end;
}

std::string DefaultSerial(std::size_t printer) {
    // SIM0000001, SIM0000002, ...: zero-padded to seven digits.
    std::string digits = std::to_string(printer + 1);
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    return "SIM" + digits;
}

}  // namespace

std::string Usage() {
    return "usage: korvane-sim [PRINTER OPTIONS...] [--printer PRINTER OPTIONS...]...\n"
           "\n"
           "Simulates card printers: each listens on TCP 50700, 50702, 50703 and UDP\n"
           "50701 of its addresses, sends the acceptance message on every connection,\n"
           "answers the device commands and transfers of the main channel as a card\n"
           "mechanism would, and prints one line per message received and sent.\n"
           "Once every printer listens it prints a line that starts with \"ready\".\n"
           "SIGINT or SIGTERM stops it.\n"
           "\n"
           "  --printer          start the options of another printer; the options\n"
           "                     before the first --printer are the first printer's\n"
           "  --address ADDR     listen on ADDR (numeric IPv4 or IPv6, an IPv6 one may\n"
           "                     carry a scope: fe80::2%veth0); repeatable, at least one\n"
           "  --serial TEXT      serial number, the identity bytes (1-14 characters;\n"
           "                     default SIM0000001, SIM0000002, ... by printer)\n"
           "  --model TEXT       model name (at most 14 characters)\n"
           "  --firmware TEXT    firmware version (at most 16 characters)\n"
           "  --channels LIST    channels that listen, e.g. 0,2 (default 0,1,2,3;\n"
           "                     0 = TCP 50700, 1 = UDP 50701, 2 = TCP 50702, 3 = TCP 50703)\n"
           "  --refuse           answer connections with code 1 (refused)\n"
           "  --silent           accept connections and send nothing\n"
           "  --close            close every connection at once\n"
           "  --malformed HEX    send these bytes instead of the acceptance\n"
           "  --pieces N         send every stream message in chunks of N bytes\n"
           "  --pause MS         pause between chunks (default 5)\n"
           "  --late MS          the mechanism answers every command MS late\n"
           "  --error-status HEX answer every device command and secured request with\n"
           "                     the error reply of this status word (e.g. 23A00)\n"
           "  --reply-status HEX answer them with this non-zero status word instead\n"
           "  --busy N           answer each secured request N times busy (status\n"
           "                     0002D300) before the real answer\n"
           "  --setting ID=HEX   start with this setting value (e.g. 0x02=00C8), written\n"
           "                     as a setting write would; repeatable\n"
           "  --vendor-id TEXT   vendor identification (at most 16 bytes; default\n"
           "                     \"KORVANE SIM VID\")\n"
           "  --vendor-code N    code of the identification's key (default 0x4B56)\n"
           "  --log-text TEXT    the log data (default: lines about the journal)\n"
           "  --fixed-key HEX    the 16-byte key of the security lock (default the\n"
           "                     build's KORVANE_FIXED_KEY); another key makes the\n"
           "                     lock fail as with a printer of another key\n"
           "  --hostile MODE     misbehave in every answer: garbage, truncated, oversized,\n"
           "                     split, foreign-sequence, flood, reset or\n"
           "                     empty-datagram\n"
           "  --hostile-seed N   seed of the hostile printer's random choices (default 1)\n"
           "  --netns NAME       run this printer in network namespace NAME\n"
           "                     (/var/run/netns/NAME)\n"
           "  --no-answers       answer no request (by default the printer answers\n"
           "                     settings, status, identification, print-job, queue\n"
           "                     and password messages, see simulator/printer_model.h,\n"
           "                     and its mechanism the device commands and transfers,\n"
           "                     see simulator/mechanism.h)\n"
           "  --discovery        also answer discovery requests sent by IPv4 broadcast\n"
           "                     and to ff12::80:8800:1; for test networks only\n"
           "  --discovery-answer MODE\n"
           "                     once (default), twice, late:MS, silent, or\n"
           "                     malformed:HEX (these bytes instead of the answer)\n"
           "  --capture FILE     write every message that the printers receive and send,\n"
           "                     on every channel, to FILE as a pcap capture (for all\n"
           "                     printers; see tools/wireshark/korvane.lua)\n"
           "  --help             show this text\n";
}

bool ParseCommandLine(int argc, const char* const* argv, ProgramOptions* out, std::string* error) {
    out->printers.assign(1, SimulatorOptions{});
    out->printers.back().answers = true;
    out->discoveryAnswers.assign(1, DiscoveryBehaviour{});
    out->extras.assign(1, PrinterExtras{});
    std::vector<bool> serialGiven(1, false);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        SimulatorOptions& p = out->printers.back();
        if (option == "--help" || option == "-h") {
            out->help = true;
            return true;
        }
        if (option == "--capture") {
            if (i + 1 >= argc) {
                *error = option + " needs a value";
                return false;
            }
            out->capture = argv[++i];
            continue;
        }
        if (option == "--printer") {
            out->printers.emplace_back();
            out->printers.back().answers = true;
            out->discoveryAnswers.emplace_back();
            out->extras.emplace_back();
            serialGiven.push_back(false);
            continue;
        }
        if (option == "--no-answers") {
            p.answers = false;
            continue;
        }
        if (option == "--discovery") {
            p.discovery = true;
            continue;
        }
        if (option == "--refuse" || option == "--silent" || option == "--close") {
            p.faults.acceptance = option == "--refuse"   ? AcceptanceMode::kRefuse
                                  : option == "--silent" ? AcceptanceMode::kSilent
                                                         : AcceptanceMode::kClose;
            continue;
        }
        const bool takesValue = option == "--address" || option == "--serial" || option == "--model" ||
                                option == "--firmware" || option == "--channels" || option == "--malformed" ||
                                option == "--pieces" || option == "--pause" || option == "--netns" ||
                                option == "--discovery-answer" || option == "--late" ||
                                option == "--error-status" || option == "--reply-status" || option == "--busy" ||
                                option == "--setting" || option == "--vendor-id" || option == "--vendor-code" ||
                                option == "--log-text" || option == "--fixed-key" || option == "--hostile" ||
                                option == "--hostile-seed";
        if (!takesValue) {
            *error = "unknown option " + option;
            return false;
        }
        if (i + 1 >= argc) {
            *error = option + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        unsigned long number = 0;
        bool ok = true;
        PrinterExtras& x = out->extras.back();
        std::uint32_t status = 0;
        Bytes key;
        if (option == "--late") {
            ok = ParseNumber(value, 60000, &number);
            if (!x.everyAnswer) x.everyAnswer.emplace();
            x.everyAnswer->delivery.delay = std::chrono::milliseconds(number);
        } else if (option == "--error-status" || option == "--reply-status") {
            ok = ParseStatus(value, &status) && status != 0;
            if (!x.everyAnswer) x.everyAnswer.emplace();
            if (option == "--error-status") {
                x.everyAnswer->errorStatus = status;
                x.secureFaults.errorStatus = status;
            } else {
                x.everyAnswer->status = status;
                x.secureFaults.answerStatus = status;
            }
        } else if (option == "--busy") {
            ok = ParseNumber(value, 1000, &number);
            x.secureFaults.busyStatuses.assign(number, 0x0002D300u);
        } else if (option == "--setting") {
            x.settings.emplace_back();
            ok = ParseSetting(value, &x.settings.back());
        } else if (option == "--vendor-id") {
            ok = value.size() <= 16;
            x.secure.vendorId = value;
        } else if (option == "--vendor-code") {
            ok = ParseNumber(value, 0xFFFF, &number);
            x.secure.vendorCode = static_cast<std::int32_t>(number);
        } else if (option == "--log-text") {
            ok = value.size() <= 256;
            x.secure.logData = Bytes(value.begin(), value.end());
        } else if (option == "--fixed-key") {
            ok = ParseHex(value, &key) && key.size() == x.secure.fixedKey.size();
            if (ok) std::copy(key.begin(), key.end(), x.secure.fixedKey.begin());
        } else if (option == "--address") {
            p.addresses.push_back(value);
        } else if (option == "--serial") {
            p.identity.serial = value;
            serialGiven.back() = true;
        } else if (option == "--model") {
            p.identity.model = value;
        } else if (option == "--firmware") {
            p.identity.firmware = value;
        } else if (option == "--channels") {
            ok = ParseChannels(value, &p.channels);
        } else if (option == "--malformed") {
            p.faults.acceptance = AcceptanceMode::kMalformed;
            ok = ParseHex(value, &p.faults.malformedAcceptance);
        } else if (option == "--pieces") {
            ok = ParseNumber(value, 1u << 20, &number) && number > 0;
            p.faults.pieceSize = number;
        } else if (option == "--pause") {
            ok = ParseNumber(value, 60000, &number);
            p.faults.piecePause = std::chrono::milliseconds(number);
        } else if (option == "--hostile") {
            ok = ParseHostileMode(value, &p.faults.hostile.mode);
        } else if (option == "--hostile-seed") {
            ok = ParseNumber(value, 0xFFFFFFFFul, &number);
            p.faults.hostile.seed = static_cast<std::uint32_t>(number);
        } else if (option == "--discovery-answer") {
            ok = ParseDiscoveryAnswer(value, &out->discoveryAnswers.back());
        } else {
            p.netns = value;
        }
        if (!ok) {
            *error = "bad value for " + option + ": " + value;
            return false;
        }
    }
    for (std::size_t n = 0; n < out->printers.size(); ++n) {
        if (out->printers[n].addresses.empty()) {
            *error = "printer " + std::to_string(n + 1) + " has no --address";
            return false;
        }
        if (!serialGiven[n]) out->printers[n].identity.serial = DefaultSerial(n);
    }
    return true;
}

}  // namespace korvane::sim
