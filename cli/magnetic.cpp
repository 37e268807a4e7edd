// SPDX-License-Identifier: MIT
// The magnetic stripe: writing tracks and reading them back decoded.
#include "cli/connection.h"
#include "protocol/track_codes.h"

namespace korvane::cli {

namespace {

// "track 1: 7, 22, 23, 24; track 2: 36; track 3: 52, 54, 55".
std::string CodesByTrack() {
    std::string text;
    int track = 0;
    for (const TrackCodeRow& row : kTrackCodeRows) {
        // A new heading starts whenever the track changes, so the table must keep the rows of one
        // track together or the track would be named twice. Starting from 0 makes the first row
        // open a heading.
        if (row.track != track) {
            track = row.track;
            text += (text.empty() ? "track " : "; track ") + std::to_string(track) + ": ";
        } else {
            text += ", ";
        }
        text += std::to_string(row.code);
    }
    return text;
}

const TrackCodeRow& FindCode(int slot, const std::string& text) {
    // The range starts at 1 because both callers use code 0 for a track that was not asked for.
    const auto code = static_cast<std::int32_t>(ParseNumber(text, 1, 255, "--track" + std::to_string(slot) + " code"));
    // Track and code must both match: 36 is found for --track2 but refused for --track1, and the
    // error then lists the codes of every track. The result refers to the table's row, not to a
    // copy.
    for (const TrackCodeRow& c : kTrackCodeRows)
        if (c.track == slot && c.code == code) return c;
    throw UsageError("--track" + std::to_string(slot) + ": code " + text + " is not a code of track " +
                     std::to_string(slot) + " (" + CodesByTrack() + ")");
}

// Indexed by track number minus one, like the code and text arrays below. The names must match the
// options declared in MagneticCommands.
const char* kTrackOption[] = {"--track1", "--track2", "--track3"};

// Checks every track option before RunCommand is called, so a wrong option ends as a usage error
// with no command begun. What was already put in the report is then dropped, because main builds a
// new one for usage errors.
int Write(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(1, 1);
    std::int32_t codes[3] = {};
    std::string texts[3];
    Json& tracks = context.report().Set("tracks", Json::Array());
    for (int slot = 1; slot <= 3; ++slot) {
        const auto value = args.Value(kTrackOption[slot - 1]);
        if (!value) continue;
        // The first colon splits the value, so the text may hold more of them: "7:A:B" is code 7
        // with the text "A:B". An empty text is refused.
        const std::size_t colon = value->find(':');
        if (colon == std::string::npos || colon + 1 == value->size())
            throw UsageError(std::string(kTrackOption[slot - 1]) + ": expected CODE:TEXT, got \"" + *value + "\"");
        const TrackCodeRow& code = FindCode(slot, value->substr(0, colon));
        codes[slot - 1] = code.code;
        texts[slot - 1] = value->substr(colon + 1);
        Json track = Json::Object();
        track.Set("track", slot);
        track.Set("code", static_cast<std::int64_t>(code.code));
        track.Set("characters", texts[slot - 1].size());
        // Only a note is made here; the text is passed on at its full length. With a maximum of
        // 69, a text of 80 characters is noted as "cut to 69 characters".
        if (texts[slot - 1].size() > static_cast<std::size_t>(code.maxCharacters))
            track.Set("note", "cut to " + std::to_string(code.maxCharacters) + " characters");
        tracks.Push(std::move(track));
    }
    // Codes found in the table are at least 1, so three zeros mean that no track was given.
    if (!codes[0] && !codes[1] && !codes[2]) throw UsageError("give at least one of --track1, --track2, --track3");
    // The pointers lead into the strings in texts, which must stay unchanged until RunCommand
    // returns. A track that was not given passes code 0, length 0 and a pointer to an empty
    // string.
    auto characters = [&](int i) { return reinterpret_cast<const std::uint8_t*>(texts[i].data()); };
    auto length = [&](int i) { return static_cast<std::int32_t>(texts[i].size()); };
    if (args.Has("--extended"))
        return RunCommand(
            context, "Px_WriteMG",
            [&](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
                return Px_WriteMG(s, e, q, codes[0], length(0), characters(0), codes[1], length(1), characters(1),
                                  codes[2], length(2), characters(2), 0);
            },
            false);
    return RunCommand(context, "P_WriteMG", [&](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        return P_WriteMG(s, e, q, codes[0], length(0), characters(0), codes[1], length(1), characters(1), codes[2],
                         length(2), characters(2));
    });
}

// Here an option's value is the code alone, without a colon or text, and it goes through the same
// table check as for writing.
int Read(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(1, 1);
    std::int32_t codes[3] = {};
    for (int slot = 1; slot <= 3; ++slot)
        if (const auto value = args.Value(kTrackOption[slot - 1])) codes[slot - 1] = FindCode(slot, *value).code;
    if (!codes[0] && !codes[1] && !codes[2]) throw UsageError("give at least one of --track1, --track2, --track3");
    if (args.Has("--extended")) {
        std::uint8_t data[3][128];
        // Starting at -1 tells a count that the call never set from a real count of zero.
        std::int32_t counts[3] = {-1, -1, -1};
        const int status = RunCommand(
            context, "Px_ReadMG",
            [&](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
                return Px_ReadMG(s, e, q, codes[0], data[0], &counts[0], codes[1], data[1], &counts[1], codes[2],
                                 data[2], &counts[2], 0);
            },
            false);
        // The counts are reported whatever the status, but only after RunCommand has returned,
        // since the call fills them. The data buffers are not shown.
        Json& returned = context.report().Set("counts", Json::Array());
        for (std::int32_t count : counts) returned.Push(static_cast<std::int64_t>(count));
        return status;
    }
    return RunCommand(context, "P_ReadMG", [&](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        // The standard call takes only the codes and no buffers, unlike the extended one; a track
        // left at 0 was not asked for.
        return P_ReadMG(s, e, q, codes[0], codes[1], codes[2]);
    });
}

}  // namespace

// The two-word names make "mag" a group: main matches both words to find the command, and lists
// the pair when the second word is absent or unknown.
std::vector<CommandSpec> MagneticCommands() {
    return {
        {"mag write", "ADDRESS --trackN CODE:TEXT...", "encode one to three magnetic tracks (P_WriteMG)",
         "Codes: track 1: 7 (7-bit, 69 characters), 22 (6-bit 0x20-0x5F, 76), 23 (7-bit,\n"
         "69), 24 (6-bit, 79); track 2: 36 (4-bit 0x30-0x3F, 37); track 3: 52 (4-bit,\n"
         "104), 54 (6-bit, 79), 55 (7-bit, 69). A longer text is cut to the code's\n"
         "maximum.",
         WithSessionOptions({{"--track1", "CODE:TEXT", "track 1's code and characters"},
                             {"--track2", "CODE:TEXT", "track 2's code and characters"},
                             {"--track3", "CODE:TEXT", "track 3's code and characters"},
                             {"--extended", nullptr, "call the extended entry point Px_WriteMG (sends nothing)"}}),
         Write},
        {"mag read", "ADDRESS --trackN CODE...", "read tracks and show their decoded characters (P_ReadMG)", "",
         WithSessionOptions({{"--track1", "CODE", "read track 1 with this code"},
                             {"--track2", "CODE", "read track 2 with this code"},
                             {"--track3", "CODE", "read track 3 with this code"},
                             {"--extended", nullptr, "call the extended entry point Px_ReadMG (sends nothing)"}}),
         Read},
    };
}

}  // namespace korvane::cli
