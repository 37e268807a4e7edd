// SPDX-License-Identifier: MIT
#include "cli/connection.h"

#include <chrono>

#include "cli/result_names.h"

namespace korvane::cli {

namespace {

// Runs the exchange with the printer for one subcommand and writes each stage into the context's
// shared report. The Connection constructor opens the session and settles the exit status if that
// fails; the destructor closes it. After a send, CollectReplies reads until the answer with the
// right sequence number arrives or the wait ends, and ReportCollected turns the result into report
// entries and an exit status.
constexpr std::int32_t kDefaultWaitMs = 5000;
// Answers to other numbers passed over before the collector gives up: a
// printer that keeps sending them would otherwise hold it until the wait
// ends anyway.
constexpr std::size_t kMaxStrays = 64;

// The system's error number is described only for RC_SOCKET_ERROR; for other results `error` is
// ignored.
Json SocketFailure(std::int32_t result, std::int32_t error, ResultFamily family) {
    Json failure = DescribeResult(result, family);
    if (result == RC_SOCKET_ERROR) {
        failure.Set("winsock", DescribeWinsock(error));
        failure.WithText(failure.alternative() + "; " + DescribeWinsock(error).alternative());
    }
    return failure;
}

}  // namespace

std::vector<OptionSpec> WithSessionOptions(std::vector<OptionSpec> extra) {
    std::vector<OptionSpec> options = SessionOptions();
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

std::int32_t ChosenChannel(const Arguments& args, std::int32_t fallback) {
    const auto channel = args.Value("--channel");
    return channel ? ParseChannel(*channel) : fallback;
}

// The sequence range spans signed and unsigned 32-bit spellings, which share one stored value:
// 4294967295 becomes -1. The timeout goes up to 3600000 ms, one hour.
Connection::Connection(Context& context, const std::string& address, std::int32_t kind)
    : context_(context),
      kind_(kind),
      nextSequence_(static_cast<std::int32_t>(context.args().Number("--sequence", INT32_MIN, UINT32_MAX, 1))),
      waitMs_(static_cast<std::int32_t>(context.args().Number("--timeout", 0, 3600000, kDefaultWaitMs))) {
    const Address target = ParseAddress(address);
    std::int32_t error = 0;
    context.Progress("connecting to " + target.text + " on " + ChannelName(kind));
    const std::int32_t result = P_Connect(&session_, kind, &error, target.family, target.bytes, &info_, 0);
    context.EndProgress();
    Json& report = context.report().Set("connection", Json::Object());
    report.Set("address", target.text);
    report.Set("channel", ChannelName(kind));
    Json outcome = SocketFailure(result, error, ResultFamily::kSession);
    // A result of 1 means that the printer was reached but said no, so it gets its own wording
    // here and its own exit status below.
    if (result == 1) outcome.WithText("refused: the printer answered and refused the session");
    report.Set("result", outcome);
    report.WithText(target.text + ", " + ChannelName(kind) + ": " + outcome.alternative());
    if (result == RC_OK) return;
    // Clearing the pointer makes open() false and keeps the destructor from closing a session that
    // was never established.
    session_ = nullptr;
    if (result == 1) {
        exitStatus_ = kExitRefused;
        // A refusal still comes with the printer's information record, which is reported.
        context.report().Set("printer", DescribePrinterInfo(info_.bytes));
    } else {
        exitStatus_ = kExitFailed;
    }
}

// A failed close is added to the report but cannot change the exit status. The context is written
// to here, so it must outlive the connection.
Connection::~Connection() {
    if (!session_) return;
    std::int32_t error = 0;
    const std::int32_t result = P_Close(session_, &error);
    if (result != RC_OK) context_.report().Set("close", SocketFailure(result, error, ResultFamily::kSession));
}

std::int32_t Connection::NextSequence() { return nextSequence_++; }

// An answer that P_CheckReply refuses still counts as the answer if its sequence number was stored
// and matches. Without `more`, the first match ends the collection.
Collected CollectReplies(PrinterSession* session, std::int32_t sequence, std::int32_t waitMs,
                         bool (*more)(const std::vector<Reply>& answers, std::size_t asked), std::size_t asked) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers all the replies, so strays do not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    Collected collected;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        Reply reply;
        // The library writes into this buffer, so it gets its full capacity first and is cut to
        // the reported length afterwards.
        reply.data.resize(REPLY_DATA_CAPACITY);
        // A number that cannot be the answer's, so that a reply whose number
        // the library did not store is not taken for ours.
        reply.sequence = ~sequence;
        std::int32_t length = 0;
        // The call stores either the printer's status word or a socket error number in `status`,
        // which is why the failure branch copies it to `error`. The time left is held at 0 or more
        // once the deadline has passed.
        reply.result = P_CheckReply(session, &reply.status, &reply.sequence, &reply.kind, reply.data.data(), &length,
                                    static_cast<std::int32_t>(left > 0 ? left : 0));
        if (reply.result == RC_TIMEOUT || reply.result == RC_PEER_CLOSED || reply.result == RC_SOCKET_ERROR) {
            // If an earlier answer came but a further one did not, `failure` stays RC_OK and the
            // caller gets what arrived.
            if (collected.answers.empty()) {
                collected.failure = reply.result;
                collected.error = reply.status;
            }
            return collected;
        }
        // A length outside 0 to REPLY_DATA_CAPACITY leaves the data empty.
        reply.data.resize(length > 0 && length <= REPLY_DATA_CAPACITY ? static_cast<std::size_t>(length) : 0);
        if (reply.sequence == sequence) {
            collected.answers.push_back(std::move(reply));
            if (!more || !more(collected.answers, asked)) return collected;
        } else {
            collected.strays.push_back(std::move(reply));
            if (collected.strays.size() >= kMaxStrays) {
                // Giving up on strays is reported as a timeout, even if part of the wait was left.
                if (collected.answers.empty()) collected.failure = RC_TIMEOUT;
                return collected;
            }
        }
    }
}

bool ReportSend(Context& context, const char* call, std::int32_t result, std::int32_t error, std::int32_t sequence,
                int* exitStatus) {
    Json& sent = context.report().Set("sent", Json::Object());
    sent.Set("call", call);
    // Going through an unsigned type shows the number as 32 bits without a sign: -1 is reported as
    // 4294967295.
    sent.Set("sequence", static_cast<std::int64_t>(static_cast<std::uint32_t>(sequence)));
    const Json outcome = SocketFailure(result, error, ResultFamily::kSession);
    sent.Set("result", outcome);
    sent.WithText(std::string(call) + ", sequence " + std::to_string(static_cast<std::uint32_t>(sequence)) + ": " +
                  outcome.alternative());
    if (result == RC_OK) return true;
    // The library refuses arguments before it sends anything: that is the
    // command line's fault, not the printer's.
    *exitStatus = result == RC_BAD_PARAMETER ? kExitUsage : kExitFailed;
    return false;
}

int ReportCollected(Context& context, const Collected& collected) {
    // Strays are reported first, so they appear even when no answer came.
    if (!collected.strays.empty()) {
        Json& strays = context.report().Set("stray_answers", Json::Array());
        for (const Reply& r : collected.strays) strays.Push(DescribeReply(r));
    }
    if (collected.answers.empty()) {
        context.report().Set("answer", SocketFailure(collected.failure, collected.error, ResultFamily::kSession));
        return kExitFailed;
    }
    int status = kExitOk;
    // One answer is stored as an object under "answer", several as an array under "answers";
    // readers of the report must handle both.
    if (collected.answers.size() == 1) {
        context.report().Set("answer", DescribeReply(collected.answers.front()));
    } else {
        Json& answers = context.report().Set("answers", Json::Array());
        for (const Reply& r : collected.answers) answers.Push(DescribeReply(r));
    }
    for (const Reply& r : collected.answers) {
        // A bad reply outranks a refusal in either order: refused then bad ends as failed, and bad
        // then refused stays failed, because a refusal only replaces kExitOk.
        if (r.result == RC_BAD_REPLY) status = kExitFailed;
        else if (status == kExitOk && r.result != RC_OK) status = kExitRefused;
    }
    // A message that was not the answer (another number, or one that the
    // library refused) means the connection did not carry what the command
    // expected: a late answer to a command before, or a message it refused.
    if (status == kExitOk && !collected.strays.empty()) status = kExitStray;
    return status;
}

// The wait starts here, after the send, so time spent connecting and sending does not count
// against it.
int CollectAndReport(Context& context, Connection& connection, std::int32_t sequence) {
    return ReportCollected(context, CollectReplies(connection.session(), sequence, connection.WaitMs()));
}

}  // namespace korvane::cli
