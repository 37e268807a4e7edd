// SPDX-License-Identifier: MIT
// What the back ends' gather sends share: a message in pieces goes out
// whole, however little each system call takes. A blocking stream send can
// return early (a signal after some bytes went out, a partial write); the
// next call then starts at the first byte not yet taken, wherever among the
// pieces that lies.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace korvane::platform {

// `sendOnce(offer, n)` hands the n pieces at `offer` to one system call and
// returns the bytes it took (at least 1 of a non-empty offer) or
// kSocketError with the call's error left for LastError; it goes on by
// itself after an interruption that took nothing. Empty pieces are never
// offered. `count` is at most kMaxSendPieces; the pieces hold at most
// INT32_MAX bytes. Returns the bytes sent, all of them, or kSocketError.
template <typename SendOnce>
int SendAllPieces(const SendPiece* pieces, int count, SendOnce&& sendOnce) {
    SendPiece left[kMaxSendPieces];
    int n = 0;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].size == 0) continue;
        left[n++] = pieces[i];
        total += pieces[i].size;
    }
    int first = 0;
    while (first < n) {
        const int took = sendOnce(left + first, n - first);
        // A send that takes nothing of a non-empty offer would never end.
        if (took <= 0) return kSocketError;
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
