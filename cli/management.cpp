// SPDX-License-Identifier: MIT
// Print-job announcements, the job queue and password operations.
#include <cstring>
#include <string>

#include "cli/connection.h"
#include "cli/secret_input.h"
#include "protocol/message_codes.inc"

namespace korvane::cli {

namespace {

// Runs the subcommands that announce a print job, ask for the queue's state and send a password
// operation. Each handler checks and converts its words first, so a bad argument raises UsageError
// before a Connection is made. It then opens the connection, returning the connection's own exit
// status if that failed, sends one library call and gathers the answer to it. Findings go into the
// context's report, while the exit status travels back as the return value. ManagementCommands
// ties the handlers to their names, help texts and options.
const OptionSpec kChannelOption = {"--channel", "NAME", "main (default) or datagram"};

// The password types and the size of the value that each carries (0 for
// none).
struct PasswordType {
    std::int32_t type;
    std::size_t valueSize;
};
// Must stay visible where KORVANE_PASSWORD_TYPES is expanded below: each row's `carries` entry
// becomes valueSize, and its `what` entry is dropped.
constexpr std::size_t kNothing = 0, kShort = PASSWORD_SHORT_SIZE, kLong = PASSWORD_LONG_SIZE;
#define KORVANE_PASSWORD_ROW(value, carries, what) {value, carries},
constexpr PasswordType kPasswordTypes[] = {KORVANE_PASSWORD_TYPES(KORVANE_PASSWORD_ROW)};
#undef KORVANE_PASSWORD_ROW

// Returns a reference into the static table, so it stays valid after the call. The list of known
// types is built while searching and is used just when nothing matches; rows 1, 2 and 3 would read
// "1, 2 or 3".
const PasswordType& FindPasswordType(std::int32_t type) {
    std::string known;
    for (const PasswordType& row : kPasswordTypes) {
        if (row.type == type) return row;
        known += (known.empty() ? "" : &row == std::end(kPasswordTypes) - 1 ? " or " : ", ") + std::to_string(row.type);
    }
    throw UsageError("TYPE: expected " + known);
}

// UTF-8 to UTF-16 code units, zero-terminated.
std::u16string Utf16(const std::string& text, const char* what) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. A byte from 0x80 to 0xBF cannot
        // start a character and gives -1, which has to be tested before the cast to size_t on the
        // next line.
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size())
            throw UsageError(std::string(what) + ": not UTF-8 text");
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3
        // continuation bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        char32_t point = extra == 0 ? c : static_cast<char32_t>(c & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) throw UsageError(std::string(what) + ": not UTF-8 text");
            point = (point << 6) | (next & 0x3F);
        }
        i += 1 + static_cast<std::size_t>(extra);
        if (point >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair: 0x1F600 leaves 0xF600, whose upper
            // bits give 0xD83D and whose low ten bits give 0xDE00.
            point -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (point >> 10));
            out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            out += static_cast<char16_t>(point);
        }
    }
    return out;
}

// The limit counts UTF-16 units, not bytes or characters, so a character stored as a surrogate
// pair uses up two. The report keeps the full text even when the note says that less is sent.
Json DescribeText(const std::string& text, const std::u16string& units, std::size_t limit) {
    Json t = Json::Object();
    t.Set("text", text);
    t.Set("code_units", units.size());
    if (units.size() > limit) t.Set("note", "the library sends the first " + std::to_string(limit) + " code units");
    return t;
}

int Job(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(2, 3);
    const std::string first = args.Positional()[1];
    // A missing TEXT2 becomes an empty string, so the library still gets a pointer to a
    // zero-terminated text and not null.
    const std::string second = args.Positional().size() > 2 ? args.Positional()[2] : "";
    const std::u16string firstUnits = Utf16(first, "TEXT1"), secondUnits = Utf16(second, "TEXT2");
    Json& job = context.report().Set("job", Json::Object());
    job.Set("first_text", DescribeText(first, firstUnits, JOB_TEXT1_UNITS));
    job.Set("second_text", DescribeText(second, secondUnits, JOB_TEXT2_UNITS));
    // The channel is fixed here, which is why the job entry in ManagementCommands does not offer
    // --channel.
    Connection connection(context, args.Positional()[0], SESSION_STREAM_MAIN);
    if (!connection.open()) return connection.exitStatus();
    // The announcement carries its own fixed sequence number.
    const auto sequence = static_cast<std::int32_t>(PRINT_JOB_SEQUENCE);
    std::int32_t error = 0;
    int status = kExitOk;
    if (!ReportSend(context, "P_SendPrintJob",
                    P_SendPrintJob(connection.session(), &error, firstUnits.c_str(), secondUnits.c_str()), error,
                    sequence, &status))
        return status;
    // P_SendPrintJob takes no sequence argument, unlike P_PasswordSet, so the answer has to be
    // matched by the constant.
    return CollectAndReport(context, connection, sequence);
}

int Queue(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(1, 1);
    Connection connection(context, args.Positional()[0], ChosenChannel(args, SESSION_STREAM_MAIN));
    if (!connection.open()) return connection.exitStatus();
    int status = kExitOk;
    // An empty optional means there is nothing to decode, and `status` then holds the exit status
    // to return. With an answer, the same variable still decides the result at the end.
    const std::optional<Collected> answered = SendAndCollect(context, connection, "P_QueryQueueStatus",
                                                             P_QueryQueueStatus, &status);
    if (!answered) return status;
    const Collected& collected = *answered;
    // The simulated printer's queue answer: jobs queued, state, jobs announced.
    if (collected.answers.size() == 1 && collected.answers[0].kind == REPLY_KIND_CONTROL_ANSWER &&
        collected.answers[0].data.size() == 8) {
        // Reached for a single control answer of exactly 8 bytes, so the fixed indexes are in
        // range. An answer of another shape leaves "queue" out of the report without changing the
        // status.
        const std::vector<std::uint8_t>& d = collected.answers[0].data;
        Json& queue = context.report().Set("queue", Json::Object());
        queue.Set("jobs_queued", static_cast<int>(d[0]));
        queue.Set("state", static_cast<int>(d[1]));
        // Big-endian in bytes 4 to 7: 00 00 01 02 gives 258. The unsigned casts keep a first byte
        // of 0x80 or more from shifting into the sign bit.
        queue.Set("jobs_announced",
                  static_cast<std::int64_t>((std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) |
                                            (std::uint32_t{d[6]} << 8) | d[7]));
    }
    return status;
}

int Password(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(2, 2);
    const auto type = static_cast<std::int32_t>(ParseNumber(args.Positional()[1], 0, 255, "TYPE"));
    // Rejects an unknown type before the user is asked for a value.
    const std::size_t size = FindPasswordType(type).valueSize;
    // Zero-padded to the operation's size; wiped on every path.
    struct Secret {
        std::uint8_t bytes[PASSWORD_LONG_SIZE] = {};
        ~Secret() { explicit_bzero(bytes, sizeof bytes); }
    } secret;
    // Types without a value skip the prompt. The value is read before connecting, so no session is
    // held open while somebody types.
    if (size != 0) {
        std::size_t count = 0;
        const std::string prompt = "password value (at most " + std::to_string(size) + " bytes): ";
        // The padding comes from the array starting out zeroed, so `count` is not needed
        // afterwards. Passing `size` as the capacity limits an 8-byte type to 8 bytes although the
        // buffer is larger.
        if (!ReadSecret(prompt.c_str(), secret.bytes, size, &count))
            throw UsageError("the password value must be one line of at most " + std::to_string(size) +
                             " bytes on standard input or at the prompt");
        context.report().Set("value", "read; sent zero-padded to " + std::to_string(size) + " bytes (not shown)");
    }
    Connection connection(context, args.Positional()[0], ChosenChannel(args, SESSION_STREAM_MAIN));
    if (!connection.open()) return connection.exitStatus();
    // At most one of the two pointers is set, and both stay null for a type without a value. They
    // point into `secret`, which is declared before the connection and therefore outlives it.
    const std::uint8_t* shortValue = size == PASSWORD_SHORT_SIZE ? secret.bytes : nullptr;
    const std::uint8_t* longValue = size == PASSWORD_LONG_SIZE ? secret.bytes : nullptr;
    int status = kExitOk;
    const std::optional<std::int32_t> sequence = SendOne(
        context, connection, "P_PasswordSet",
        [&](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
            return P_PasswordSet(s, e, q, type, shortValue, longValue);
        },
        &status);
    return sequence ? CollectAndReport(context, connection, *sequence) : status;
}

}  // namespace

// The limits in the help texts are written out by hand, while the handlers take theirs from the
// protocol constants and the password table; a change there has to be repeated here.
std::vector<CommandSpec> ManagementCommands() {
    return {
        {"job", "ADDRESS TEXT1 [TEXT2]", "announce a print job with two texts and the local time (P_SendPrintJob)",
         "The texts go as UTF-16, cut at 16 and 32 code units.", WithSessionOptions({}), Job},
        {"queue", "ADDRESS", "ask for the state of the job queue (P_QueryQueueStatus)", "",
         WithSessionOptions({kChannelOption}), Queue},
        {"password", "ADDRESS TYPE", "send a password operation (P_PasswordSet)",
         "TYPE 0 and 3 carry an 8-byte value, 7 a 16-byte value, 1 and 4 none. The\n"
         "value is read at a prompt without echo, or as one line of standard input\n"
         "when that is not a terminal; it is never taken from the command line.",
         WithSessionOptions({kChannelOption}), Password},
    };
}

}  // namespace korvane::cli
