// SPDX-License-Identifier: MIT
// The connect in steps against a scripted printer and clock: what each
// PL_ConnectPoll asks the loop to wait for, how each way of failing ends,
// what a session that is still connecting refuses, and PL_ConnectWithin
// ending at its bound. The loop of these tests waits as a caller's would,
// on the session's socket for what the last step asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvane.h"
#include "simulator/simulator.h"
#include "session/printer_session.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::Call;
using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kPrinter[4] = {127, 0, 0, 1};
constexpr int32_t kUnset = -77;

// The acceptance of `code`, its PrinterInfo marked by its first byte.
Bytes Acceptance(std::uint16_t code) {
    sim::PrinterInfo info{};
    info[0] = 0x5A;
    return sim::BuildAcceptance(code, info);
}

// `bytes` cut at `cuts`, each piece `delayMs` after the one before.
std::vector<ScriptedMessage> Cut(const Bytes& bytes, const std::vector<std::size_t>& cuts, std::uint32_t delayMs) {
    std::vector<ScriptedMessage> pieces;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
        pieces.push_back(
            {Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)), delayMs, {}});
        from = to;
    }
    return pieces;
}

// What a loop saw of one connect: the waits that the steps asked for, in
// order, and the last step's result.
struct Driven {
    std::vector<int32_t> wants;
    int32_t result = kUnset;
    int32_t error = kUnset;
    PrinterInfo info;
    Driven() { std::memset(info.bytes, 0xEE, sizeof info.bytes); }
};

// Polls `s` until the connect is over or 20 steps passed, waiting up to
// `waitMs` on the socket (or sleeping, for a wait of 0) between steps.
Driven Drive(PrinterSession* s, std::int32_t waitMs = 1000) {
    Driven d;
    for (int step = 0; step < 20; ++step) {
        int32_t wants = kUnset;
        d.result = PL_ConnectPoll(s, &d.error, &d.info, &wants);
        if (d.result != PL_IN_PROGRESS) break;
        d.wants.push_back(wants);
        if (wants == 0) {
            platform::SleepMs(static_cast<std::uint32_t>(waitMs));
        } else {
            platform::WaitSocket(s->sock, wants, waitMs);
        }
    }
    return d;
}

class ConnectStepsTest : public PrinterTest<Scripted> {
protected:
    PrinterSession* Start(int32_t kind = SESSION_STREAM_MAIN) {
        PrinterSession* s = nullptr;
        int32_t error = kUnset;
        EXPECT_EQ(PL_ConnectStart(&s, kind, &error, FAMILY_IPV4, kPrinter, 0), RC_OK) << error;
        return s;
    }
    void Close(PrinterSession* s) {
        int32_t error = 0;
        EXPECT_EQ(P_Close(s, &error), RC_OK);
    }
};

constexpr int32_t W = PL_WAIT_WRITABLE;
constexpr int32_t R = PL_WAIT_READABLE;

struct StepCase {
    const char* name;
    std::uint32_t connectMs;
    std::vector<ScriptedMessage> printer;
    std::vector<int32_t> wants;  // what the steps asked for, in order
    int32_t result;
    int32_t error;  // kUnset: not written
    bool infoFilled;
    std::uint32_t elapsedMs;  // virtual time until the last step
};

TEST_F(ConnectStepsTest, EachStepAsksForWhatItWaitsOn) {
    const Bytes accepted = Acceptance(2);
    Bytes wrongClass = accepted;
    wrongClass[0] = 0xF1;
    const std::vector<StepCase> cases = {
        {"accepted", 20, {{accepted, 30, {}}}, {W, R}, RC_OK, kUnset, true, 50},
        // The connect stood at once and the acceptance with it.
        {"accepted with the connect", 0, {{accepted, 0, {}}}, {}, RC_OK, kUnset, true, 0},
        {"acceptance in three pieces", 5, Cut(accepted, {7, 60}, 10), {W, R, R, R}, RC_OK, kUnset, true, 35},
        {"acceptance cut inside the length word", 5, Cut(accepted, {3, 119}, 1), {W, R, R, R}, RC_OK, kUnset, true, 8},
        {"refused", 5, {{Acceptance(1), 1, {}}}, {W, R}, 1, kUnset, true, 6},
        {"first message not an acceptance", 5, {{wrongClass, 1, {}}}, {W, R}, RC_BAD_REPLY, kUnset, false, 6},
        {"closed during the acceptance",
         5,
         {{Bytes(accepted.begin(), accepted.begin() + 40), 1, {}}, {Bytes{}, 2, {}}},
         {W, R, R},
         RC_PEER_CLOSED,
         kUnset,
         false,
         8},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.printer);
        peer.SetConnectTime(c.connectMs);
        PrinterSession* s = Start();
        ASSERT_NE(s, nullptr);
        const Driven d = Drive(s);
        EXPECT_EQ(d.wants, c.wants);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.info.bytes[0], c.infoFilled ? 0x5A : 0xEE);
        EXPECT_EQ(peer.ElapsedMs(), c.elapsedMs);
        if (c.result != RC_OK) {
            // The connect is over: a further step repeats its result and
            // writes nothing.
            Driven again;
            int32_t wants = kUnset;
            EXPECT_EQ(PL_ConnectPoll(s, &again.error, &again.info, &wants), c.result);
            EXPECT_EQ(again.error, kUnset);
            EXPECT_EQ(wants, kUnset);
            EXPECT_EQ(again.info.bytes[0], 0xEE);
        }
        Close(s);
    }
}

// The socket calls that fail a step end the connect with their error.
TEST_F(ConnectStepsTest, SocketFailuresEndTheConnectWithTheirErrors) {
    struct Case {
        const char* name;
        Call call;
        int number;
        std::vector<int32_t> wants;
    };
    const std::vector<Case> cases = {
        {"the printer refuses the connect", Call::kConnectOutcome, 10061, {W}},
        {"no route to the printer", Call::kConnectOutcome, 10065, {W}},
        {"the wait for the connect fails", Call::kWaitSocket, 10038, {}},
        {"reset during the acceptance", Call::kReceive, 10054, {W}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer({{Acceptance(2), 5, {}}});
        peer.SetConnectTime(3);
        fault::FailNth(c.call, 1, c.number);
        PrinterSession* s = Start();
        ASSERT_NE(s, nullptr);
        const Driven d = Drive(s);
        EXPECT_EQ(d.wants, c.wants);
        EXPECT_EQ(d.result, RC_SOCKET_ERROR);
        EXPECT_EQ(d.error, c.number);
        EXPECT_EQ(d.info.bytes[0], 0xEE);
        Close(s);
        fault::Reset();
    }
}

TEST_F(ConnectStepsTest, AConnectThatFailsAtOnceLeavesNoSession) {
    ScriptedPeer peer(std::vector<ScriptedMessage>{});
    fault::FailNth(Call::kStartConnect, 1, 10051);
    PrinterSession* s = reinterpret_cast<PrinterSession*>(&peer);
    int32_t error = kUnset;
    EXPECT_EQ(PL_ConnectStart(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, 0), RC_SOCKET_ERROR);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(error, 10051);
}

// Until its acceptance has come, a session sends and takes nothing: the
// printer's first message is the connect's own.
TEST_F(ConnectStepsTest, ASessionStillConnectingSendsAndReceivesNothing) {
    ScriptedPeer peer({{Acceptance(2), 50, {}}});
    peer.SetConnectTime(10);
    PrinterSession* s = Start();
    ASSERT_NE(s, nullptr);
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step == 0 ? "connecting" : "awaiting the acceptance");
        int32_t error = kUnset;
        const int32_t sequence = 7;
        EXPECT_EQ(P_TestUnitReady(s, &error, &sequence), RC_SOCKET_ERROR);
        EXPECT_EQ(error, 10057);
        int32_t got = kUnset, kind = kUnset, length = kUnset;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        error = kUnset;
        EXPECT_EQ(P_CheckReply(s, &error, &got, &kind, data, &length, 0), RC_SOCKET_ERROR);
        EXPECT_EQ(error, 10057);
        int32_t held = kUnset;
        EXPECT_EQ(PL_HeldMessages(s, &held), RC_OK);
        EXPECT_EQ(held, 0);
        int32_t wants = 0;
        PrinterInfo info;
        EXPECT_EQ(PL_ConnectPoll(s, &error, &info, &wants), PL_IN_PROGRESS);
        platform::WaitSocket(s->sock, wants, 15);
    }
    EXPECT_TRUE(peer.Sent().empty());
    const Driven d = Drive(s);
    EXPECT_EQ(d.result, RC_OK);
    int32_t error = kUnset;
    const int32_t sequence = 7;
    EXPECT_EQ(P_TestUnitReady(s, &error, &sequence), RC_OK);
    EXPECT_EQ(peer.Sent().size(), 1u);
    Close(s);
}

TEST_F(ConnectStepsTest, CloseInTheMiddleOfEachStepReleasesEverything) {
    const Bytes accepted = Acceptance(2);
    for (std::uint32_t connectMs : {fault::kNeverMs, 5u}) {
        ScriptedPeer peer({{Bytes(accepted.begin(), accepted.begin() + 30), 1, {}}});
        peer.SetConnectTime(connectMs);
        PrinterSession* s = Start();
        ASSERT_NE(s, nullptr);
        int32_t error = 0, wants = 0;
        PrinterInfo info;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(PL_ConnectPoll(s, &error, &info, &wants), PL_IN_PROGRESS);
            platform::WaitSocket(s->sock, wants, 10);
        }
        EXPECT_EQ(wants, connectMs == fault::kNeverMs ? W : R);
        Close(s);
        EXPECT_EQ(fault::HeldNow(), baseline_);
    }
}

// A busy local port 50701 is retried as P_Connect retries it, but each
// retry is a step: the step says there is nothing to watch, and a step
// before the pause has passed does not bind.
TEST_F(ConnectStepsTest, ADatagramSessionRetriesABusyPortInSteps) {
    ScriptedPeer peer(std::vector<ScriptedMessage>{});
    fault::FailNth(Call::kBind, 1, 10048);
    PrinterSession* s = Start(SESSION_DATAGRAM);
    ASSERT_NE(s, nullptr);
    fault::FailNth(Call::kBind, 1, 10048);
    int32_t error = kUnset, wants = kUnset;
    PrinterInfo info;
    std::memset(info.bytes, 0xEE, sizeof info.bytes);
    EXPECT_EQ(PL_ConnectPoll(s, &error, &info, &wants), PL_IN_PROGRESS);
    EXPECT_EQ(wants, 0);
    platform::SleepMs(499);
    EXPECT_EQ(PL_ConnectPoll(s, &error, &info, &wants), PL_IN_PROGRESS);
    EXPECT_EQ(fault::Count(Call::kBind), 1) << "a step before the pause has passed binds";
    platform::SleepMs(1);
    EXPECT_EQ(PL_ConnectPoll(s, &error, &info, &wants), PL_IN_PROGRESS);
    EXPECT_EQ(fault::Count(Call::kBind), 2);
    platform::SleepMs(500);
    EXPECT_EQ(PL_ConnectPoll(s, &error, &info, &wants), RC_OK);
    EXPECT_EQ(fault::Count(Call::kBind), 3);
    EXPECT_EQ(error, 10048) << "the last failed attempt's error, as P_Connect leaves it";
    EXPECT_EQ(info.bytes[0], 0xEE);
    EXPECT_EQ(peer.ElapsedMs(), 1000u);
    Close(s);
}

TEST_F(ConnectStepsTest, ADatagramPortThatStaysBusyFailsAfterElevenAttempts) {
    ScriptedPeer peer(std::vector<ScriptedMessage>{});
    fault::FailAlways(Call::kBind, 10048);
    PrinterSession* s = Start(SESSION_DATAGRAM);
    ASSERT_NE(s, nullptr);
    const Driven d = Drive(s, 500);
    EXPECT_EQ(d.result, RC_SOCKET_ERROR);
    EXPECT_EQ(d.error, 10048);
    EXPECT_EQ(d.wants, std::vector<int32_t>(10, 0));
    EXPECT_EQ(fault::Count(Call::kBind), 11);
    EXPECT_EQ(peer.ElapsedMs(), 5000u);
    Close(s);
}

// The caller's interface index is the scope of a link-local peer; without
// one the host's rule holds, as for P_Connect.
TEST_F(ConnectStepsTest, TheInterfaceIndexScopesALinkLocalPeer) {
    const std::uint8_t linkLocal[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::uint8_t global[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    struct Case {
        const char* name;
        const std::uint8_t* address;
        int32_t index;
        std::uint32_t scope;
        int lookups;
    };
    const std::vector<Case> cases = {
        {"link-local with an index", linkLocal, 7, 7, 0},
        {"link-local without one: the host's lookup", linkLocal, 0, 3, 1},
        {"global: the index is ignored", global, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(std::vector<ScriptedMessage>{});
        fault::SetHostVersion(platform::VersionResult::kNone, 0, 0);
        fault::SetLinkLocalZone(platform::ZoneResult::kFound, 3);
        PrinterSession* s = nullptr;
        int32_t error = kUnset;
        ASSERT_EQ(PL_ConnectStart(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV6, c.address, c.index), RC_OK);
        EXPECT_EQ(s->peerV6.scopeId, c.scope);
        EXPECT_EQ(fault::Count(Call::kLinkLocalZone), c.lookups);
        Close(s);
        fault::Reset();
    }
    PrinterSession* s = nullptr;
    int32_t error = kUnset;
    EXPECT_EQ(PL_ConnectStart(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV6, linkLocal, -1), RC_BAD_PARAMETER);
    EXPECT_EQ(s, nullptr);
}

TEST_F(ConnectStepsTest, ArgumentChecksWriteNothing) {
    PrinterSession* sentinel = reinterpret_cast<PrinterSession*>(this);
    PrinterSession* s = sentinel;
    int32_t error = kUnset;
    PrinterInfo info;
    EXPECT_EQ(PL_ConnectStart(nullptr, 0, &error, 0, kPrinter, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_ConnectStart(&s, 0, nullptr, 0, kPrinter, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_ConnectStart(&s, 0, &error, 0, nullptr, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_ConnectStart(&s, 4, &error, 0, kPrinter, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_ConnectWithin(&s, 0, &error, 0, kPrinter, 0, nullptr, 100), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_ConnectWithin(&s, 0, &error, 0, kPrinter, 0, &info, -1), RC_BAD_PARAMETER);
    EXPECT_EQ(PL_ConnectWithin(&s, -1, &error, 0, kPrinter, 0, &info, 100), RC_BAD_PARAMETER);
    EXPECT_EQ(s, sentinel);
    EXPECT_EQ(error, kUnset);
    int32_t wants = kUnset;
    EXPECT_EQ(PL_ConnectPoll(nullptr, &error, &info, &wants), RC_BAD_PARAMETER);
    EXPECT_EQ(wants, kUnset);
}

// ---- PL_ConnectWithin --------------------------------------------------------

struct WithinCase {
    const char* name;
    std::uint32_t connectMs;
    std::vector<ScriptedMessage> printer;
    int32_t kind;
    int32_t boundMs;
    int32_t result;
    int32_t error;
    std::uint32_t elapsedMs;
};

TEST_F(ConnectStepsTest, ConnectWithinEndsAtItsBound) {
    const std::vector<WithinCase> cases = {
        {"an address that never answers", fault::kNeverMs, {}, SESSION_STREAM_MAIN, 3000, RC_SOCKET_ERROR, 10060, 3000},
        {"a printer that never sends its acceptance", 40, {}, SESSION_STREAM_MAIN, 3000, RC_SOCKET_ERROR, 10060, 3000},
        // Within a longer bound P_Connect's own 30 s for the acceptance end it.
        {"the acceptance's own limit", 40, {}, SESSION_STREAM_MAIN, 60000, RC_TIMEOUT, kUnset, 30040},
        {"accepted within the bound", 40, {{Acceptance(2), 200, {}}}, SESSION_STREAM_MAIN, 3000, RC_OK, kUnset, 240},
        {"acceptance just at the bound",
         40,
         {{Acceptance(2), 2960, {}}},
         SESSION_STREAM_MAIN,
         3000,
         RC_OK,
         kUnset,
         3000},
        {"acceptance just after it",
         40,
         {{Acceptance(2), 2961, {}}},
         SESSION_STREAM_MAIN,
         3000,
         RC_SOCKET_ERROR,
         10060,
         3000},
        {"a bound of 0", 40, {}, SESSION_STREAM_MAIN, 0, RC_SOCKET_ERROR, 10060, 0},
        {"refused", 10, {{Acceptance(1), 10, {}}}, SESSION_STREAM_AUX, 3000, 1, kUnset, 20},
    };
    for (const WithinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.printer);
        peer.SetConnectTime(c.connectMs);
        PrinterSession* s = reinterpret_cast<PrinterSession*>(this);
        int32_t error = kUnset;
        PrinterInfo info;
        EXPECT_EQ(PL_ConnectWithin(&s, c.kind, &error, FAMILY_IPV4, kPrinter, 0, &info, c.boundMs), c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(peer.ElapsedMs(), c.elapsedMs);
        EXPECT_EQ(s != nullptr, c.result == RC_OK);
        if (s != nullptr) Close(s);
        EXPECT_EQ(fault::HeldNow(), baseline_);
    }
}

TEST_F(ConnectStepsTest, ConnectWithinSleepsOutABusyPortWithinItsBound) {
    for (const int32_t bound : {1200, 8000}) {
        SCOPED_TRACE(bound);
        ScriptedPeer peer(std::vector<ScriptedMessage>{});
        fault::FailAlways(Call::kBind, 10048);
        PrinterSession* s = nullptr;
        int32_t error = kUnset;
        PrinterInfo info;
        const int32_t rc = PL_ConnectWithin(&s, SESSION_DATAGRAM, &error, FAMILY_IPV4, kPrinter, 0, &info, bound);
        EXPECT_EQ(rc, RC_SOCKET_ERROR);
        // Within 1200 ms three attempts, at 0, 500 and 1000 ms; within
        // 8000 ms all eleven, the last at 5000 ms.
        EXPECT_EQ(error, bound == 1200 ? 10060 : 10048);
        EXPECT_EQ(fault::Count(Call::kBind), bound == 1200 ? 3 : 11);
        EXPECT_EQ(peer.ElapsedMs(), bound == 1200 ? 1200u : 5000u);
        EXPECT_EQ(s, nullptr);
        fault::Reset();
    }
}

}  // namespace
}  // namespace korvane::testing
