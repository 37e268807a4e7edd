// SPDX-License-Identifier: MIT
// The datagram channel between two test hosts: binding the local port
// 50701, sending to the printer, and taking only the printer's datagrams.
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "session/printer_session.h"
#include "session/session_io.h"
#include "tests/support/host_socket.h"
#include "tests/support/network_placement.h"

namespace korvane::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class DatagramTest : public PrinterTest<OnTestNetwork> {
protected:
    // Another socket of the library's host, bound to port 50701 on the wildcard.
    std::unique_ptr<testnet::HostSocket> HoldPort50701() {
        auto holder = std::make_unique<testnet::HostSocket>(library().ns, AF_INET);
        if (!holder->ok() || !holder->Bind(50701)) ADD_FAILURE() << "cannot bind 50701";
        return holder;
    }
};

TEST_F(DatagramTest, SessionTalksWithItsPrinterOverIPv4AndIPv6) {
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(family == FAMILY_IPV4 ? "IPv4" : "IPv6");
        sim_->ClearJournal();
        OnLibraryHost([&] {
            const auto v4 = printer().ipv4;
            const auto v6 = printer().ipv6LinkLocal;
            PrinterSession* session = nullptr;
            PrinterInfo info;
            std::memset(&info, 0xAB, sizeof info);
            int32_t error = -77;
            ASSERT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, family,
                                family == FAMILY_IPV4 ? v4.data() : v6.data(), &info, 0),
                      RC_OK);
            EXPECT_EQ(info.bytes[0], 0xAB) << "a datagram session has no acceptance";
            EXPECT_EQ(error, -77);
            EXPECT_EQ(session->socketType, 2);
            if (family == FAMILY_IPV6) {
                EXPECT_EQ(session->peerV6.scopeId, ReportedZone()) << "a link-local peer gets its zone";
            }
            EXPECT_FALSE(sim_->WaitForMessages(1, milliseconds(100))) << "P_Connect sends nothing";

            const std::uint8_t request[16] = {0xF2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 9, 9, 9, 9};
            ASSERT_EQ(SessionSend(*session, &error, request, sizeof request), RC_OK);
            ASSERT_TRUE(sim_->WaitForMessages(1, milliseconds(2000)));
            const sim::Traffic got = sim_->Journal().back();
            EXPECT_EQ(got.channel, 1);
            EXPECT_EQ(got.peerPort, 50701) << "the library sends from its bound port";
            EXPECT_EQ(got.bytes, sim::Bytes(request, request + 16));

            const sim::Bytes reply(120, 0x5A);
            ASSERT_TRUE(sim_->SendToClient(1, reply));
            std::uint8_t buffer[512];
            EXPECT_EQ(SessionReceive(*session, &error, buffer, sizeof buffer, 2000), 120);
            EXPECT_EQ(buffer[119], 0x5A);
            EXPECT_EQ(P_Close(session, &error), RC_OK);
        });
    }
}

TEST_F(DatagramTest, DatagramsOfStrangersAreDropped) {
    OnLibraryHost([&] {
        PrinterSession* session = nullptr;
        PrinterInfo info{};
        int32_t error = 0;
        ASSERT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV4, printer().ipv4.data(), &info, 0), RC_OK);
        const auto fromStranger = [&](std::uint8_t fill, std::size_t size = 16) {
            const testnet::HostSocket sender(stranger().ns, AF_INET);
            std::vector<std::uint8_t> bytes(size, 0);
            std::fill_n(bytes.begin(), 4, fill);
            EXPECT_TRUE(sender.SendTo(library().ipv4, bytes, 50701));
        };
        std::uint8_t buffer[512];

        // Only a stranger's datagram within the wait: the wait runs out.
        fromStranger(0xEE);
        const auto start = steady_clock::now();
        EXPECT_EQ(SessionReceive(*session, &error, buffer, sizeof buffer, 400), RC_TIMEOUT);
        EXPECT_GE(steady_clock::now() - start, milliseconds(380)) << "the receive waits on after a drop";

        // A stranger's datagram ahead of the printer's: the printer's comes.
        fromStranger(0xEE);
        ASSERT_TRUE(sim_->SendDatagram(library().ipv4Text, 50701, sim::Bytes(16, 0x11)));
        EXPECT_EQ(SessionReceive(*session, &error, buffer, sizeof buffer, 2000), 16);
        EXPECT_EQ(buffer[0], 0x11);

        // A stranger's datagram too large for the buffer is a stranger's
        // all the same: dropped, and the printer's that follows comes. (The
        // outcome is the same if they arrive the other way round.)
        fromStranger(0xEE, 600);
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_TRUE(sim_->SendDatagram(library().ipv4Text, 50701, sim::Bytes(16, 0x22)));
        EXPECT_EQ(SessionReceive(*session, &error, buffer, sizeof buffer, 2000), 16);
        EXPECT_EQ(buffer[0], 0x22);
        EXPECT_EQ(SessionReceive(*session, &error, buffer, sizeof buffer, 100), RC_TIMEOUT);

        // The printer's own datagram too large for the buffer fails the
        // receive.
        error = 0;
        ASSERT_TRUE(sim_->SendDatagram(library().ipv4Text, 50701, sim::Bytes(600, 0x33)));
        EXPECT_EQ(SessionReceive(*session, &error, buffer, sizeof buffer, 2000), RC_SOCKET_ERROR);
        EXPECT_EQ(error, platform::wsa::kMessageSize);

        // A poll that finds only a stranger's datagram is a time-out at once.
        fromStranger(0xEE);
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(SessionReceive(*session, &error, buffer, sizeof buffer, 0), RC_TIMEOUT);
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    });
}

TEST_F(DatagramTest, BindGivesUpAfterElevenAttemptsWhileThePortIsHeld) {
    OnLibraryHost([&] {
        const auto holder = HoldPort50701();
        PrinterSession* session = reinterpret_cast<PrinterSession*>(0x1);
        PrinterInfo info{};
        int32_t error = 0;
        const auto start = steady_clock::now();
        EXPECT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV4, printer().ipv4.data(), &info, 0),
                  RC_SOCKET_ERROR);
        const auto waited = steady_clock::now() - start;
        EXPECT_EQ(error, 10048);
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(fault::Count(fault::Call::kBind), 11);
        EXPECT_GE(waited, milliseconds(4900));
        EXPECT_LT(waited, milliseconds(8000));
        EXPECT_EQ(fault::HeldNow(), baseline_);
    });
}

TEST_F(DatagramTest, BindThatSucceedsOnARetryKeepsTheLastError) {
    OnLibraryHost([&] {
        auto holder = HoldPort50701();
        std::thread release([&holder] {
            std::this_thread::sleep_for(milliseconds(1200));
            holder.reset();
        });
        PrinterSession* session = nullptr;
        PrinterInfo info{};
        int32_t error = 0;
        EXPECT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV4, printer().ipv4.data(), &info, 0), RC_OK);
        release.join();
        EXPECT_EQ(error, 10048) << "the error word holds the last failed attempt's error";
        EXPECT_GE(fault::Count(fault::Call::kBind), 3);
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    });
}

TEST_F(DatagramTest, EveryFailingExitLeavesNothingHeld) {
    const struct {
        fault::Call call;
        int32_t result;
        int32_t error;
    } cases[] = {
        {fault::Call::kAllocate, RC_NO_MEMORY, -77},          {fault::Call::kStartup, RC_SOCKET_ERROR, 10091},
        {fault::Call::kHostVersion, RC_NOT_SUPPORTED, -77},   {fault::Call::kOpenSocket, RC_SOCKET_ERROR, 10024},
        {fault::Call::kLinkLocalZone, RC_BAD_PARAMETER, -77},
    };
    OnLibraryHost([&] {
        for (const auto& c : cases) {
            fault::Reset();
            if (c.call == fault::Call::kLinkLocalZone) {
                // A version whose rules look the zone up on every host.
                fault::SetHostVersion(platform::VersionResult::kKnown, 5, 1);
            }
            fault::FailNth(c.call, 1);
            PrinterSession* session = reinterpret_cast<PrinterSession*>(0x1);
            PrinterInfo info{};
            int32_t error = -77;
            EXPECT_EQ(
                P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV6, printer().ipv6LinkLocal.data(), &info, 0),
                c.result)
                << fault::Name(c.call);
            EXPECT_EQ(error, c.error) << fault::Name(c.call);
            EXPECT_EQ(session, nullptr) << fault::Name(c.call);
            EXPECT_EQ(fault::HeldNow(), baseline_) << fault::Name(c.call);
        }
    });
}

}  // namespace
}  // namespace korvane::testing
