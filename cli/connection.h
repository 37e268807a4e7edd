// SPDX-License-Identifier: MIT
// A session with a printer for the length of one subcommand, and the
// printer's answers collected and matched by sequence number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "korvane.h"

namespace korvane::cli {

// Opens the session that the subcommand's ADDRESS and --channel name,
// reporting the outcome under "connection"; closes it when destroyed.
class Connection {
public:
    Connection(Context& context, const std::string& address, std::int32_t kind);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the printer refused or could not be reached; exitStatus()
    // then tells which.
    bool open() const { return session_ != nullptr; }
    int exitStatus() const { return exitStatus_; }
    PrinterSession* session() const { return session_; }
    const PrinterInfo& info() const { return info_; }
    std::int32_t kind() const { return kind_; }

    // The first sequence number (--sequence) and the next ones.
    std::int32_t NextSequence();
    std::int32_t WaitMs() const { return waitMs_; }

private:
    Context& context_;
    PrinterSession* session_ = nullptr;
    PrinterInfo info_{};
    std::int32_t kind_;
    std::int32_t nextSequence_;
    std::int32_t waitMs_;
    int exitStatus_ = kExitOk;
};

// The channel that --channel names, or `fallback`.
std::int32_t ChosenChannel(const Arguments& args, std::int32_t fallback);

struct Reply {
    std::int32_t result = 0;
    std::int32_t status = 0;
    std::int32_t sequence = 0;
    std::int32_t kind = 0;
    std::vector<std::uint8_t> data;
};

struct Collected {
    // The answers that carried the sequence number, in arrival order.
    std::vector<Reply> answers;
    // Answers to other numbers, which were passed over.
    std::vector<Reply> strays;
    // RC_OK once an answer came; else RC_TIMEOUT, RC_PEER_CLOSED or
    // RC_SOCKET_ERROR, with the Winsock number in `error`.
    std::int32_t failure = RC_OK;
    std::int32_t error = 0;
};

// Collects the answer to `sequence` within `waitMs`, passing over answers
// to other numbers. `more`, when given, tells after each answer whether
// further answers to the same number are still due.
Collected CollectReplies(PrinterSession* session, std::int32_t sequence, std::int32_t waitMs,
                         bool (*more)(const std::vector<Reply>& answers, std::size_t asked) = nullptr,
                         std::size_t asked = 0);

// Reports a command's send under "sent" and returns false when it was
// refused or failed, with *exitStatus set.
bool ReportSend(Context& context, const char* call, std::int32_t result, std::int32_t error, std::int32_t sequence,
                int* exitStatus);

// Reports what was collected under "answer" (and "stray_answers") and
// returns the exit status that it means.
int ReportCollected(Context& context, const Collected& collected);

// Send, collect and report in one: the common shape of a command.
int CollectAndReport(Context& context, Connection& connection, std::int32_t sequence);

// Sends one command with `send` under the connection's next sequence
// number and reports it as `call`: the number when it went out; nullopt,
// with *status set, when the library refused it or the send failed.
template <typename Send>
std::optional<std::int32_t> SendOne(Context& context, Connection& connection, const char* call, Send send,
                                    int* status) {
    const std::int32_t sequence = connection.NextSequence();
    std::int32_t error = 0;
    if (!ReportSend(context, call, send(connection.session(), &error, &sequence), error, sequence, status))
        return std::nullopt;
    return sequence;
}

// SendOne, then the answers collected and reported, with *status the exit
// status that they mean; nullopt when nothing went out.
template <typename Send>
std::optional<Collected> SendAndCollect(Context& context, Connection& connection, const char* call, Send send,
                                        int* status) {
    const std::optional<std::int32_t> sequence = SendOne(context, connection, call, send, status);
    if (!sequence) return std::nullopt;
    Collected collected = CollectReplies(connection.session(), *sequence, connection.WaitMs());
    *status = ReportCollected(context, collected);
    return collected;
}

// Opens the main channel of ADDRESS (the first word), sends one command
// with `send` under the next sequence number, reports it as `call`, and
// collects and reports the answer. The extended entry points that send
// nothing are called with `answerDue` false: no answer is waited for.
template <typename Send>
int RunCommand(Context& context, const char* call, Send send, bool answerDue = true) {
    Connection connection(context, context.args().Word(0, "ADDRESS"), SESSION_STREAM_MAIN);
    if (!connection.open()) return connection.exitStatus();
    int status = kExitOk;
    const std::optional<std::int32_t> sequence = SendOne(context, connection, call, send, &status);
    if (!sequence) return status;
    if (answerDue) return CollectAndReport(context, connection, *sequence);
    context.report().Set("note", std::string(call) + " has no behaviour: nothing was sent, no answer is due");
    return status;
}

// The body of one reply, decoded by its kind.
Json DescribeReply(const Reply& reply);
// The simulated printer's information record, decoded, with its raw bytes.
Json DescribePrinterInfo(const std::uint8_t* bytes);
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);
// The bytes as text when they are printable ASCII (trailing NULs dropped).
bool PrintableText(const std::uint8_t* bytes, std::size_t count, std::string* text);

}  // namespace korvane::cli
