// SPDX-License-Identifier: MIT
// The session itself: what the printer says about itself when a session
// opens or when asked, the keep-alive and the go-ahead poll.
#include <chrono>
#include <thread>

#include "cli/connection.h"
#include "cli/result_names.h"

namespace korvane::cli {

namespace {

// Offers four commands that each open a session to one printer and ask or tell it a single thing.
// They share a shape: exactly one address word is required, a Connection is built from it, and if
// that did not open, its own exit status is returned before the session is used. Info and Identify
// let the user choose the channel and meet in SendWhoAreYou. KeepAlive and GoAhead stay on the
// main stream channel and judge the library's return code themselves.
const OptionSpec kChannelOption = {"--channel", "NAME", "main, datagram, secure or aux (or 0-3)"};

int SendWhoAreYou(Context& context, Connection& connection) {
    int status = kExitOk;
    // A sequence number means that the request went out, and the answer is then collected under
    // that number. Without one there is nothing to wait for, and the status left by SendOne
    // becomes the exit status.
    const std::optional<std::int32_t> sequence = SendOne(context, connection, "P_WhoAreYou", P_WhoAreYou, &status);
    return sequence ? CollectAndReport(context, connection, *sequence) : status;
}

int Info(Context& context) {
    context.args().ExpectWords(1, 1);
    Connection connection(context, context.args().Word(0, "ADDRESS"),
                          ChosenChannel(context.args(), SESSION_STREAM_MAIN));
    if (!connection.open()) return connection.exitStatus();
    // A datagram session has no acceptance message: the printer is asked.
    if (connection.kind() == SESSION_DATAGRAM) return SendWhoAreYou(context, connection);
    // On a stream channel the information came with the opening of the session, so nothing more is
    // sent.
    context.report().Set("printer", DescribePrinterInfo(connection.info().bytes));
    return kExitOk;
}

int Identify(Context& context) {
    context.args().ExpectWords(1, 1);
    Connection connection(context, context.args().Word(0, "ADDRESS"),
                          ChosenChannel(context.args(), SESSION_STREAM_MAIN));
    if (!connection.open()) return connection.exitStatus();
    return SendWhoAreYou(context, connection);
}

int KeepAlive(Context& context) {
    context.args().ExpectWords(1, 1);
    Connection connection(context, context.args().Word(0, "ADDRESS"), SESSION_STREAM_MAIN);
    if (!connection.open()) return connection.exitStatus();
    std::int32_t error = 0;
    // No answer is awaited, so success says only that the library reported the send as done, not
    // that the printer reacted.
    const std::int32_t result = P_KeepAlive(connection.session(), &error);
    Json outcome = DescribeResult(result, ResultFamily::kSession);
    // The socket error is added for this one result code; with other codes the value in error is
    // not shown.
    if (result == RC_SOCKET_ERROR) outcome.Set("winsock", DescribeWinsock(error));
    context.report().Set("keep_alive", outcome);
    return result == RC_OK ? kExitOk : kExitFailed;
}

int GoAhead(Context& context) {
    context.args().ExpectWords(1, 1);
    Connection connection(context, context.args().Word(0, "ADDRESS"), SESSION_STREAM_MAIN);
    if (!connection.open()) return connection.exitStatus();
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the wait right when the system time is changed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(connection.WaitMs());
    std::int32_t error = 0, result = 0;
    std::uint8_t reserved[4] = {};
    context.Progress("waiting for the go-ahead");
    // The poll does not wait: look every 20 ms until the wait is over.
    while ((result = P_CheckGoAhead(connection.session(), &error, reserved)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The progress line is erased whether the poll ended by an answer, an error or the deadline.
    // The poll comes before the clock check, so the printer is asked at least once even with a
    // wait of zero, and once more after the last sleep.
    context.EndProgress();
    Json outcome = Json::Object();
    outcome.Set("code", static_cast<std::int64_t>(result));
    // The return value is not the answer's own code: 1 stands for code 4 and 2 for code 3.
    switch (result) {
        case 0: outcome.WithText("0: no go-ahead answer within the wait"); break;
        case 1: outcome.WithText("1: the go-ahead answer of code 4"); break;
        case 2: outcome.WithText("2: the go-ahead answer of code 3"); break;
        default: {
            // Other values are session results, and their description replaces the object begun
            // above, code field included.
            outcome = DescribeResult(result, ResultFamily::kSession);
            if (result == RC_SOCKET_ERROR) outcome.Set("winsock", DescribeWinsock(error));
        }
    }
    context.report().Set("go_ahead", outcome);
    // Only the two go-ahead answers succeed; running out of time counts as a failure.
    if (result == 1 || result == 2) return kExitOk;
    return kExitFailed;
}

}  // namespace

std::vector<CommandSpec> InfoCommands() {
    return {
        {"info", "ADDRESS", "open a session and show the printer's information",
         "On a stream channel the printer sends its information as it accepts the\n"
         "session; on the datagram channel it is asked for it (P_WhoAreYou).",
         WithSessionOptions({kChannelOption}), Info},
        {"identify", "ADDRESS", "ask the printer to identify itself (P_WhoAreYou)", "",
         WithSessionOptions({kChannelOption}), Identify},
        {"keepalive", "ADDRESS", "send the keep-alive on the main channel (no answer is due)", "",
         WithSessionOptions({}), KeepAlive},
        {"goahead", "ADDRESS", "wait up to --timeout for the printer's go-ahead answer", "", WithSessionOptions({}),
         GoAhead},
    };
}

}  // namespace korvane::cli
