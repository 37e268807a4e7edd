// SPDX-License-Identifier: MIT
#include "tests/support/loop_connect.h"

#include <poll.h>

#include <ctime>

namespace korvane::testing {

// Takes many connects forward on one thread: each is started and stepped once, then stepped again
// when ppoll reports its socket ready, until none is in progress or the deadline passes. Slot i of
// printers, wants and fds belongs to the same connect throughout. Sessions are left as they are on
// return, whatever their result, so CloseAll has to follow.
std::chrono::steady_clock::time_point ConnectInOneLoop(std::vector<LoopConnect>& printers,
                                                       std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::int32_t> wants(printers.size(), 0);
    for (std::size_t i = 0; i < printers.size(); ++i) {
        LoopConnect& p = printers[i];
        p.result = PL_ConnectStart(&p.session, SESSION_STREAM_MAIN, &p.error, FAMILY_IPV4, p.address.data(), 0);
        // The first step says what to wait for.
        if (p.result == RC_OK) p.result = PL_ConnectPoll(p.session, &p.error, &p.info, &wants[i]);
    }
    std::vector<pollfd> fds(printers.size());
    for (;;) {
        std::size_t connecting = 0;
        for (std::size_t i = 0; i < printers.size(); ++i) {
            KorvaneSocket socket = 0;
            const bool waits = printers[i].result == PL_IN_PROGRESS;
            if (waits) PL_Socket(printers[i].session, &socket);
            // ppoll skips a negative descriptor and sets its revents to 0, so an ended connect
            // keeps its slot and the indexes still match.
            fds[i] = {waits ? static_cast<int>(socket) : -1,
                      static_cast<short>(wants[i] == PL_WAIT_WRITABLE ? POLLOUT : POLLIN), 0};
            connecting += waits;
        }
        const Clock::time_point now = Clock::now();
        if (connecting == 0 || now >= deadline) return now;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        // The time left is above zero here, since the check before it returned otherwise; 2.5 s
        // left gives 2 s and 500000000 ns.
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        if (::ppoll(fds.data(), fds.size(), &wait, nullptr) < 0) return Clock::now();
        for (std::size_t i = 0; i < printers.size(); ++i) {
            LoopConnect& p = printers[i];
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::int32_t next = 0;
            p.result = PL_ConnectPoll(p.session, &p.error, &p.info, &next);
            if (p.result == PL_IN_PROGRESS) wants[i] = next;
        }
    }
}

void CloseAll(std::vector<LoopConnect>& printers) {
    for (LoopConnect& p : printers) {
        std::int32_t error = 0;
        if (p.session) P_Close(p.session, &error);
        // Cleared so that a second call skips this entry instead of closing it twice.
        p.session = nullptr;
    }
}

}  // namespace korvane::testing
