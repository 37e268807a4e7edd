// SPDX-License-Identifier: MIT
// Settings, properties and status: request lists built with the list
// utilities, flushed, and the printer's items shown; setting writes.
#include "cli/connection.h"
#include "cli/result_names.h"

namespace korvane::cli {

namespace {

// Reads settings, properties and status items, and writes setting values, over a printer session.
// RunRequest serves the three reading commands and Set the writing one. Both build the whole list
// from the command line first, then open a Connection, take a sequence number, flush the list
// under it and collect the replies that carry the same number. Bad items therefore end the command
// with a UsageError before any session is opened.
const OptionSpec kChannelOption = {"--channel", "NAME", "main (default) or datagram"};
// A null value name marks a plain flag, which the handlers query with args.Has alone.
const OptionSpec kOptionByte = {"--option", nullptr, "set the request's option byte (4)"};

std::int32_t ParseId(const std::string& text) {
    return static_cast<std::int32_t>(ParseNumber(text, 0, 255, "identifier"));
}

// Does not return: it throws, so the building loops go on only with items that the list utilities
// accepted. The kList family is needed for the right name of the code.
void RefuseItem(std::int32_t result, const std::string& item) {
    const ResultName name = NameResult(result, ResultFamily::kList);
    throw UsageError("item " + item + " refused: " + name.name + ": " + name.meaning);
}

// Items seen in the answers so far: a long answer comes in several replies
// under one sequence number.
bool MoreItemsDue(const std::vector<Reply>& answers, std::size_t asked) {
    std::size_t items = 0;
    for (const Reply& r : answers) {
        // A reply with another result, or of a kind outside the settings-to-status range, ends the
        // waiting at once, whatever was counted before it.
        if (r.result != RC_OK && r.result != 1) return false;
        if (r.kind < REPLY_KIND_SETTINGS || r.kind > REPLY_KIND_STATUS) return false;
        // An item is an identifier byte, a length byte and the value. The bytes 05 02 00 B4 07 01
        // 03 take the position from 0 to 4 to 7 and count two items. A length of zero, or fewer
        // than three bytes left, ends the walk through this reply.
        for (std::size_t at = 0; at + 3 <= r.data.size() && r.data[at + 1] != 0; at += 2u + r.data[at + 1]) ++items;
    }
    // True asks for further replies: with three identifiers asked and two items seen, one is still
    // due.
    return items < asked;
}

enum class Request { kSettings, kProperties, kStatus };

int RunRequest(Context& context, Request request) {
    const Arguments& args = context.args();
    // The check also makes sure that the loop below runs at least once, and with it
    // U_Set1stPrinterInfo, the call that begins the list.
    if (args.Positional().size() < 2) throw UsageError("give ADDRESS and at least one identifier");
    InfoRequestList list;
    for (std::size_t i = 1; i < args.Positional().size(); ++i) {
        const std::int32_t id = ParseId(args.Positional()[i]);
        // Word 0 is the address, so index 1 is the first identifier and begins the list; the later
        // ones are appended to it.
        const std::int32_t result = i == 1 ? U_Set1stPrinterInfo(id, &list) : U_SetNextPrinterInfo(id, &list);
        if (result != RC_OK) RefuseItem(result, args.Positional()[i]);
    }
    Connection connection(context, args.Positional()[0], ChosenChannel(args, SESSION_STREAM_MAIN));
    if (!connection.open()) return connection.exitStatus();
    const std::int32_t sequence = connection.NextSequence();
    const std::int32_t option = args.Has("--option") ? 1 : 0;
    std::int32_t error = 0, result = 0;
    const char* call = "";
    switch (request) {
        case Request::kSettings:
            call = "P_FlushSettingReq";
            // The argument is inverted: 0 asks for the factory settings, 1 for the ordinary ones.
            result = P_FlushSettingReq(connection.session(), &error, &sequence, &list, args.Has("--factory") ? 0 : 1,
                                       option);
            break;
        case Request::kProperties:
            call = "P_FlushPropertyReq";
            result = P_FlushPropertyReq(connection.session(), &error, &sequence, &list, option);
            break;
        case Request::kStatus:
            call = "P_FlushStatusReq";
            result = P_FlushStatusReq(connection.session(), &error, &sequence, &list, option);
            break;
    }
    int status = kExitOk;
    // When the send is not good, ReportSend has set the exit status and there are no replies to
    // wait for.
    if (!ReportSend(context, call, result, error, sequence, &status)) return status;
    // MoreItemsDue gets the number of identifiers without the address: "ADDRESS 5 7" asks for 2
    // items.
    return ReportCollected(context, CollectReplies(connection.session(), sequence, connection.WaitMs(), MoreItemsDue,
                                                   args.Positional().size() - 1));
}

int Settings(Context& context) { return RunRequest(context, Request::kSettings); }
int Properties(Context& context) { return RunRequest(context, Request::kProperties); }
int Status(Context& context) { return RunRequest(context, Request::kStatus); }

int Set(Context& context) {
    const Arguments& args = context.args();
    // The address is taken off only if there is one, since 0 - 1 would wrap round to a huge
    // unsigned count.
    const std::size_t items = args.Positional().size() - (args.Positional().empty() ? 0 : 1);
    if (args.Positional().empty()) throw UsageError("missing ADDRESS");
    // --empty matters only when no item is given; with items present they are sent as usual.
    if (items == 0 && !args.Has("--empty"))
        throw UsageError("give at least one ID=VALUE (or --empty to send an empty list)");
    SettingValueList list;
    // Needed apart from U_Set1stSettingValue, because with --empty the loop does not run and the
    // list is sent as this call leaves it.
    U_InitializeSettingValue(&list);
    for (std::size_t i = 1; i < args.Positional().size(); ++i) {
        const std::string& item = args.Positional()[i];
        // Split at the first equals sign, so a value may hold more of them: "5=text:a=b" gives
        // identifier 5 and the value "text:a=b".
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) throw UsageError("expected ID=VALUE, got \"" + item + "\"");
        const std::int32_t id = ParseId(item.substr(0, equals));
        const std::vector<std::uint8_t> value = ParseValue(item.substr(equals + 1),
                                                           "value of " + item.substr(0, equals));
        // The library wants a pointer even for an empty value.
        const std::uint8_t none = 0;
        const std::uint8_t* data = value.empty() ? &none : value.data();
        const auto length = static_cast<std::int32_t>(value.size());
        const std::int32_t result = i == 1 ? U_Set1stSettingValue(id, length, data, &list)
                                           : U_SetNextSettingValue(id, length, data, &list);
        if (result != RC_OK) RefuseItem(result, item);
    }
    Connection connection(context, args.Positional()[0], ChosenChannel(args, SESSION_STREAM_MAIN));
    if (!connection.open()) return connection.exitStatus();
    const std::int32_t sequence = connection.NextSequence();
    std::int32_t error = 0;
    int status = kExitOk;
    const std::int32_t result = P_FlushSettingValue(connection.session(), &error, &sequence, &list,
                                                    args.Has("--option4") ? 1 : 0, args.Has("--option1") ? 1 : 0);
    if (!ReportSend(context, "P_FlushSettingValue", result, error, sequence, &status)) return status;
    return CollectAndReport(context, connection, sequence);
}

// Shared by the three reading commands, which differ in the flush call and, for settings, in
// --factory.
const char* kIdHelp =
    "ID is an identifier 0-255 (decimal or 0x..). The answer holds one item per\n"
    "identifier: its value's bytes, and the number or text they read as.";

}  // namespace

std::vector<CommandSpec> SettingsCommands() {
    return {
        {"settings", "ADDRESS ID...", "read settings (P_FlushSettingReq)", kIdHelp,
         WithSessionOptions(
             {kChannelOption, kOptionByte, {"--factory", nullptr, "ask for the factory settings (request code 10)"}}),
         Settings},
        {"properties", "ADDRESS ID...", "read properties (P_FlushPropertyReq)", kIdHelp,
         WithSessionOptions({kChannelOption, kOptionByte}), Properties},
        {"status", "ADDRESS ID...", "read status items (P_FlushStatusReq)", kIdHelp,
         WithSessionOptions({kChannelOption, kOptionByte}), Status},
        {"set", "ADDRESS ID=VALUE...", "write setting values (P_FlushSettingValue)",
         "VALUE is 0xHEX (those bytes, e.g. 0x00B4), N (one byte), N:W (W = 1, 2 or\n"
         "4 bytes, big-endian, e.g. 180:2), text:STRING, or empty for no bytes; at\n"
         "most 253 bytes each and 504 bytes of items in all.",
         WithSessionOptions({kChannelOption,
                             {"--option4", nullptr, "set option byte 4"},
                             {"--option1", nullptr, "add option 1 to the option byte"},
                             {"--empty", nullptr, "send an empty list when no ID=VALUE is given"}}),
         Set},
    };
}

}  // namespace korvane::cli
