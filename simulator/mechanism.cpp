// SPDX-License-Identifier: MIT
#include "simulator/mechanism.h"

namespace korvane::sim {

// Runs operations on state shared between threads, with mutex_ held for the whole operation, which
// therefore must not call back into this object. State() returns a copy, so readers need no lock
// afterwards.
Reply Mechanism::Execute(MechanismOperation operation, const Bytes& message) {
    std::lock_guard lock(mutex_);
    Reply answer = operation(state_, message);
    ++state_.commandsAnswered;
    return answer;
}

void Mechanism::KeepAlive() {
    std::lock_guard lock(mutex_);
    ++state_.keepAlives;
}

MechanismState Mechanism::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Mechanism::AnswerNext(const NextAnswer& answer) {
    std::lock_guard lock(mutex_);
    next_ = answer;
}

std::optional<NextAnswer> Mechanism::TakeNextAnswer() {
    std::lock_guard lock(mutex_);
    std::optional<NextAnswer> next = std::move(next_);
    // Moving from an optional leaves it engaged, so without this reset the next call would return
    // an answer again.
    next_.reset();
    return next;
}

Bytes GoAheadAnswer(std::uint16_t code) { return BuildReply({MSG_CONTROL_REPLY, code}); }

}  // namespace korvane::sim
