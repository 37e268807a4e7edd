// SPDX-License-Identifier: MIT
#include "simulator/answer_faults.h"

#include <algorithm>

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
#include "simulator/simulated_printer.h"

namespace korvane::sim {

namespace {

// Where the identification's checksum lies in its body: in the SecuredData
// block.
constexpr std::size_t kVendorChecksumAt = secured_answer_field::kVendorBlock.offset +
                                          secured_data_field::kChecksum.offset;
// The log answer's body: the declared length, then the log.
constexpr std::size_t kLogLengthAt = log_answer_field::kLength.offset;
constexpr std::size_t kLogAt = log_answer_field::kData.offset;

// The secured script's changes to the request's own answer.
void ChangeSecuredAnswer(const SecureFaults& script, SecureRequest request, Reply* real) {
    if (real->code == command_reply::kError) return;  // the printer refused: its answer stays
    if (request == SecureRequest::kVendorId && script.wrongChecksum && real->body.size() >= kVendorChecksumAt + 4)
        PutBe32(real->body.data() + kVendorChecksumAt, GetBe32(real->body.data() + kVendorChecksumAt) + 1);
    if (request == SecureRequest::kLogData) {
        if (script.logData) {
            real->body.resize(kLogAt);
            real->body.insert(real->body.end(), script.logData->begin(),
                              script.logData->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                            script.logData->size(), LOG_DATA_MAX)));
            PutBe32(real->body.data() + kLogLengthAt, static_cast<std::uint32_t>(real->body.size() - kLogAt));
        }
        if (script.declaredLogLength) PutBe32(real->body.data() + kLogLengthAt, *script.declaredLogLength);
    }
    real->status = script.answerStatus;
    if (script.bodySize) {
        real->body.resize(*script.bodySize, 0);
        real->size = kHeaderSize + *script.bodySize;
    }
}

// The mechanism's next-answer script.
void ChangeDeviceAnswer(const NextAnswer& next, Reply* real) {
    if (next.errorStatus) {
        const std::uint32_t sequence = real->sequence;
        *real = ErrorReply(*next.errorStatus);
        real->sequence = sequence;
    }
    if (next.status != 0) real->status = next.status;
    if (next.full) {
        const std::size_t natural = kHeaderSize +
                                    static_cast<std::size_t>(PaddedSize(static_cast<std::int64_t>(real->body.size())));
        real->size = std::max<std::size_t>(natural, kReceiveCapacity);
    }
    real->delivery = next.delivery;
}

}  // namespace

bool AnswerFaults::TakesBusy(const Traffic& message, std::size_t each) {
    const Bytes& m = message.bytes;
    const Peer peer{message.channel, message.connection, message.peerAddress, message.peerPort};
    const std::uint32_t sequence = HeaderSequence(m.data());
    auto found = busy_.find(peer);
    // A resend is the same request under the same or the next number.
    const bool resend = found != busy_.end() && found->second.code == HeaderCode(m.data()) &&
                        found->second.operation == m[16] &&
                        (sequence == found->second.sequence || sequence == found->second.sequence + 1);
    if (!resend) found = busy_.insert_or_assign(peer, BusyCount{HeaderCode(m.data()), m[16], sequence, 0}).first;
    BusyCount& count = found->second;
    count.sequence = sequence;
    if (count.given < each) {
        ++count.given;
        return true;
    }
    busy_.erase(found);
    return false;
}

std::vector<Answer> AnswerFaults::Run(Printer& printer, const DispatchRow& row, const Faults& faults,
                                      const Traffic& message) {
    // The keep-alive, 8 bytes, has no sequence number.
    const std::uint32_t sequence = message.bytes.size() >= static_cast<std::size_t>(kHeaderSize)
                                       ? HeaderSequence(message.bytes.data())
                                       : 0;
    const bool secured = row.faults == FaultFamily::kSecured;
    const bool device = row.faults == FaultFamily::kDeviceCommand;
    if (!secured && !faults.answerRequests) return {};

    // 1. Faults that stand in for the answer. A busy answer is no answer
    // of the request's; the script's error answer is, and takes the
    // Faults record's changes below.
    std::vector<Reply> replies;
    std::optional<SecureFaults> script;
    if (secured) script = printer.secure().TakeScript(row.request);
    bool runHandler = true;
    bool busy = false;
    if (script) {
        if (script->silent) return {};
        if (!script->foreignAnswers.empty()) {
            Reply stray{MSG_COMMAND_REPLY, SecuredAnswerCode(row.code)};
            stray.sequence = sequence - 1;
            replies.insert(replies.end(), static_cast<std::size_t>(script->foreignAnswers.front()), stray);
        }
        if (!script->busyStatuses.empty() || (script->busyEach > 0 && TakesBusy(message, script->busyEach))) {
            Reply answer = ErrorReply(script->busyStatuses.empty() ? script->busyEachStatus
                                                                   : script->busyStatuses.front());
            answer.sequence = sequence;
            replies.push_back(std::move(answer));
            busy = true;
            runHandler = false;
        } else if (script->errorStatus) {
            Reply error = ErrorReply(*script->errorStatus);
            error.sequence = sequence;
            error.body.assign(script->errorBodySize, 0);
            error.size = kHeaderSize + script->errorBodySize;
            replies.push_back(std::move(error));
            runHandler = false;
        }
    }

    // 2. The handler; its answers carry the request's sequence number.
    const std::size_t before = replies.size();
    if (runHandler) {
        for (Reply& r : row.handler(printer, message)) {
            r.sequence = sequence;
            replies.push_back(std::move(r));
        }
    }
    const bool own = !busy && (replies.size() > before || !runHandler);

    // 3. Faults that change the request's own answer, the last one.
    if (own && device) {
        if (std::optional<NextAnswer> next = printer.mechanism().TakeNextAnswer())
            ChangeDeviceAnswer(*next, &replies.back());
    }
    if (own && runHandler && script) ChangeSecuredAnswer(*script, row.request, &replies.back());
    if (own && (secured || device)) {
        Reply& last = replies.back();
        if (faults.errorStatus) {
            const Delivery delivery = last.delivery;
            last = ErrorReply(*faults.errorStatus);
            last.sequence = sequence;
            last.delivery = delivery;
        } else if (faults.replyStatus != 0) {
            last.status = faults.replyStatus;
        }
        if (device && faults.late.count() > 0) last.delivery.delay = faults.late;
        if (device && faults.goAhead != 0) {
            Reply goAhead{MSG_CONTROL_REPLY, faults.goAhead};
            goAhead.delivery = last.delivery;
            replies.push_back(std::move(goAhead));
        }
    }

    // 4. The bytes, then the faults that work on them.
    std::vector<Answer> answers;
    for (const Reply& r : replies) answers.push_back({BuildReply(r), r.delivery});
    if (row.faults == FaultFamily::kDiscovery && message.discovery && !answers.empty()) {
        const DiscoveryBehaviour how = printer.controller().Discovery();
        switch (how.mode) {
            case DiscoveryMode::kAnswer: break;
            case DiscoveryMode::kTwice: answers.push_back(answers.back()); break;
            case DiscoveryMode::kLate: answers.back().delivery.delay = how.delay; break;
            case DiscoveryMode::kMalformed: answers = {Answer{how.malformed}}; break;
            case DiscoveryMode::kSilent: answers.clear(); break;
        }
    }
    return Finish(faults, message, std::move(answers));
}

std::vector<Answer> AnswerFaults::PassedOver(const Faults& faults, const Traffic& message) {
    Reply error = ErrorReply(kStatusInvalidField);
    error.sequence = HeaderSequence(message.bytes.data());
    return Finish(faults, message, {Answer{BuildReply(error)}});
}

std::vector<Answer> AnswerFaults::Finish(const Faults& faults, const Traffic& message, std::vector<Answer> answers) {
    hostile_.Configure(faults.hostile);
    if (!hostile_.active() || answers.empty()) return answers;
    const bool stream = message.channel != kDatagramChannel;
    HostileAnswers hostile = hostile_.Corrupt(std::move(answers), stream);
    for (Answer& a : hostile.answers) {
        if (hostile.pieceSize > 0) {
            a.delivery.pieceSize = hostile.pieceSize;
            a.delivery.piecePause = std::chrono::milliseconds(1);
        }
        a.delivery.resetAfter = hostile.resetAfter;
    }
    return std::move(hostile.answers);
}

}  // namespace korvane::sim
