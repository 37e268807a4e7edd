// SPDX-License-Identifier: MIT
#include "simulator/mechanism.h"
#include "simulator/reply_header.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "simulator/device_commands.h"
#include "simulator/message_stream.h"

namespace korvane::sim {

namespace {

constexpr int kMainChannel = 0;
constexpr std::size_t kFullReplySize = 512;

Bytes Reply(std::uint8_t cls, std::uint16_t code, std::uint32_t status, std::uint32_t sequence, const Bytes& body,
            std::size_t size) {
    Bytes m(size, 0);
    WriteReplyHeader(m.data(), cls, code, size, status, sequence);
    std::copy(body.begin(), body.end(), m.begin() + kHeaderSize);
    return m;
}

}  // namespace

struct Mechanism::Core {
    mutable std::mutex mutex;
    mutable std::condition_variable answered;
    MechanismState state;
    std::optional<NextAnswer> next;
    MessageStreams streams;

    // One whole message from the main channel: false when it is not the
    // mechanism's; else its reply, if it gets one, and in `late` how a
    // reply that goes later is delivered.
    bool Take(const Bytes& message, std::optional<Bytes>* reply, std::optional<Delivery>* late) {
        std::lock_guard lock(mutex);
        if (message.size() < 8) return false;
        if (HeaderClass(message.data()) == MSG_CONTROL && HeaderCode(message.data()) == control::kKeepAlive) {
            ++state.keepAlives;
            return true;
        }
        if (message.size() < kHeaderSize || HeaderClass(message.data()) != MSG_COMMAND) return false;
        std::optional<detail::CommandAnswer> answer = detail::PerformCommand(state, message);
        if (!answer) return false;

        const NextAnswer how = next.value_or(NextAnswer{});
        next.reset();
        if (how.errorStatus) *answer = {command_reply::kError, *how.errorStatus, {}};
        if (how.status != 0) answer->status = how.status;
        const std::size_t natural = kHeaderSize + ((answer->body.size() + 3) & ~std::size_t{3});
        const std::size_t size = how.full ? std::max(natural, kFullReplySize) : natural;
        if (how.delivery.delay.count() > 0 || how.delivery.pieceSize > 0) *late = how.delivery;
        ++state.commandsAnswered;
        answered.notify_all();
        *reply = Reply(MSG_COMMAND_REPLY, answer->code, answer->status, HeaderSequence(message.data()), answer->body,
                       size);
        return true;
    }
};

Mechanism::Mechanism(Simulator& simulator) : simulator_(simulator), core_(std::make_shared<Core>()) {}

Responder Mechanism::AsResponder(Responder next) const {
    // The responder runs only while the simulator's I/O thread does, so the
    // simulator is there for the answers that go later.
    return [core = core_, sim = &simulator_, next = std::move(next)](const Traffic& received) {
        if (received.channel != kMainChannel) return next ? next(received) : std::vector<Bytes>{};
        std::vector<Bytes> now;
        for (Bytes& message : core->streams.Take(received)) {
            std::optional<Bytes> reply;
            std::optional<Delivery> late;
            if (core->Take(message, &reply, &late)) {
                if (!reply) continue;
                if (late) {
                    sim->SendToClient(kMainChannel, *reply, *late);
                } else {
                    now.push_back(std::move(*reply));
                }
            } else if (next) {
                Traffic one = received;
                one.bytes = std::move(message);
                for (Bytes& answer : next(one)) now.push_back(std::move(answer));
            }
        }
        return now;
    };
}

MechanismState Mechanism::State() const {
    std::lock_guard lock(core_->mutex);
    return core_->state;
}

bool Mechanism::WaitForAnswers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(core_->mutex);
    return core_->answered.wait_for(lock, timeout, [&] { return core_->state.commandsAnswered >= count; });
}

void Mechanism::AnswerNext(const NextAnswer& answer) {
    std::lock_guard lock(core_->mutex);
    core_->next = answer;
}

bool Mechanism::SendGoAhead(std::uint16_t code) {
    return simulator_.SendToClient(kMainChannel, Reply(MSG_CONTROL_REPLY, code, 0, 0, {}, kHeaderSize));
}

}  // namespace korvane::sim
