// SPDX-License-Identifier: MIT
// What the back ends' stream sends share: a message in pieces goes out
// whole, however little each system call takes, unless the peer stops
// taking it. A stream send can return early (a signal after some bytes went
// out, a partial write, a wait for room that ran out); the next call then
// starts at the first byte not yet taken, wherever among the pieces that
// lies. A send that takes nothing for the whole stall bound gives up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/wait_time.h"

namespace korvane::platform {

// What SendAllPieces returns when the stall bound passed with nothing
// taken; each back end turns it into kSocketError with its own error for
// "timed out".
inline constexpr int kSendStalled = -3;

// `sendOnce(offer, n, waitMs)` hands the n pieces at `offer` to one system
// call, waiting for room at most about `waitMs` ms, and returns the bytes it
// took, 0 when it took nothing (no room came, or a signal), or kSocketError
// with the call's error left for LastError. Empty pieces are never offered.
// `nowUs()` reads the monotonic microsecond clock. `count` is at most
// kMaxSendPieces; the pieces hold at most INT32_MAX bytes. Returns the bytes
// sent, all of them, kSocketError, or kSendStalled once `stallMs` passed
// since the last byte was taken (or since the start); `*taken` receives the
// bytes taken in every case.
template <typename SendOnce, typename Clock>
int SendAllPieces(const SendPiece* pieces, int count, std::uint32_t stallMs, int* taken, SendOnce&& sendOnce,
                  Clock&& nowUs) {
    SendPiece left[kMaxSendPieces];
    int n = 0;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].size == 0) continue;
        left[n++] = pieces[i];
        total += pieces[i].size;
    }
    std::size_t done = 0;
    *taken = 0;
    int first = 0;
    const std::uint64_t bound = std::uint64_t{stallMs} * 1000u;
    std::uint64_t lastProgress = nowUs();
    while (first < n) {
        const std::uint64_t stalled = nowUs() - lastProgress;
        // What is left of the bound, rounded up: the wait never ends before it.
        const auto waitMs = static_cast<std::uint32_t>(
            stalled < bound ? MsCovering(static_cast<std::int64_t>(bound - stalled)) : 0);
        const int took = sendOnce(left + first, n - first, waitMs);
        if (took < 0) return kSocketError;
        if (took == 0) {
            if (nowUs() - lastProgress >= bound) return kSendStalled;
            continue;
        }
        lastProgress = nowUs();
        done += static_cast<std::size_t>(took);
        *taken = static_cast<int>(done);
        auto rest = static_cast<std::size_t>(took);
        while (first < n && rest >= left[first].size) {
            rest -= left[first].size;
            ++first;
        }
        if (first < n) {
            left[first].data += rest;
            left[first].size -= rest;
        }
    }
    return static_cast<int>(total);
}

}  // namespace korvane::platform
