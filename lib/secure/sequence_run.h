// SPDX-License-Identifier: MIT
// The sequence numbers that one confirmed exchange has sent: a run from its
// first number that grows by one with each resend, modulo 2^32.
#pragma once

#include <cstdint>

namespace korvane {

class SequenceRun {
public:
    // A run whose current number is `current`, sent after `earlier` others
    // (the run's first number is current - earlier).
    explicit SequenceRun(std::uint32_t current, std::uint32_t earlier = 0) : current_(current), earlier_(earlier) {}

    // The number of the last send.
    std::uint32_t current() const { return current_; }

    // The number of a resend: the next one.
    std::uint32_t Advance() {
        // After 2^32 - 1 resends every other number has been sent, and stays
        // so as the run comes round again; a count that wrapped would forget
        // them.
        if (earlier_ != UINT32_MAX) ++earlier_;
        return ++current_;
    }

    // Whether `number` went out before the current one.
    bool SentEarlier(std::uint32_t number) const {
        const std::uint32_t back = current_ - number;
        return back != 0 && back <= earlier_;
    }

private:
    std::uint32_t current_;
    std::uint32_t earlier_;
};

}  // namespace korvane
