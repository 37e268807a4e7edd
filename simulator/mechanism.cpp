// SPDX-License-Identifier: MIT
#include "simulator/mechanism.h"
#include "simulator/reply_header.h"

#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "simulator/device_commands.h"

namespace korvane::sim {

namespace {

// Runs device commands against one shared state and wraps each result in a reply whose size is a
// whole number of words. A test can queue one override with AnswerNext, which the next answered
// command uses up.
constexpr std::size_t kFullReplySize = 512;

Bytes Reply(std::uint8_t cls, std::uint16_t code, std::uint32_t status, std::uint32_t sequence, const Bytes& body,
            std::size_t size) {
    Bytes m(size, 0);
    WriteReplyHeader(m.data(), cls, code, size, status, sequence);
    std::copy(body.begin(), body.end(), m.begin() + kHeaderSize);
    return m;
}

}  // namespace

std::optional<Answer> Mechanism::Perform(const Bytes& message) {
    std::lock_guard lock(mutex_);
    std::optional<detail::CommandAnswer> answer = detail::PerformCommand(state_, message);
    // Leaves before next_ is touched, so a queued override waits for a command that does get an
    // answer.
    if (!answer) return std::nullopt;

    const NextAnswer how = next_.value_or(NextAnswer{});
    next_.reset();
    // The command has already run on state_; only its answer turns into an error. A nonzero
    // how.status then replaces even this status.
    if (how.errorStatus) *answer = {command_reply::kError, *how.errorStatus, {}};
    if (how.status != 0) answer->status = how.status;
    // Rounds the body up to four bytes: 9 becomes (9 + 3) & ~3 = 12.
    const std::size_t natural = kHeaderSize + ((answer->body.size() + 3) & ~std::size_t{3});
    const std::size_t size = how.full ? std::max(natural, kFullReplySize) : natural;
    ++state_.commandsAnswered;
    answered_.notify_all();
    return Answer{
        Reply(MSG_COMMAND_REPLY, answer->code, answer->status, HeaderSequence(message.data()), answer->body, size),
        how.delivery};
}

void Mechanism::KeepAlive() {
    std::lock_guard lock(mutex_);
    ++state_.keepAlives;
}

MechanismState Mechanism::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool Mechanism::WaitForAnswers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The count runs from construction, not from this call.
    return answered_.wait_for(lock, timeout, [&] { return state_.commandsAnswered >= count; });
}

void Mechanism::AnswerNext(const NextAnswer& answer) {
    std::lock_guard lock(mutex_);
    next_ = answer;
}

Bytes GoAheadAnswer(std::uint16_t code) { return Reply(MSG_CONTROL_REPLY, code, 0, 0, {}, kHeaderSize); }

}  // namespace korvane::sim
