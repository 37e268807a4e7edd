// SPDX-License-Identifier: MIT
// Cuts a byte stream into messages by their length words, for both ends of
// a stream connection: the library's receive, the simulator, the
// benchmarks' peers and the capture tools all cut with it. It does no I/O
// and holds no message bytes. Fed the bytes that have come, it tells how
// many of them belong to the message under way and what they do to it; the
// caller keeps what it needs of them.
//
// A stream keeps no message bounds, so the only way to find the next
// message is to count off the one before: 8 + 4 * length bytes, where the
// length word is bytes 4-7. A length word that announces more than the
// framer's guard marks the message oversized: its bytes are still counted
// off, so that the stream stays in step, but the caller is told to pass
// them over instead of keeping them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/byte_order.h"
#include "protocol/message_bounds.inc"
#include "protocol/message_layouts.h"

namespace korvane {

// The length word ends at this byte; until then a message's size is unknown.
inline constexpr std::size_t kSizeKnownAt = header_field::kLength.end();

// The size that a message announces in its first kSizeKnownAt bytes.
inline std::uint64_t AnnouncedSize(const std::uint8_t* head) {
    return kSizeKnownAt + 4 * std::uint64_t{GetBe32(head + header_field::kLength.offset)};
}

// What a run of fed bytes is to the message under way.
struct FramedRun {
    std::size_t size = 0;             // bytes from the front of what was fed
    std::uint64_t messageOffset = 0;  // where the run starts within its message
    // The message's announced size; 0 while its length word is incomplete.
    std::uint64_t messageSize = 0;
    bool sizeLearned = false;  // the run completes the length word
    bool oversized = false;    // the message announces more than the guard
    bool completes = false;    // the run ends the message
};

// One framer follows one stream. `Guard` is the largest message its owner
// takes whole: the library's receive buffer, or the simulator's bound on
// what it holds. A zero-filled framer is a fresh one, so that a record
// that is allocated zero-filled needs no set-up.
template <std::uint64_t Guard>
class MessageFramer {
public:
    static constexpr std::uint64_t kGuard = Guard;

    // The run at the front of `bytes` (count > 0): up to the end of the
    // length word while that is incomplete, else up to the end of the
    // message. A run that completes the message leaves the framer between
    // messages; feed what follows it in a further call.
    FramedRun Next(const std::uint8_t* bytes, std::size_t count) {
        FramedRun run;
        run.messageOffset = at_;
        if (at_ < kSizeKnownAt) {
            run.size = Smaller(kSizeKnownAt - at_, count);
            for (std::size_t i = 0; i < run.size; ++i) head_[at_ + i] = bytes[i];
            at_ += run.size;
            if (at_ < kSizeKnownAt) return run;
            size_ = AnnouncedSize(head_);
            run.sizeLearned = true;
        } else {
            run.size = Smaller(size_ - at_, count);
            at_ += run.size;
        }
        run.messageSize = size_;
        run.oversized = size_ > Guard;
        run.completes = at_ == size_;
        if (run.completes) at_ = size_ = 0;
        return run;
    }

    // The first bytes of the message under way (as many as have come, up
    // to kSizeKnownAt).
    const std::uint8_t* Head() const { return head_; }
    // Bytes of the message under way that have come; 0 between messages.
    std::uint64_t Taken() const { return at_; }

private:
    static std::size_t Smaller(std::uint64_t left, std::size_t count) {
        return left < count ? static_cast<std::size_t>(left) : count;
    }

    std::uint64_t at_ = 0;
    std::uint64_t size_ = 0;
    std::uint8_t head_[kSizeKnownAt] = {};
};

// Cuts the whole messages at the front of `bytes`, which hold a stream's
// bytes together (a journal, a capture, a test's or a benchmark's reads),
// and calls onMessage(message, size) for each; returns the bytes that they
// take. What follows them is the start of a message still incomplete.
template <class OnMessage>
std::size_t CutWholeMessages(const std::uint8_t* bytes, std::size_t count, OnMessage&& onMessage) {
    MessageFramer<~std::uint64_t{0}> framer{};
    std::size_t start = 0;
    for (std::size_t at = 0; at < count;) {
        const FramedRun run = framer.Next(bytes + at, count - at);
        at += run.size;
        if (run.completes) {
            onMessage(bytes + start, at - start);
            start = at;
        }
    }
    return start;
}

// The library's framer: a receive takes one message into a buffer of
// KORVANE_RECEIVE_CAPACITY bytes, and any larger message is passed over.
using ReceiveFramer = MessageFramer<KORVANE_RECEIVE_CAPACITY>;

}  // namespace korvane
