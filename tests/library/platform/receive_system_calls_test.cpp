// SPDX-License-Identifier: MIT
// The system calls themselves that a reply and a command cost on a POSIX
// host, against the simulator over loopback. This program defines the
// socket calls that the library makes; the dynamic linker binds the
// library's calls to these first, and each counts the calls on the one
// socket under watch and passes every call on to the next definition (the
// C library's, or a sanitizer's).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "session/printer_session.h"
#include "tests/support/session_fixture.h"

namespace {

std::atomic<int> watched{-1};

enum Kind { kPoll, kReceive, kSend, kSendmsg, kKinds };
std::atomic<int> counts[kKinds];
// Receives on the watched socket that have returned.
std::atomic<int> receivesDone{0};

void Count(int fd, Kind kind) {
    if (fd >= 0 && fd == watched.load()) ++counts[kind];
}

// Passes a receive on and notes that it returned.
template <typename F>
ssize_t Returned(int fd, F call) {
    const ssize_t n = call();
    if (fd >= 0 && fd == watched.load()) ++receivesDone;
    return n;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int poll(pollfd* fds, nfds_t n, int timeout) {
    static const auto next = Next<int (*)(pollfd*, nfds_t, int)>("poll");
    for (nfds_t i = 0; i < n; ++i) Count(fds[i].fd, kPoll);
    return next(fds, n, timeout);
}

int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
    static const auto next = Next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    for (nfds_t i = 0; i < n; ++i) Count(fds[i].fd, kPoll);
    return next(fds, n, timeout, mask);
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
    static const auto next = Next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
    Count(fd, kReceive);
    return Returned(fd, [&] { return next(fd, message, flags); });
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
    Count(fd, kReceive);
    return Returned(fd, [&] { return next(fd, buffer, size, flags); });
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
    Count(fd, kReceive);
    return Returned(fd, [&] { return next(fd, buffer, size, flags, from, length); });
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
    Count(fd, kSend);
    return next(fd, data, size, flags);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t length) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    Count(fd, kSend);
    return next(fd, data, size, flags, to, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static const auto next = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    Count(fd, kSendmsg);
    return next(fd, message, flags);
}

}  // extern "C"

namespace korvane::testing {
namespace {

using Counts = std::vector<int>;  // by Kind

class ReceiveSystemCalls : public PrinterTest<OnLoopback> {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        PrinterInfo info;
        std::int32_t error = 0;
        ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session_, &info, &error), RC_OK) << error;
        fd_ = static_cast<int>(session_->sock);
    }
    void TearDown() override {
        watched = -1;
        std::int32_t error = 0;
        if (session_ != nullptr) {
            EXPECT_EQ(P_Close(session_, &error), RC_OK);
        }
        PrinterTest::TearDown();
    }

    // Has the printer send `bytes` and waits (at most 5 s) until all of them
    // are queued on the session's socket.
    void QueueFromPrinter(const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(sim_->SendToClient(0, bytes));
        int queued = 0;
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(ioctl(fd_, FIONREAD, &queued), 0);
            if (queued >= static_cast<int>(bytes.size())) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the printer's message did not arrive";
    }

    void Watch() {
        for (auto& c : counts) c = 0;
        receivesDone = 0;
        watched = fd_;
    }
    Counts Seen() {
        watched = -1;
        Counts seen;
        for (auto& c : counts) seen.push_back(c.load());
        return seen;
    }

    PrinterSession* session_ = nullptr;
    int fd_ = -1;
};

const std::vector<std::uint8_t> kAnswer = {0xF1, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7};

// A long wait takes the answer in the receive itself: one receive and no
// poll. A short wait is kept exactly by poll, then one receive that does not
// wait; a look without waiting is the receive alone.
TEST_F(ReceiveSystemCalls, AReplyThatHasArrivedCostsOneReceiveAndAPollOnlyForAShortWait) {
    const struct {
        std::int32_t wait;
        Counts expected;  // poll, receive, send, sendmsg
    } cases[] = {
        {30000, {0, 1, 0, 0}},
        {5000, {0, 1, 0, 0}},
        {50, {1, 1, 0, 0}},
        {0, {0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        QueueFromPrinter(kAnswer);
        Watch();
        std::int32_t error = 0, sequence = 0, kind = 0, length = 0;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        EXPECT_EQ(P_CheckReply(session_, &error, &sequence, &kind, data, &length, c.wait), RC_OK) << c.wait;
        EXPECT_EQ(Seen(), c.expected) << c.wait;
        EXPECT_EQ(sequence, 7) << c.wait;
    }
}

// An answer some time into a 3000 ms wait: within the first slice of the
// wait it costs that one receive; after it, the slice's receive, one poll to
// the deadline and the receive that takes it, never more. The answers
// after the slice are sent only once its receive has returned, so the count
// does not depend on how the test's threads are scheduled; the one within
// the slice is tried again (at most five times) when its sender ran too
// late to be within it.
TEST_F(ReceiveSystemCalls, AnAnswerAnyTimeIntoALongWaitCostsAtMostThreeCalls) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    const struct {
        int atMs;
        bool afterTheSlice;
        Counts expected;  // poll, receive, send, sendmsg
    } cases[] = {
        {0, false, {0, 1, 0, 0}},
        {50, false, {0, 1, 0, 0}},
        {150, true, {1, 2, 0, 0}},
        {1500, true, {1, 2, 0, 0}},
    };
    for (const auto& c : cases) {
        bool inTime = false;
        for (int attempt = 0; attempt < 5 && !inTime; ++attempt) {
            if (c.atMs == 0) QueueFromPrinter(kAnswer);
            Watch();
            const auto start = Clock::now();
            std::atomic<bool> sentLate{false};
            std::thread printer;
            if (c.atMs > 0) {
                printer = std::thread([&] {
                    for (int i = 0; c.afterTheSlice && receivesDone.load() == 0 && i < 5000; ++i) {
                        std::this_thread::sleep_for(milliseconds(1));
                    }
                    std::this_thread::sleep_until(start + milliseconds(c.atMs));
                    if (!c.afterTheSlice && Clock::now() - start > milliseconds(80)) sentLate = true;
                    EXPECT_TRUE(sim_->SendToClient(0, kAnswer));
                });
            }
            std::int32_t error = 0, sequence = 0, kind = 0, length = 0;
            std::uint8_t data[REPLY_DATA_CAPACITY];
            const std::int32_t rc = P_CheckReply(session_, &error, &sequence, &kind, data, &length, 3000);
            const auto took = Clock::now() - start;
            const Counts seen = Seen();
            if (printer.joinable()) printer.join();
            inTime = !sentLate;
            if (!inTime) continue;
            EXPECT_EQ(rc, RC_OK) << c.atMs;
            EXPECT_EQ(sequence, 7) << c.atMs;
            EXPECT_EQ(seen, c.expected) << c.atMs;
            EXPECT_GE(took, milliseconds(c.atMs)) << c.atMs;
        }
        EXPECT_TRUE(inTime) << "the answer at " << c.atMs << " ms was sent late every time";
    }
}

TEST_F(ReceiveSystemCalls, ALookWithNothingThereIsOneReceive) {
    Watch();
    std::int32_t error = 0, sequence = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(session_, &error, &sequence, &kind, data, &length, 0), RC_TIMEOUT);
    EXPECT_EQ(Seen(), (Counts{0, 1, 0, 0}));
    // A long wait that nothing answers: the slice's receive, then one poll to
    // the deadline; no periodic wake-up.
    Watch();
    EXPECT_EQ(P_CheckReply(session_, &error, &sequence, &kind, data, &length, 1000), RC_TIMEOUT);
    EXPECT_EQ(Seen(), (Counts{1, 1, 0, 0}));
}

// A command is one send, a transfer one gather send; a whole round trip
// with the answer there is two system calls.
TEST_F(ReceiveSystemCalls, ACommandIsOneSendAndATransferOneGatherSend) {
    std::int32_t error = 0, sequence = 1;
    Watch();
    ASSERT_EQ(P_TestUnitReady(session_, &error, &sequence), RC_OK);
    EXPECT_EQ(Seen(), (Counts{0, 0, 1, 0}));

    const std::vector<std::uint8_t> plane(1000, 0x5A);
    sequence = 2;
    Watch();
    ASSERT_EQ(P_ImageOut(session_, &error, &sequence, plane.data(), static_cast<std::int32_t>(plane.size()), 1, 0),
              RC_OK)
        << error;
    EXPECT_EQ(Seen(), (Counts{0, 0, 0, 1}));
}

}  // namespace
}  // namespace korvane::testing
