// SPDX-License-Identifier: MIT
// Printing: onto the film, the security print, and the transfer onto the
// card.
#include "cli/connection.h"

namespace korvane::cli {

namespace {

// Builds the three printing commands from the command line. Each handler checks its words, turns
// switches and numbers into the library's integer arguments, and passes RunCommand a lambda that
// adds them to the session, error and sequence pointers it is called with. Bad arguments raise
// UsageError before RunCommand is reached. PrintCommands lists the options that each handler
// reads.
const OptionSpec kBit5 = {"--bit5", nullptr, "set the command's bit 5 flag"};
const OptionSpec kOption = {"--option", nullptr, "set the command's option bit"};

// The library takes its flags as integers, so presence of the switch becomes 1 and absence 0.
std::int32_t Flag(const Arguments& args, const char* name) { return args.Has(name) ? 1 : 0; }

// 1-2-4 (the three colour planes together), 8, 64 and 32, as the selection bits.
std::int32_t PlaneBits(const std::string& word) {
    if (word == "1-2-4" || word == "124") return PRINT_PLANES_1_2_4;
    if (word == "8") return PRINT_PLANE_8;
    if (word == "64") return PRINT_PLANE_64;
    if (word == "32") return PRINT_PLANE_32;
    throw UsageError("PLANE: expected 1-2-4, 8, 64 or 32, got \"" + word + "\"");
}

int Film(Context& context) {
    const Arguments& args = context.args();
    // Checked by hand because the number of planes has no upper limit, which ExpectWords would
    // require.
    if (args.Positional().size() < 2) throw UsageError("give ADDRESS and at least one PLANE");
    std::int32_t selection = 0;
    // The planes are combined with OR, so their order does not matter and naming one twice changes
    // nothing.
    for (std::size_t i = 1; i < args.Positional().size(); ++i) selection |= PlaneBits(args.Positional()[i]);
    const auto mode = args.Number("--mode", 0, 2, 0);
    // The mode shares the selection word with the planes. Mode 0, given or by default, adds no
    // bit.
    selection |= mode == 1 ? PRINT_MODE_1 : mode == 2 ? PRINT_MODE_2 : 0;
    const std::int32_t bit5 = Flag(args, "--bit5"), option = Flag(args, "--option");
    // Captures by value, so the lambda does not depend on this function's local variables.
    return RunCommand(context, "P_PrintOnFilm", [=](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        return P_PrintOnFilm(s, e, q, selection, bit5, option);
    });
}

int Security(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(1, 1);
    const std::int32_t bit5 = Flag(args, "--bit5"), option = Flag(args, "--option");
    return RunCommand(context, "P_SecurityPrint", [=](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        // The plane is fixed, which is why this command takes neither a PLANE word nor --mode.
        return P_SecurityPrint(s, e, q, PRINT_PLANE_8, bit5, option);
    });
}

int Card(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(1, 2);
    const auto position = static_cast<std::int32_t>(
        args.Positional().size() > 1 ? ParseNumber(args.Positional()[1], 0, 5, "POSITION") : 0);
    // The range check above refuses 7 with the general number message; 1 to 4 pass it and are
    // refused here.
    if (position != 0 && position != 5) throw UsageError("POSITION: the transfer takes 0 or 5");
    const auto value = static_cast<std::int32_t>(args.Number("--value", 0, 255, 0));
    const std::int32_t bit4 = Flag(args, "--bit4"), bit5 = Flag(args, "--bit5"), option = Flag(args, "--option");
    return RunCommand(context, "P_PrintOnCard", [=](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        return P_PrintOnCard(s, e, q, position, bit4, value, bit5, option);
    });
}

}  // namespace

// Options have to be listed here as well as read in the handler: Arguments refuses an unlisted
// name, and Has would simply return false for it.
std::vector<CommandSpec> PrintCommands() {
    return {
        {"print film", "ADDRESS PLANE...", "print planes onto the film (P_PrintOnFilm)",
         "PLANE is 1-2-4 (the colour planes together), 8, 64 or 32; name one or more.",
         WithSessionOptions({{"--mode", "N", "print mode 1 or 2 (default none)"}, kBit5, kOption}), Film},
        {"print security", "ADDRESS", "print plane 8 alone as a security print (P_SecurityPrint)", "",
         WithSessionOptions({kBit5, kOption}), Security},
        {"print card", "ADDRESS [POSITION]",
         "transfer the printed film onto the card at 0 (default) or 5 (P_PrintOnCard)", "",
         WithSessionOptions({{"--bit4", nullptr, "set the command's bit 4 flag"},
                             {"--value", "N", "the transfer's value byte 0-255 (default 0)"},
                             kBit5,
                             kOption}),
         Card},
    };
}

}  // namespace korvane::cli
