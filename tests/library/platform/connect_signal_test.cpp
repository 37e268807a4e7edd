// SPDX-License-Identifier: MIT
// A blocking connect on a POSIX host, interrupted by handled signals: it
// must go on and report how the connection attempt really ended, never the
// interruption. The printer is a loopback listener whose accept queue is
// full, so the connect waits for the retransmission of its SYN; the test
// sends each signal only once it sees the connecting thread blocked in the
// kernel, and then frees the queue or closes the listener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/real_platform.h"

namespace korvane {
namespace {

namespace plat = korvane::real;
namespace wsa = korvane::platform::wsa;

std::atomic<int> handled{0};
void CountSignal(int) { handled.fetch_add(1); }

// The system call that thread `tid` of this process is blocked in, or -1
// while it runs (or has ended).
long BlockedIn(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(f >> first) || first == "running") return -1;
    try {
        return std::stol(first);
    } catch (...) {
        return -1;
    }
}

// Waits, bounded, until `condition` holds; false if it never did.
template <class F>
bool Eventually(F condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < until; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return condition();
}

bool IsWaitCall(long call) {
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll || call == SYS_select || call == SYS_pselect6;
}

class ConnectSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: every blocking call sees EINTR
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
        handled = 0;
        ASSERT_EQ(plat::Startup(0x0002), 0);

        // A listener with backlog 0 holds one connection that nobody
        // accepts; its queue is full and further SYNs are dropped.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 0), 0);
        socklen_t size = sizeof a;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size), 0);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        pollfd p{listener_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the filler's connection is queued";

        peer_.family = platform::kFamilyV4;
        std::memcpy(peer_.addr, &a.sin_addr, 4);
        std::memcpy(peer_.port, &a.sin_port, 2);
    }
    void TearDown() override {
        if (listener_ >= 0) close(listener_);
        if (filler_ >= 0) close(filler_);
        plat::Cleanup();
        sigaction(SIGUSR1, &previous_, nullptr);
    }

    // Connects on a thread of its own; `signals` signals reach it while it
    // is blocked, then `release` ends the wait.
    template <class Release>
    void ConnectThroughSignals(int signals, Release release, int* result, int* error) {
        const platform::Socket s = plat::OpenSocket(false, platform::SocketType::kStream);
        ASSERT_NE(s, platform::kInvalidSocket);
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        std::thread connector([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            *result = plat::Connect(s, peer_);
            *error = *result == 0 ? 0 : plat::LastError();
            done = true;
        });
        ASSERT_TRUE(Eventually([&] { return tid != 0 && BlockedIn(tid) == SYS_connect; }))
            << "the connect does not block";
        for (int i = 1; i <= signals && !done; ++i) {
            pthread_kill(connector.native_handle(), SIGUSR1);
            EXPECT_TRUE(Eventually([&] { return handled == i; }));
            // Back to waiting for the outcome, or given up.
            EXPECT_TRUE(Eventually([&] { return done || IsWaitCall(BlockedIn(tid)); }));
        }
        release();
        connector.join();
        plat::CloseSocket(s);
        EXPECT_EQ(handled, signals);
    }

    int listener_ = -1;
    int filler_ = -1;
    platform::SockAddrV4 peer_{};
    struct sigaction previous_ {};
};

TEST_F(ConnectSignalTest, ConnectsOnceThePrinterAcceptsAfterSignals) {
    int result = -100, error = -100;
    ConnectThroughSignals(
        3,
        [&] {
            // Room in the queue: the retransmitted SYN is answered.
            const int taken = accept(listener_, nullptr, nullptr);
            EXPECT_GE(taken, 0);
            if (taken >= 0) close(taken);
        },
        &result, &error);
    EXPECT_EQ(result, 0) << "error " << error;
}

TEST_F(ConnectSignalTest, ReportsTheRealFailureAfterSignals) {
    int result = -100, error = -100;
    ConnectThroughSignals(
        2,
        [&] {
            // Nobody listens any more: the retransmitted SYN is refused.
            close(listener_);
            listener_ = -1;
        },
        &result, &error);
    EXPECT_EQ(result, platform::kSocketError);
    EXPECT_EQ(error, wsa::kConnectionRefused) << "not the interruption (" << wsa::kInterrupted << ")";
}

}  // namespace
}  // namespace korvane
