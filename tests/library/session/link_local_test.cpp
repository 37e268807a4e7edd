// SPDX-License-Identifier: MIT
// Link-local IPv6 peers and the zone index that the host's version asks for.
#include <cstring>

#include "session/printer_session.h"
#include "tests/support/network_placement.h"

namespace korvane::testing {
namespace {

class LinkLocalTest : public PrinterTest<OnTestNetwork> {};

TEST_F(LinkLocalTest, StreamSessionToALinkLocalPrinterGetsTheZoneAndConnects) {
    if (OnLibraryHost([] { return ExpectedStreamScope(); }) == 0 && !ReachesLinkLocalWithoutZone()) {
        GTEST_SKIP() << "here a link-local stream session carries scope 0, which this host cannot connect with "
                        "(Wine on Linux; see the guide's Windows section)";
    }
    OnLibraryHost([&] {
        PrinterSession* session = nullptr;
        PrinterInfo info{};
        int32_t error = 0;
        ASSERT_EQ(
            P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV6, printer().ipv6LinkLocal.data(), &info, 0),
            RC_OK)
            << "error " << error;
        EXPECT_EQ(session->peerV6.scopeId, ExpectedStreamScope());
        EXPECT_TRUE(std::equal(sim_->Info().begin(), sim_->Info().end(), info.bytes));
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    });
}

// The Windows version rules, with the version reported through the test
// seam. Only major 5 asks for a zone: 5.1 on both kinds of channel, 5.2 and
// later minors only on the datagram channel.
TEST_F(LinkLocalTest, VersionDecidesWhichSessionsGetAZone) {
    const struct {
        std::uint32_t major, minor;
        int32_t kind;
        bool zone;
    } cases[] = {
        {5, 1, SESSION_STREAM_MAIN, true}, {5, 1, SESSION_DATAGRAM, true},     {5, 2, SESSION_STREAM_MAIN, false},
        {5, 2, SESSION_DATAGRAM, true},    {6, 1, SESSION_STREAM_MAIN, false}, {6, 1, SESSION_DATAGRAM, false},
        {10, 0, SESSION_DATAGRAM, false},
    };
    OnLibraryHost([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.major << "." << c.minor << " kind " << c.kind);
            fault::Reset();
            fault::SetHostVersion(platform::VersionResult::kKnown, c.major, c.minor);
            PrinterSession* session = nullptr;
            PrinterInfo info{};
            int32_t error = 0;
            const int32_t rc = P_Connect(&session, c.kind, &error, FAMILY_IPV6, printer().ipv6LinkLocal.data(), &info,
                                         0);
            EXPECT_EQ(fault::Count(fault::Call::kLinkLocalZone), c.zone ? 1 : 0);
            if (rc == RC_OK) {
                EXPECT_EQ(session->peerV6.scopeId, c.zone ? ReportedZone() : 0u);
                EXPECT_EQ(P_Close(session, &error), RC_OK);
            } else {
                // This host cannot reach a link-local peer without its zone
                // (under Wine the adapter list gives every adapter zone 0).
                EXPECT_FALSE(c.zone && ReportedZone() != 0);
                EXPECT_FALSE(ReachesLinkLocalWithoutZone());
                EXPECT_EQ(c.kind, SESSION_STREAM_MAIN);
                EXPECT_EQ(rc, RC_SOCKET_ERROR);
                EXPECT_EQ(error, 10022);
            }
            EXPECT_EQ(fault::HeldNow(), baseline_);
        }
    });
}

TEST_F(LinkLocalTest, HostWithoutAnAdapterQueryLeavesTheScopeZero) {
    OnLibraryHost([&] {
        fault::SetLinkLocalZone(platform::ZoneResult::kUnavailable, 0);
        PrinterSession* session = nullptr;
        PrinterInfo info{};
        int32_t error = 0;
        ASSERT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV6, printer().ipv6LinkLocal.data(), &info, 0),
                  RC_OK);
        EXPECT_EQ(session->peerV6.scopeId, 0u);
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    });
}

}  // namespace
}  // namespace korvane::testing
