// SPDX-License-Identifier: MIT
// The secured exchanges: the security lock, the vendor identification and
// the printer's log. Each call opens and closes a session of its own.
#include "cli/connection.h"
#include "cli/result_names.h"

namespace korvane::cli {

namespace {

// Runs the three secured printer commands: lock functions, vendor identification and log. Each
// handler checks its words, parses the address, enters the target in the report, makes one
// blocking Px_ call between Progress and EndProgress, and adds the outcome through ExtendedResult.
// Data that came back is reported only on RC_OK. ExtendedExit then turns the same result into the
// exit status: 1, a device error or XRC_NOT_ACCEPTED counts as refused, a bad parameter as wrong
// usage, any other negative result as failed.
int ExtendedExit(std::int32_t result) {
    if (result >= 0) return result == 1 ? kExitRefused : kExitOk;
    if (XRC_IS_DEVICE_ERROR(result) || result == XRC_NOT_ACCEPTED) return kExitRefused;
    if (result == XRC_BAD_PARAMETER) return kExitUsage;
    return kExitFailed;
}

// Puts the name of the library call before the readable line that DescribeResult wrote, so that
// the report shows which call gave the result.
Json ExtendedResult(std::int32_t result, const char* call) {
    Json outcome = DescribeResult(result, ResultFamily::kExtended);
    return outcome.WithText(std::string(call) + ": " + outcome.alternative());
}

Json Target(const Address& address) {
    Json target = Json::Object();
    target.Set("address", address.text);
    target.Set("family", address.family == FAMILY_IPV4 ? "IPv4" : "IPv6");
    return target.WithText(address.text);
}

int Lock(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(2, 3);
    const Address address = ParseAddress(args.Positional()[0]);
    const auto function = static_cast<std::int32_t>(ParseNumber(args.Positional()[1], 0x20, 0x23, "FUNCTION"));
    std::vector<std::uint8_t> data;
    if (args.Positional().size() > 2) {
        const std::string& text = args.Positional()[2];
        // Only a lower-case "0x" prefix selects hex: "0x4142" is parsed as hex bytes, while "4142"
        // is sent as its four characters.
        data = text.compare(0, 2, "0x") == 0 ? ParseHexBytes(text, "DATA")
                                             : std::vector<std::uint8_t>(text.begin(), text.end());
    }
    // Checked after parsing, since the limit is on bytes and not on typed characters: sixteen hex
    // digits make eight bytes and still fit.
    if (data.size() > SECURITY_LOCK_DATA_MAX) throw UsageError("DATA: at most 8 bytes");
    if (function == 0x23 && !data.empty()) throw UsageError("function 0x23 carries no data");
    context.report().Set("printer", Target(address));
    // Hex32 pads to eight digits, and removing six characters from index 2 leaves the last two:
    // "0x00000021" becomes "0x21". This works because the function number fits in one byte.
    context.report().Set("function", Hex32(static_cast<std::uint32_t>(function)).replace(2, 6, ""));
    context.report().Set("data_bytes", data.size());
    context.Progress("running lock function");
    const std::int32_t result = Px_SecurityLock(address.family, address.bytes, function, data.data(),
                                                static_cast<std::int32_t>(data.size()));
    context.EndProgress();
    Json outcome = ExtendedResult(result, "Px_SecurityLock");
    // 1 has to be tested before the other non-negative results, which are reported as body
    // lengths. ExtendedExit sets 1 apart in the same way.
    if (result == 1) outcome.WithText("Px_SecurityLock: 1: the printer answered with a non-zero status word");
    else if (result >= 0)
        outcome.WithText("Px_SecurityLock: done; the answer's body has " + std::to_string(result) + " bytes");
    context.report().Set("result", outcome);
    return ExtendedExit(result);
}

int Vid(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(1, 1);
    const Address address = ParseAddress(args.Positional()[0]);
    const auto code = static_cast<std::int32_t>(args.Number("--code", 0, 0xFFFF, 0x4B56));
    context.report().Set("printer", Target(address));
    // Px_GetVID is told no capacity, so the array must not be made smaller than VENDOR_ID_SIZE.
    std::uint8_t id[VENDOR_ID_SIZE] = {};
    std::int32_t length = 0;
    context.Progress("reading the vendor identification");
    const std::int32_t result = Px_GetVID(address.family, address.bytes, code, id, &length);
    context.EndProgress();
    context.report().Set("result", ExtendedResult(result, "Px_GetVID"));
    if (result == RC_OK) {
        const auto n = static_cast<std::size_t>(length);
        std::string text;
        Json& vid = context.report().Set("vendor_id", Json::Object());
        // The text is an extra for printable bytes; length and hex are given in either case, so
        // the exact bytes can be had from the report.
        if (PrintableText(id, n, &text)) vid.Set("text", text);
        vid.Set("length", static_cast<std::int64_t>(length));
        vid.Set("hex", HexBytes(id, n));
    }
    return ExtendedExit(result);
}

int Log(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(1, 1);
    const Address address = ParseAddress(args.Positional()[0]);
    context.report().Set("printer", Target(address));
    std::uint8_t log[LOG_DATA_MAX] = {};
    std::int32_t length = 0;
    context.Progress("reading the log");
    const std::int32_t result = Px_GetLogData(address.family, address.bytes, log, &length);
    context.EndProgress();
    context.report().Set("result", ExtendedResult(result, "Px_GetLogData"));
    if (result == RC_OK) {
        const auto n = static_cast<std::size_t>(length);
        Json& data = context.report().Set("log", Json::Object());
        data.Set("length", static_cast<std::int64_t>(length));
        std::string text;
        // Unlike the vendor identification, a log is given once: as text when all of it can be
        // shown so, else as hex.
        if (PrintableText(log, n, &text)) data.Set("text", text);
        else data.Set("hex", HexBytes(log, n));
    }
    return ExtendedExit(result);
}

}  // namespace

std::vector<CommandSpec> SecureCommands() {
    return {
        {"lock",
         "ADDRESS FUNCTION [DATA]",
         "run security-lock function 0x20-0x23 (Px_SecurityLock)",
         "Functions 0x20-0x22 fetch a fresh session key and send DATA (up to 8 bytes:\n"
         "text, or 0xHEX) enciphered under it; 0x23 sends no data. Runs on TCP 50702.",
         {},
         Lock},
        {"vid",
         "ADDRESS",
         "read the vendor identification (Px_GetVID)",
         "Runs on the datagram channel and binds local UDP port 50701, so the printer\n"
         "must be on another host.",
         {{"--code", "N", "the code that the identification's key is made from (default 0x4B56)"}},
         Vid},
        {"log",
         "ADDRESS",
         "read the printer's log (Px_GetLogData)",
         "Runs on the datagram channel and binds local UDP port 50701, so the printer\n"
         "must be on another host.",
         {},
         Log},
    };
}

}  // namespace korvane::cli
