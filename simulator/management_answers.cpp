// SPDX-License-Identifier: MIT
// The printer's answers to the identification request (also the discovery
// request), the print-job announcement, the queue-status query and the
// password operations.
#include <algorithm>

#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
#include "protocol/password_types.h"
#include "simulator/controller.h"

namespace korvane::sim {

namespace {

// Each handler turns one whole message into a list of replies. Print jobs and passwords are first
// parsed into a local record, and mutex_ is taken only to append it to the shared list. The length
// of the job list then feeds both the status table and the queue answer.
constexpr std::size_t kQueueBodySize = 8;
constexpr std::uint8_t kQueueStatusId = 0x04;

Reply Bare(std::uint8_t cls, std::uint16_t code) { return {cls, code}; }

// A little-endian UTF-16 field, up to its first zero code unit.
std::u16string TextField(const Bytes& message, std::size_t at, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        // The low byte comes first, so bytes 41 00 give 0x0041. Bounds are not checked here: the
        // caller must ensure that the message holds 2 * units bytes from at.
        const char16_t unit = static_cast<char16_t>(message[at + 2 * i] | message[at + 2 * i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace

std::vector<Reply> Controller::AnswerIdentification(const Bytes&) {
    std::lock_guard lock(mutex_);
    return {{MSG_CONTROL_REPLY, control_reply::kPrinterInfo, 0, Bytes(info_.begin(), info_.end())}};
}

std::vector<Reply> Controller::AnswerPrintJob(const Bytes& message) {
    using namespace print_job_field;
    // A short announcement gets no reply and leaves no job; bytes beyond the layout are ignored.
    if (message.size() < KORVANE_PRINT_JOB_SIZE) return {};
    PrintJobRecord job;
    static_assert(kSecond.end() - kYear.offset == sizeof job.stamp, "the time's six bytes, in order");
    std::copy(message.begin() + kYear.offset, message.begin() + kSecond.end(), job.stamp);
    job.firstText = TextField(message, kFirstText.offset, JOB_TEXT1_UNITS);
    job.secondText = TextField(message, kSecondText.offset, JOB_TEXT2_UNITS);
    job.received = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Appended before the count is taken, so that the status includes this job.
    jobs_.push_back(std::move(job));
    // Jobs stay queued: the simulated printer never prints them away.
    tables_.status[kQueueStatusId] = {static_cast<std::uint8_t>(std::min<std::size_t>(jobs_.size(), 255))};
    return {Bare(MSG_CONTROL_REPLY, control_reply::kControlAnswer)};
}

std::vector<Reply> Controller::AnswerQueueStatus(const Bytes&) {
    std::lock_guard lock(mutex_);
    Bytes body(kQueueBodySize, 0);
    // This byte stops at 255 while bytes 4 to 7 carry the full count, high byte first: 300 jobs
    // give FF here and 00 00 01 2C there.
    body[0] = static_cast<std::uint8_t>(std::min<std::size_t>(jobs_.size(), 255));
    PutBe32(body.data() + 4, static_cast<std::uint32_t>(jobs_.size()));
    return {{MSG_CONTROL_REPLY, control_reply::kControlAnswer, 0, std::move(body)}};
}

std::vector<Reply> Controller::AnswerPassword(const Bytes& message) {
    using password_field::kLongValue;
    using password_field::kShortValue;
    // Unlike a print job, the size must match exactly; a mismatch is answered with an error and
    // not recorded.
    if (message.size() != KORVANE_PASSWORD_SIZE) return {ErrorReply(kStatusBadPassword)};
    const int type = message[password_field::kType.offset];
    const PasswordValue carries = PasswordValueOfType(type);
    if (carries == PasswordValue::kUnknown) return {ErrorReply(kStatusBadPassword)};
    PasswordRecord record;
    record.type = type;
    record.sequence = HeaderSequence(message.data());
    if (carries == PasswordValue::kShort)
        record.shortValue.assign(message.begin() + kShortValue.offset, message.begin() + kShortValue.end());
    if (carries == PasswordValue::kLong)
        record.longValue.assign(message.begin() + kLongValue.offset, message.begin() + kLongValue.end());
    std::lock_guard lock(mutex_);
    // The values are stored without being compared to anything, so every known type gets the same
    // answer.
    passwords_.push_back(std::move(record));
    return {Bare(MSG_COMMAND_REPLY, command::kPassword)};
}

}  // namespace korvane::sim
