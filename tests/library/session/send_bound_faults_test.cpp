// SPDX-License-Identifier: MIT
// A printer that stays connected but stops reading in the middle of an
// image plane: its window shuts and its host answers the window probes, so
// the system never gives up on the connection. The library's bound on a
// send that makes no progress ends the transfer; the session then sends
// nothing more, and can be closed and opened again, over IPv4 and
// link-local IPv6.
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/faulty_network.h"

namespace korvane::testing {
namespace {

// The library's bound on a send that takes nothing, and what a POSIX host's
// send slice and a busy machine may add to it.
constexpr long kStallBoundMs = 30000;
constexpr long kSlackMs = 2500;
constexpr std::size_t kStopAfter = 256 * 1024;
// Far more than the two hosts' buffers hold together (some 10 MiB here).
constexpr std::size_t kPlane = 32 * 1024 * 1024;

class SendBoundFaultsTest : public FaultyNetworkTest {};

TEST_F(SendBoundFaultsTest, APrinterThatStopsReadingMidPlaneEndsTheSendAtItsBoundAndTheSessionReopens) {
    std::atomic<std::size_t> received[2] = {0, 0};  // by family
    sim_->SetObserver([&](const sim::Traffic& t) {
        if (t.what != sim::Traffic::What::kReceived || t.channel != 0) return;
        received[t.peerAddress.find(':') != std::string::npos ? 1 : 0] += t.bytes.size();
    });
    std::vector<int32_t> families = {FAMILY_IPV4};
    if (StreamsReachLinkLocal("the IPv6 leg")) families.push_back(FAMILY_IPV6);
    const std::vector<std::uint8_t> plane(kPlane, 0x5A);
    sim::Faults stops;
    stops.stopReadingAfter = kStopAfter;
    sim_->SetFaults(stops);

    // Both families at once, each on a thread of its own in the library's
    // host: the printer reads again only once both sends have ended.
    struct Outcome {
        int32_t rc = 0;
        int32_t error = 0;
        long ms = 0;
        PrinterSession* session = nullptr;
    };
    std::vector<std::future<Outcome>> sends;
    for (const int32_t family : families) {
        sends.push_back(std::async(std::launch::async, [&, family] {
            return testnet::RunInNamespace(library().ns, [&, family] {
                Outcome o;
                PrinterInfo info;
                int32_t sequence = 11;
                if (P_Connect(&o.session, SESSION_STREAM_MAIN, &o.error, family, PrinterAddress(family), &info, 0) !=
                    RC_OK) {
                    o.rc = 1;
                    return o;
                }
                const auto start = FaultClock::now();
                o.rc = P_ImageOut(o.session, &o.error, &sequence, plane.data(), static_cast<int32_t>(kPlane), PLANE_1,
                                  0);
                o.ms = MsSince(start);
                return o;
            });
        }));
    }
    std::vector<Outcome> outcomes;
    for (auto& send : sends) {
        ASSERT_EQ(send.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "a send never ended";
        outcomes.push_back(send.get());
    }

    for (std::size_t i = 0; i < families.size(); ++i) {
        const int32_t family = families[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(FamilyName(family));
        ASSERT_NE(o.session, nullptr) << "P_Connect failed";
        CaseTally tally(std::string("32 MiB image plane, ") + FamilyName(family), "printer stops reading after 256 KiB",
                        kStallBoundMs);
        tally.Add(o.rc, o.ms);
        const std::size_t read = received[family == FAMILY_IPV4 ? 0 : 1];
        EXPECT_EQ(o.rc, RC_SOCKET_ERROR);
        EXPECT_EQ(o.error, platform::wsa::kTimedOut);
        EXPECT_GE(o.ms, kStallBoundMs) << "the send gave up while the printer's window was still open";
        EXPECT_LE(o.ms, kStallBoundMs + kSlackMs);
        EXPECT_LT(read, kPlane) << "the printer read the whole plane";
        std::printf("faults:   %s: the printer read %zu of %zu bytes; P_ImageOut returned %d (error %d) after %ld ms\n",
                    FamilyName(family), read, kPlane, o.rc, o.error, o.ms);
        // The rest of the plane never goes out, so the session is out of
        // step: the next command is refused at once and sends nothing.
        OnLibraryHost([&] {
            int32_t error = 0, sequence = 13;
            const auto start = FaultClock::now();
            EXPECT_EQ(P_TestUnitReady(o.session, &error, &sequence), RC_SOCKET_ERROR);
            EXPECT_EQ(error, platform::wsa::kConnectionAborted);
            // Not a figure: a send that went ahead would wait out the bound.
            EXPECT_LT(MsSince(start), kStallBoundMs / 2);
        });
        tally.Print();
    }

    // The printer reads again. The cut sessions still send nothing, so no
    // command lands inside the cut plane, and still receive (nothing comes:
    // the printer waits for the rest of the plane); they close as always.
    sim_->SetFaults({});
    for (std::size_t i = 0; i < families.size(); ++i) {
        SCOPED_TRACE(FamilyName(families[i]));
        OnLibraryHost([&] {
            int32_t error = 0, sequence = 14;
            EXPECT_EQ(P_TestUnitReady(outcomes[i].session, &error, &sequence), RC_SOCKET_ERROR);
            EXPECT_EQ(error, platform::wsa::kConnectionAborted);
            std::uint8_t data[REPLY_DATA_CAPACITY];
            int32_t status = 0, answered = 0, kind = -1, length = -1;
            EXPECT_EQ(P_CheckReply(outcomes[i].session, &status, &answered, &kind, data, &length, 300), RC_TIMEOUT);
            EXPECT_EQ(P_Close(outcomes[i].session, &error), RC_OK);
        });
    }

    // New sessions take commands at once.
    for (const int32_t family : families) {
        SCOPED_TRACE(FamilyName(family));
        OnLibraryHost([&] {
            PrinterSession* session = nullptr;
            PrinterInfo info;
            int32_t error = 0, sequence = 12;
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0),
                      RC_OK);
            ASSERT_EQ(P_TestUnitReady(session, &error, &sequence), RC_OK);
            std::uint8_t data[REPLY_DATA_CAPACITY];
            int32_t status = 0, answered = 0, kind = -1, length = -1;
            EXPECT_EQ(P_CheckReply(session, &status, &answered, &kind, data, &length, 5000), RC_OK);
            EXPECT_EQ(answered, sequence);
            EXPECT_EQ(P_Close(session, &error), RC_OK);
        });
    }
    sim_->SetObserver({});
}

// A connect that takes longer than a stream socket's send slice (500 ms on
// POSIX hosts, which a blocking connect also obeys) goes on until the
// printer answers: 400 ms each way makes the handshake take 800 ms.
TEST_F(SendBoundFaultsTest, AConnectSlowerThanTheSendSliceStillConnects) {
    ASSERT_NO_FATAL_FAILURE(SetDelay(400, 0));
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(FamilyName(family));
        if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 leg")) continue;
        OnLibraryHost([&] {
            PrinterSession* session = nullptr;
            PrinterInfo info;
            int32_t error = 0;
            const auto start = FaultClock::now();
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0), RC_OK)
                << "error " << error;
            const long ms = MsSince(start);
            // The handshake and the acceptance: two round trips.
            EXPECT_GE(ms, 1600);
            std::printf("faults:   %s: P_Connect over 400 ms each way took %ld ms\n", FamilyName(family), ms);
            EXPECT_EQ(P_Close(session, &error), RC_OK);
        });
    }
}

}  // namespace
}  // namespace korvane::testing
