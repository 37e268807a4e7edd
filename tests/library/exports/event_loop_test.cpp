// SPDX-License-Identifier: MIT
// The event-loop calls on real sockets: one thread connects to many
// simulated printers in steps, sends each its commands without ever
// waiting, and collects every answer from one poll loop; a plane far larger
// than the socket's buffers goes to a printer that has stopped reading
// without holding its caller; and a connect with a bound ends at the bound,
// against a printer that never sends its acceptance and (on Linux) an
// address that never answers the connect at all.
#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvane.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
using PollEntry = WSAPOLLFD;
int PollSockets(PollEntry* entries, std::size_t count, int ms) {
    return WSAPoll(entries, static_cast<ULONG>(count), ms);
}
#else
using PollEntry = pollfd;
int PollSockets(PollEntry* entries, std::size_t count, int ms) { return poll(entries, static_cast<nfds_t>(count), ms); }
#endif

PollEntry Watch(KorvaneSocket socket, short events) {
    PollEntry e{};
    e.fd = static_cast<decltype(e.fd)>(socket);
    e.events = events;
    return e;
}

long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

constexpr int kPrinters = 200;
constexpr std::size_t kPlaneBytes = 64 * 1024;
constexpr auto kLoopLimit = std::chrono::seconds(60);

// One printer as the loop drives it.
struct Driven {
    std::unique_ptr<sim::Simulator> sim;
    std::array<std::uint8_t, 4> address{};
    PrinterSession* session = nullptr;
    bool open = false;
    bool failed = false;
    int32_t wants = 0;
    std::set<int32_t> awaited;  // sequence numbers still to be answered
};

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        fault::Reset();
        baseline_ = fault::HeldNow();
    }
    void TearDown() override {
        fault::Reset();
        EXPECT_EQ(fault::HeldNow(), baseline_) << "the test left something of the library held";
    }
    fault::Held baseline_;
};

// Sends a printer its three commands once its session is open: an
// identification request, a readiness test and a plane, each under a
// sequence number of its own.
void SendCommands(Driven& p, int index, const std::vector<std::uint8_t>& plane) {
    int32_t error = 0;
    ASSERT_EQ(PL_SetNonBlocking(p.session, &error, 1), RC_OK);
    const int32_t who = index * 16 + 1, ready = index * 16 + 2, image = index * 16 + 3;
    ASSERT_EQ(P_WhoAreYou(p.session, &error, &who), RC_OK) << "printer " << index << " error " << error;
    ASSERT_EQ(P_TestUnitReady(p.session, &error, &ready), RC_OK) << "printer " << index << " error " << error;
    ASSERT_EQ(P_ImageOut(p.session, &error, &image, plane.data(), static_cast<int32_t>(plane.size()), PLANE_1, 0),
              RC_OK)
        << "printer " << index << " error " << error;
    p.awaited = {who, ready, image};
}

TEST_F(EventLoopTest, OneThreadDrivesManyPrinters) {
    if (!RaiseDescriptorLimit(2 * kPrinters + 512)) GTEST_SKIP() << "cannot raise the descriptor limit";
    std::vector<Driven> printers(kPrinters);
    const Clock::time_point started = Clock::now();
    for (Driven& p : printers) {
        sim::SimulatorOptions options;
        options.journal = false;
        std::string error;
        p.sim = sim::Simulator::StartOnFreeLoopback(options, &error);
        ASSERT_NE(p.sim, nullptr) << error;
        p.address = Ipv4Bytes(p.sim->Address());
    }
    std::cout << kPrinters << " simulated printers started in " << MsSince(started) << " ms\n";

    const std::vector<std::uint8_t> plane(kPlaneBytes, 0x5A);
    const Clock::time_point loopStart = Clock::now();
    for (Driven& p : printers) {
        int32_t error = 0;
        ASSERT_EQ(PL_ConnectStart(&p.session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, p.address.data(), 0), RC_OK)
            << error;
        p.wants = PL_WAIT_WRITABLE;
    }
    int answers = 0, emptyWakes = 0, loops = 0;
    long connectedAfterMs = -1;
    std::vector<PollEntry> entries(printers.size());
    for (; loops < 100000 && Clock::now() - loopStart < kLoopLimit; ++loops) {
        int busy = 0, connecting = 0;
        for (std::size_t i = 0; i < printers.size(); ++i) {
            Driven& p = printers[i];
            KorvaneSocket socket = 0;
            ASSERT_EQ(PL_Socket(p.session, &socket), RC_OK);
            int64_t unsent = 0;
            ASSERT_EQ(PL_Unsent(p.session, &unsent), RC_OK);
            short events = 0;
            if (!p.failed && !p.open) events = p.wants == PL_WAIT_WRITABLE ? POLLOUT : POLLIN;
            if (p.open && !p.awaited.empty()) events = static_cast<short>(POLLIN | (unsent > 0 ? POLLOUT : 0));
            entries[i] = Watch(socket, events);
            busy += events != 0;
            connecting += !p.open && !p.failed;
        }
        if (connecting == 0 && connectedAfterMs < 0) connectedAfterMs = MsSince(loopStart);
        if (busy == 0) break;
        const int ready = PollSockets(entries.data(), entries.size(), 200);
        ASSERT_GE(ready, 0);
        if (ready == 0) ++emptyWakes;
        for (std::size_t i = 0; i < printers.size(); ++i) {
            Driven& p = printers[i];
            const short revents = entries[i].revents;
            if (!p.open && !p.failed && revents != 0) {
                int32_t error = 0, wants = 0;
                PrinterInfo info;
                const int32_t rc = PL_ConnectPoll(p.session, &error, &info, &wants);
                if (rc == PL_IN_PROGRESS) {
                    p.wants = wants;
                } else if (rc == RC_OK) {
                    p.open = true;
                    ASSERT_NO_FATAL_FAILURE(SendCommands(p, static_cast<int>(i), plane));
                } else {
                    p.failed = true;
                    ADD_FAILURE() << "printer " << i << ": connect " << rc << " error " << error;
                }
                continue;
            }
            if (!p.open) continue;
            if (revents & POLLOUT) {
                int32_t error = 0, wants = 0;
                const int32_t rc = PL_Flush(p.session, &error, &wants);
                ASSERT_TRUE(rc == RC_OK || rc == PL_IN_PROGRESS) << "printer " << i << ": flush " << error;
            }
            // What the socket shows, and what the session holds already.
            int32_t held = 0;
            ASSERT_EQ(PL_HeldMessages(p.session, &held), RC_OK);
            if ((revents & POLLIN) == 0 && held == 0) continue;
            for (int take = 0; take < 16; ++take) {
                int32_t status = 0, sequence = 0, kind = 0, length = 0;
                std::uint8_t data[REPLY_DATA_CAPACITY];
                const int32_t rc = P_CheckReply(p.session, &status, &sequence, &kind, data, &length, 0);
                if (rc == RC_TIMEOUT) break;
                ASSERT_EQ(rc, 0) << "printer " << i << " status " << status;
                EXPECT_EQ(p.awaited.erase(sequence), 1u) << "printer " << i << ": answer " << sequence;
                ++answers;
            }
        }
    }
    const long loopMs = MsSince(loopStart);
    std::cout << "one thread: " << kPrinters << " printers connected after " << connectedAfterMs << " ms, " << answers
              << " answers after " << loopMs << " ms, " << loops << " loop turns, " << emptyWakes << " empty waits\n";
    EXPECT_EQ(answers, 3 * kPrinters);
    for (std::size_t i = 0; i < printers.size(); ++i) {
        EXPECT_TRUE(printers[i].awaited.empty()) << "printer " << i << " lacks " << printers[i].awaited.size();
        int32_t error = 0;
        EXPECT_EQ(P_Close(printers[i].session, &error), RC_OK);
    }
}

// A printer that has stopped reading: a plane many times the socket's
// buffers goes into the session at once, and the loop moves it on once the
// printer reads again; the printer gets it whole and answers it.
TEST_F(EventLoopTest, APlaneToAPrinterThatStoppedReadingNeverHoldsTheCaller) {
    std::string why;
    sim::SimulatorOptions options;
    options.journal = false;
    auto printer = sim::Simulator::StartOnFreeLoopback(options, &why);
    ASSERT_NE(printer, nullptr) << why;
    sim::Faults faults = printer->CurrentFaults();
    faults.stopReadingAfter = 1;
    printer->SetFaults(faults);
    const auto address = Ipv4Bytes(printer->Address());
    PrinterSession* s = nullptr;
    int32_t error = 0;
    PrinterInfo info;
    ASSERT_EQ(PL_ConnectWithin(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address.data(), 0, &info, 5000), RC_OK)
        << error;
    ASSERT_EQ(PL_SetNonBlocking(s, &error, 1), RC_OK);

    // As large as the simulated printer takes a message (16 MiB), many
    // times the socket's buffers.
    std::vector<std::uint8_t> plane((16u << 20) - 64);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i * 13);
    const int32_t sequence = 0x31;
    Clock::time_point start = Clock::now();
    ASSERT_EQ(P_ImageOut(s, &error, &sequence, plane.data(), static_cast<int32_t>(plane.size()), PLANE_1, 0), RC_OK);
    const long imageOutMs = MsSince(start);
    int64_t unsent = 0;
    ASSERT_EQ(PL_Unsent(s, &unsent), RC_OK);
    EXPECT_GT(unsent, 0) << "the socket took the whole plane";
    std::fill(plane.begin(), plane.end(), 0);  // the caller's buffer is free again
    int32_t wants = 0;
    EXPECT_EQ(PL_Flush(s, &error, &wants), PL_IN_PROGRESS);
    const int64_t stuck = unsent;

    faults.stopReadingAfter = 0;
    printer->SetFaults(faults);
    start = Clock::now();
    KorvaneSocket socket = 0;
    ASSERT_EQ(PL_Socket(s, &socket), RC_OK);
    int32_t rc = PL_IN_PROGRESS;
    int flushes = 0;
    while (rc == PL_IN_PROGRESS && Clock::now() - start < std::chrono::seconds(60)) {
        PollEntry e = Watch(socket, POLLOUT);
        ASSERT_GE(PollSockets(&e, 1, 100), 0);
        rc = PL_Flush(s, &error, &wants);
        ++flushes;
    }
    ASSERT_EQ(rc, RC_OK) << error;
    const long drainMs = MsSince(start);
    int32_t status = 0, got = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(s, &status, &got, &kind, data, &length, 10000), 0);
    EXPECT_EQ(got, sequence);
    std::cout << "16 MiB plane: P_ImageOut returned after " << imageOutMs << " ms with " << stuck << " bytes kept; "
              << flushes << " flushes moved them in " << drainMs << " ms\n";
    EXPECT_EQ(P_Close(s, &error), RC_OK);
    printer->Stop();
}

TEST_F(EventLoopTest, ConnectWithinEndsAtTheBoundAgainstASilentPrinter) {
    std::string why;
    auto printer = sim::Simulator::StartOnFreeLoopback({}, &why);
    ASSERT_NE(printer, nullptr) << why;
    sim::Faults faults = printer->CurrentFaults();
    faults.acceptance = sim::AcceptanceMode::kSilent;
    printer->SetFaults(faults);
    const auto address = Ipv4Bytes(printer->Address());
    for (const int32_t bound : {300, 1500}) {
        PrinterSession* s = reinterpret_cast<PrinterSession*>(this);
        int32_t error = 0;
        PrinterInfo info;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(PL_ConnectWithin(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address.data(), 0, &info, bound),
                  RC_SOCKET_ERROR);
        const long elapsed = MsSince(start);
        EXPECT_EQ(error, 10060);
        EXPECT_EQ(s, nullptr);
        EXPECT_GE(elapsed, bound - 1);
        EXPECT_LT(elapsed, bound + 2000);
        std::cout << "silent printer, bound " << bound << " ms: ended after " << elapsed << " ms\n";
    }
    printer->Stop();
}

#if !defined(_WIN32)
// A loopback listener whose accept queue is full drops every further SYN:
// to the connecting side the address does not answer at all.
TEST_F(EventLoopTest, ConnectWithinEndsAtTheBoundAgainstAnAddressThatNeverAnswers) {
    int listener = -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(50700);
    for (int attempt = 0; attempt < 64 && listener < 0; ++attempt) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        a.sin_addr.s_addr = htonl((127u << 24) | ((90u + static_cast<unsigned>(attempt)) << 16) | 0x0102u);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 0) != 0) {
            close(listener);
            listener = -1;
        }
    }
    ASSERT_GE(listener, 0);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pollfd queued{listener, POLLIN, 0};
    ASSERT_EQ(poll(&queued, 1, 5000), 1) << "the filler's connection is queued";
    std::uint8_t address[4];
    std::memcpy(address, &a.sin_addr, 4);

    for (const int32_t bound : {200, 1000, 3000}) {
        PrinterSession* s = nullptr;
        int32_t error = 0;
        PrinterInfo info;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(PL_ConnectWithin(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address, 0, &info, bound),
                  RC_SOCKET_ERROR);
        const long elapsed = MsSince(start);
        EXPECT_EQ(error, 10060);
        EXPECT_GE(elapsed, bound - 1);
        EXPECT_LT(elapsed, bound + 2000);
        std::cout << "address that never answers, bound " << bound << " ms: ended after " << elapsed << " ms\n";
    }
    // The steps themselves: still connecting, asking for writability.
    PrinterSession* s = nullptr;
    int32_t error = 0, wants = 0;
    PrinterInfo info;
    ASSERT_EQ(PL_ConnectStart(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address, 0), RC_OK);
    EXPECT_EQ(PL_ConnectPoll(s, &error, &info, &wants), PL_IN_PROGRESS);
    EXPECT_EQ(wants, PL_WAIT_WRITABLE);
    EXPECT_EQ(P_Close(s, &error), RC_OK);
    close(filler);
    close(listener);
}
#endif

}  // namespace
}  // namespace korvane::testing
