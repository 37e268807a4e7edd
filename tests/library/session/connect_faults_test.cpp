// SPDX-License-Identifier: MIT
// A connect while the link is cut off, over IPv4 and link-local IPv6, with
// the library's host knowing the printer's link address afresh (a neighbour
// entry from a session just before) and knowing nothing of it: the connect
// fails with the system's verdict after the system's connect time, and the
// row of each case gives the code and the time as measured.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/faulty_network.h"

namespace korvane::testing {
namespace {

// The longest that the system's connect may take: Linux's handshake
// retransmissions (tcp_syn_retries 6) end after some 127 s; a cold IPv6
// neighbour entry may first spend a few seconds failing.
constexpr long kSystemConnectBoundMs = 200000;

enum class Neighbour { kFresh, kUnknown };

const char* NeighbourName(Neighbour n) {
    return n == Neighbour::kFresh ? "neighbour entry fresh" : "neighbour entry unknown";
}

class ConnectFaultsTest : public FaultyNetworkTest {
protected:
    // Forgets every neighbour entry of the library's host.
    void ForgetNeighbours() {
        for (const char* family : {"-4", "-6"}) {
            const testnet::CommandResult flushed = testnet::RunIp(
                {"-n", library().ns, family, "neigh", "flush", "all"});
            ASSERT_TRUE(flushed.ok) << flushed.error;
        }
    }

    // A session opened and closed: the library's host now has a fresh
    // neighbour entry for the printer.
    void ConnectOnce(int32_t family) {
        OnLibraryHost([&] {
            PrinterSession* session = nullptr;
            PrinterInfo info;
            int32_t error = 0;
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0),
                      RC_OK);
            EXPECT_EQ(P_Close(session, &error), RC_OK);
        });
    }
};

TEST_F(ConnectFaultsTest, AConnectDuringACutEndsWithTheSystemsVerdict) {
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 leg")) continue;
        for (const Neighbour neighbour : {Neighbour::kFresh, Neighbour::kUnknown}) {
            SCOPED_TRACE(std::string(FamilyName(family)) + ", " + NeighbourName(neighbour));
            ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
            ASSERT_NO_FATAL_FAILURE(ForgetNeighbours());
            if (neighbour == Neighbour::kFresh) {
                ASSERT_NO_FATAL_FAILURE(ConnectOnce(family));
            }
            testnet::FaultPlan cut;
            cut.partitioned = true;
            ASSERT_NO_FATAL_FAILURE(ApplyFaults(cut));
            CaseTally tally(std::string("P_Connect, ") + FamilyName(family),
                            std::string("link cut, ") + NeighbourName(neighbour), kSystemConnectBoundMs);
            OnLibraryHost([&] {
                PrinterSession* session = nullptr;
                PrinterInfo info;
                int32_t error = 0;
                const auto start = FaultClock::now();
                const int32_t rc = P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family),
                                             &info, 0);
                const long ms = MsSince(start);
                tally.Add(rc, ms);
                EXPECT_EQ(rc, RC_SOCKET_ERROR);
                EXPECT_TRUE(error == platform::wsa::kTimedOut || error == platform::wsa::kHostUnreachable)
                    << "error " << error;
                EXPECT_EQ(session, nullptr);
                EXPECT_LE(ms, kSystemConnectBoundMs);
                std::printf("faults:   %s, %s: RC_SOCKET_ERROR (%d) after %ld ms\n", FamilyName(family),
                            NeighbourName(neighbour), error, ms);
            });
            tally.Print();
        }
    }
    ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
}

}  // namespace
}  // namespace korvane::testing
