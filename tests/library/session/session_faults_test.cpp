// SPDX-License-Identifier: MIT
// Every failing exit of P_Connect on a stream channel returns its code and
// leaves nothing held: no record, buffer, socket or start-up reference.
#include "session/printer_session.h"
#include "tests/support/session_fixture.h"

namespace korvane::testing {
namespace {

class ConnectFaultTest : public PrinterTest<OnLoopback> {};

TEST_F(ConnectFaultTest, EachPlatformCallFailingInTurn) {
    // A clean run first, to see which calls P_Connect makes.
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_OK);
    ASSERT_EQ(P_Close(session, &error), RC_OK);
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 2) << "the record and the receive buffer";
    EXPECT_EQ(fault::Count(fault::Call::kStartup), 1);
    EXPECT_EQ(fault::Count(fault::Call::kOpenSocket), 1);
    EXPECT_EQ(fault::Count(fault::Call::kConnect), 1);

    const struct {
        fault::Call call;
        int nth;
        int32_t result;
        int32_t error;  // expected error word; -77 = unchanged
    } cases[] = {
        {fault::Call::kAllocate, 1, RC_NO_MEMORY, -77},        {fault::Call::kAllocate, 2, RC_NO_MEMORY, -77},
        {fault::Call::kStartup, 1, RC_SOCKET_ERROR, 10091},    {fault::Call::kHostVersion, 1, RC_NOT_SUPPORTED, -77},
        {fault::Call::kOpenSocket, 1, RC_SOCKET_ERROR, 10024}, {fault::Call::kConnect, 1, RC_SOCKET_ERROR, 10061},
        {fault::Call::kReceive, 1, RC_SOCKET_ERROR, 10054},
    };
    for (const auto& c : cases) {
        fault::Reset();
        fault::FailNth(c.call, c.nth);
        session = reinterpret_cast<PrinterSession*>(0x1);
        error = -77;
        EXPECT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), c.result)
            << fault::Name(c.call) << " #" << c.nth;
        EXPECT_EQ(error, c.error) << fault::Name(c.call) << " #" << c.nth;
        EXPECT_EQ(session, nullptr) << fault::Name(c.call) << " #" << c.nth;
        EXPECT_EQ(fault::HeldNow(), baseline_) << fault::Name(c.call) << " #" << c.nth;
    }
}

// The host-version rules, reported through the test seam: this host has no
// Windows version of its own.
TEST_F(ConnectFaultTest, HostVersionRules) {
    const std::uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    PrinterInfo info{};
    int32_t error = 0;
    PrinterSession* session = nullptr;

    // Windows 2000 has no IPv6: refused before any socket exists.
    fault::SetHostVersion(platform::VersionResult::kKnown, 5, 0);
    EXPECT_EQ(P_Connect(&session, 0, &error, FAMILY_IPV6, loopback6, &info, 0), RC_NOT_SUPPORTED);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(fault::Count(fault::Call::kOpenSocket), 0);
    EXPECT_EQ(fault::HeldNow(), baseline_);
    // IPv4 is fine there.
    ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_OK);
    EXPECT_EQ(P_Close(session, &error), RC_OK);

    // A global (non-link-local) IPv6 address never asks for a zone index,
    // whatever the version. Nothing listens on ::1 here; the connect fails.
    for (const auto& v : {std::pair{5u, 1u}, std::pair{5u, 2u}, std::pair{6u, 1u}}) {
        fault::Reset();
        fault::SetHostVersion(platform::VersionResult::kKnown, v.first, v.second);
        fault::FailAlways(fault::Call::kConnect, 10061);
        EXPECT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV6, loopback6, &info, 0), RC_SOCKET_ERROR);
        EXPECT_EQ(fault::Count(fault::Call::kLinkLocalZone), 0);
        EXPECT_EQ(fault::HeldNow(), baseline_);
    }
}

}  // namespace
}  // namespace korvane::testing
