// SPDX-License-Identifier: MIT
// The card mechanism: readiness, position, rezero, load and move, and the
// IC station's contacts.
#include <cstdio>

#include "cli/connection.h"

namespace korvane::cli {

namespace {

// Turns the words and options of each card subcommand into one library call and reports the
// printer's answer. A handler first checks its words and reads its values, then hands RunCommand a
// small function that makes the call; RunCommand opens the main channel, sends under the next
// sequence number, collects the answer and returns the exit status. Position goes through the same
// steps itself, because it must look at the collected answer before it returns. CardCommands ties
// names, help, options and handlers together for the dispatcher.
const OptionSpec kBit4 = {"--bit4", nullptr, "set the command's bit 4 flag"};
// A null second field marks an option that takes no value; the bash completion relies on it to
// tell flags from options followed by a word.
const OptionSpec kBit7 = {"--bit7", nullptr, "set the command's bit 7 flag"};
const OptionSpec kOption = {"--option", nullptr, "set the command's option bit"};

// The library calls take their bits as integers, so presence becomes 1 and absence 0.
std::int32_t Flag(const Arguments& args, const char* name) { return args.Has(name) ? 1 : 0; }

int Ready(Context& context) {
    context.args().ExpectWords(1, 1);
    return RunCommand(context, "P_TestUnitReady", [](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        return P_TestUnitReady(s, e, q);
    });
}

// The printer answers P_ReadPosition with data (02 PP LL 00) for which the
// library has no reply kind: P_CheckReply refuses it with RC_BAD_REPLY once
// it has stored the status word and the sequence number. Say so in words.
int Position(Context& context) {
    context.args().ExpectWords(1, 1);
    Connection connection(context, context.args().Word(0, "ADDRESS"), SESSION_STREAM_MAIN);
    // Leaving here keeps the constructor's verdict, refused or failed, as the exit status.
    if (!connection.open()) return connection.exitStatus();
    int status = kExitOk;
    // P_ReadPosition already has the shape that SendAndCollect calls (session, error, sequence),
    // so it needs no lambda.
    const std::optional<Collected> answered = SendAndCollect(context, connection, "P_ReadPosition", P_ReadPosition,
                                                             &status);
    if (!answered) return status;
    const Collected& collected = *answered;
    // The list can be empty, as after a timeout, so it is tested before front(). ReportCollected
    // has by now turned RC_BAD_REPLY into kExitFailed; the note explains that status and does not
    // change it.
    if (!collected.answers.empty() && collected.answers.front().result == RC_BAD_REPLY) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "the printer answered command %d with status word 0x%08X; its position data has no "
                      "reply kind in the library, so P_CheckReply refuses it with RC_BAD_REPLY after storing "
                      "the status word and the sequence number (korvane card ready shows the position)",
                      static_cast<int>(collected.answers.front().sequence),
                      static_cast<unsigned>(collected.answers.front().status));
        context.report().Set("note", std::string(text));
    }
    return status;
}

int Rezero(Context& context) {
    context.args().ExpectWords(1, 1);
    // The mode is limited to 0-31 and is 0 when the option is absent. It is read before RunCommand
    // opens a connection.
    const auto mode = static_cast<std::int32_t>(context.args().Number("--mode", 0, 31, 0));
    return RunCommand(context, "P_RezeroUnit", [mode](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        return P_RezeroUnit(s, e, q, mode);
    });
}

// Both commands take the same arguments in the library and differ in the words they need: load
// accepts ADDRESS with or without a position, move requires both.
int LoadOrMove(Context& context, bool load) {
    const Arguments& args = context.args();
    args.ExpectWords(load ? 1 : 2, 2);
    // Word 0 is the address, so the position is word 1. "card load ADDRESS" has one word and gives
    // 0; "card move ADDRESS 5" gives 5.
    const auto position = static_cast<std::int32_t>(
        args.Positional().size() > 1 ? ParseNumber(args.Positional()[1], 0, 5, "POSITION") : 0);
    const std::int32_t bit4 = Flag(args, "--bit4"), bit7 = Flag(args, "--bit7"), option = Flag(args, "--option");
    return RunCommand(context, load ? "P_LoadCard" : "P_MoveCard",
                      [=](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
                          return load ? P_LoadCard(s, e, q, position, bit4, bit7, option)
                                      : P_MoveCard(s, e, q, position, bit4, bit7, option);
                      });
}

// CommandSpec::run is a plain function pointer that takes only the context, so the load flag is
// fixed in these two wrappers.
int Load(Context& context) { return LoadOrMove(context, true); }
int Move(Context& context) { return LoadOrMove(context, false); }

// Only lower-case "on" and "off" match as words; other text is parsed as a number limited to 0 and
// 1, with `what` naming the argument.
std::int32_t Switch(const std::string& text, const char* what) {
    if (text == "on") return 1;
    if (text == "off") return 0;
    return static_cast<std::int32_t>(ParseNumber(text, 0, 1, what));
}

int Ic(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(3, 3);
    const std::int32_t first = Switch(args.Positional()[1], "FIRST");
    const std::int32_t second = Switch(args.Positional()[2], "SECOND");
    return RunCommand(context, "P_ICControl", [=](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        return P_ICControl(s, e, q, first, second);
    });
}

}  // namespace

// A name's first space separates the group from the subcommand, and the completion script splits
// it there. Keep the order of the fields in step with CommandSpec.
std::vector<CommandSpec> CardCommands() {
    return {
        {"card ready", "ADDRESS", "ask whether the unit is ready: card loaded and its position (P_TestUnitReady)", "",
         WithSessionOptions({}), Ready},
        {"card position", "ADDRESS", "ask for the card's position (P_ReadPosition)",
         "The library has no reply kind for the position data (02 PP LL 00): it\n"
         "reports the answer as RC_BAD_REPLY, with the answer's sequence number\n"
         "and status word.",
         WithSessionOptions({}), Position},
        {"card rezero", "ADDRESS", "rezero the unit (P_RezeroUnit)", "",
         WithSessionOptions({{"--mode", "N", "rezero mode 0-31 (default 0)"}}), Rezero},
        {"card load", "ADDRESS [POSITION]", "load a card to POSITION 0-5 (default 0) (P_LoadCard)", "",
         WithSessionOptions({kBit4, kBit7, kOption}), Load},
        {"card move", "ADDRESS POSITION", "move the card to POSITION 0-5; 5 is the exit (P_MoveCard)", "",
         WithSessionOptions({kBit4, kBit7, kOption}), Move},
        {"card ic", "ADDRESS FIRST SECOND", "switch the IC station's two contacts, each on or off (P_ICControl)", "",
         WithSessionOptions({}), Ic},
    };
}

}  // namespace korvane::cli
