// SPDX-License-Identifier: MIT
// Opening and closing stream sessions against the printer simulator.
#include <chrono>
#include <cstring>

#include "session/printer_session.h"
#include "session/session_io.h"
#include "tests/support/session_fixture.h"
#include "tests/support/socket_options.h"

namespace korvane::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each test opens its sessions against the simulator sim_ and weighs fault::HeldNow() against
// baseline_: an open session holds one socket and one startup more, and a connect that failed must
// hold nothing more.
class ConnectTest : public PrinterTest<OnLoopback> {};

TEST_F(ConnectTest, EveryStreamChannelAcceptsAndDeliversThePrinterInfo) {
    for (const int32_t kind : {SESSION_STREAM_MAIN, SESSION_STREAM_SECURE, SESSION_STREAM_AUX}) {
        PrinterSession* session = nullptr;
        PrinterInfo info{};
        // -77 is a marker that no expected result uses, so finding it afterwards shows that the
        // call left the error word alone.
        int32_t error = -77;
        ASSERT_EQ(Connect(kind, &session, &info, &error), RC_OK) << "kind " << kind;
        ASSERT_NE(session, nullptr);
        EXPECT_TRUE(InfoMatches(info));
        EXPECT_EQ(error, -77) << "the error word is written only on socket failures";
        EXPECT_EQ(session->kind, kind);
        EXPECT_EQ(session->socketType, 1);
        EXPECT_TRUE(NoDelayOn(session->sock)) << "kind " << kind << ": every message leaves at once";
        // The sessions are open one at a time, each closed before the next kind connects, so the
        // count is one above the baseline in every round.
        EXPECT_EQ(fault::HeldNow().sockets, baseline_.sockets + 1);
        EXPECT_EQ(fault::HeldNow().startups, baseline_.startups + 1);
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    }
    // One connection on each of the three channels shows that every kind went to its own; two
    // kinds sharing a channel would give 2 there and 0 elsewhere.
    EXPECT_EQ(sim_->AcceptedConnections(0), 1u);
    EXPECT_EQ(sim_->AcceptedConnections(2), 1u);
    EXPECT_EQ(sim_->AcceptedConnections(3), 1u);
}

TEST_F(ConnectTest, RefusalReturnsOneWithTheInfoAndNoSession) {
    sim::Faults faults;
    faults.acceptance = sim::AcceptanceMode::kRefuse;
    sim_->SetFaults(faults);
    // The handle starts as a non-null value that is never followed, so the null found after the
    // call must have been written by the connect.
    PrinterSession* session = reinterpret_cast<PrinterSession*>(0x1);
    PrinterInfo info{};
    int32_t error = 0;
    EXPECT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), 1);
    EXPECT_EQ(session, nullptr);
    EXPECT_TRUE(InfoMatches(info));
    // The simulator sees the close some time after Connect returns, hence a wait of up to 2 s
    // instead of a look at once.
    EXPECT_TRUE(sim_->WaitForClosedConnections(0, 1, milliseconds(2000)))
        << "the library closes the refused connection";
    EXPECT_EQ(P_Close(session, &error), RC_OK) << "closing the null handle is harmless";
}

TEST_F(ConnectTest, FirstMessageThatIsNotAnAcceptanceIsABadReply) {
    const auto acceptance = [this](std::size_t size, std::uint8_t cls, std::uint16_t code) {
        sim::Bytes m = sim::BuildAcceptance(2, sim_->Info());
        // Cuts the valid message short or pads it with zeros. The length word then follows the new
        // size (16 bytes give 2, 116 give 27, 124 give 29), so the message is whole as a stream
        // message and only its size is wrong.
        m.resize(size, 0);
        // A stream message is as long as its length word says.
        m[7] = static_cast<std::uint8_t>((size - 8) / 4);
        m[0] = cls;
        // The code goes out high byte first: 0x0102 becomes 1, 2. Its low byte equals that of the
        // valid code 2, so this case fails a check that looks at the low byte alone.
        m[1] = static_cast<std::uint8_t>(code >> 8);
        m[2] = static_cast<std::uint8_t>(code);
        return m;
    };
    // Each case departs from a good acceptance (120 bytes, class 0xF3, code 2) in one respect
    // only, so a case that connects names the check that is gone.
    const struct {
        const char* what;
        sim::Bytes message;
    } cases[] = {
        {"16 bytes", acceptance(16, 0xF3, 2)},   {"116 bytes", acceptance(116, 0xF3, 2)},
        {"124 bytes", acceptance(124, 0xF3, 2)}, {"class 0xF1", acceptance(120, 0xF1, 2)},
        {"code 3", acceptance(120, 0xF3, 3)},    {"code 0x0102", acceptance(120, 0xF3, 0x0102)},
    };
    for (const auto& c : cases) {
        sim::Faults faults;
        faults.acceptance = sim::AcceptanceMode::kMalformed;
        faults.malformedAcceptance = c.message;
        sim_->SetFaults(faults);
        PrinterSession* session = reinterpret_cast<PrinterSession*>(0x1);
        PrinterInfo info;
        // Fills the buffer with a pattern so that a copy made before the message was checked would
        // show at either of the two bytes looked at below.
        std::memset(&info, 0xAB, sizeof info);
        int32_t error = -77;
        EXPECT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_BAD_REPLY) << c.what;
        EXPECT_EQ(session, nullptr) << c.what;
        EXPECT_EQ(info.bytes[0], 0xAB) << c.what << ": the info buffer stays untouched";
        EXPECT_EQ(info.bytes[103], 0xAB) << c.what;
        EXPECT_EQ(error, -77) << c.what;
        EXPECT_EQ(fault::HeldNow(), baseline_) << c.what;
    }
}

TEST_F(ConnectTest, AcceptanceInPiecesIsJoinedByItsLengthWord) {
    // A stream does not keep message bounds: a 120-byte acceptance that
    // comes in 60-byte pieces is one acceptance.
    sim::Faults faults;
    // Two pieces of 60 bytes, 100 ms apart: a first read can find only half. The length word 28
    // stands for 8 + 28 * 4 = 120 bytes, which tells the reader to go on.
    faults.pieceSize = 60;
    faults.piecePause = milliseconds(100);
    sim_->SetFaults(faults);
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    EXPECT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_OK);
    EXPECT_TRUE(InfoMatches(info));
    EXPECT_EQ(P_Close(session, &error), RC_OK);
}

TEST_F(ConnectTest, PrinterThatClosesAtOnceIsPeerClosed) {
    sim::Faults faults;
    // An orderly close is an end of stream and not a socket failure, so it has a result of its own
    // and the error word keeps its marker.
    faults.acceptance = sim::AcceptanceMode::kClose;
    sim_->SetFaults(faults);
    PrinterSession* session = reinterpret_cast<PrinterSession*>(0x1);
    PrinterInfo info{};
    int32_t error = -77;
    EXPECT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_PEER_CLOSED);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(error, -77);
}

TEST_F(ConnectTest, SilentPrinterTimesOutAfterThirtySeconds) {
    sim::Faults faults;
    faults.acceptance = sim::AcceptanceMode::kSilent;
    sim_->SetFaults(faults);
    PrinterSession* session = reinterpret_cast<PrinterSession*>(0x1);
    PrinterInfo info{};
    int32_t error = -77;
    const auto start = steady_clock::now();
    EXPECT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_TIMEOUT);
    const auto waited = steady_clock::now() - start;
    // This test really waits. The lower bound leaves 100 ms for clocks that disagree, the upper
    // one 10 s for a busy machine.
    EXPECT_GE(waited, milliseconds(29900));
    EXPECT_LT(waited, milliseconds(40000));
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(error, -77);
    const auto waits = fault::Waits();
    // The whole bound is one wait of 30000 ms, not a row of shorter ones.
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0], 30000);
}

class NoListenerTest : public PrinterTest<OnLoopback> {
    sim::SimulatorOptions Options() override {
        sim::SimulatorOptions o;
        // The last entry, channel 3, gets no listener, so the host refuses a connect to it at
        // once.
        o.printer.channels = {true, true, true, false};
        return o;
    }
};

TEST_F(NoListenerTest, RefusedConnectIsASocketErrorWithItsWinsockNumber) {
    PrinterSession* session = reinterpret_cast<PrinterSession*>(0x1);
    PrinterInfo info{};
    int32_t error = 0;
    EXPECT_EQ(Connect(SESSION_STREAM_AUX, &session, &info, &error), RC_SOCKET_ERROR);
    // 10061 is WSAECONNREFUSED, expected on POSIX hosts too.
    EXPECT_EQ(error, 10061);
    EXPECT_EQ(session, nullptr);
}

TEST(ConnectArguments, RefusalsWriteNothingAndTouchNoPlatform) {
    fault::Reset();
    const std::uint8_t address[16] = {127, 0, 0, 1};
    PrinterInfo info{};
    int32_t error = -77;
    // Never followed. Bad arguments must leave the handle as it was, unlike a connect that fails
    // later, which sets it to null.
    PrinterSession* const sentinel = reinterpret_cast<PrinterSession*>(0x1234);
    PrinterSession* session = sentinel;
    const struct {
        const char* what;
        PrinterSession** session;
        int32_t kind;
        int32_t* error;
        const std::uint8_t* address;
        PrinterInfo* info;
    } cases[] = {
        {"null session handle", nullptr, 0, &error, address, &info},
        {"null error word", &session, 0, nullptr, address, &info},
        {"null address", &session, 0, &error, nullptr, &info},
        {"null info", &session, 0, &error, address, nullptr},
        {"null info on the datagram kind", &session, 1, &error, address, nullptr},
        {"kind 4", &session, 4, &error, address, &info},
        {"kind -1", &session, -1, &error, address, &info},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P_Connect(c.session, c.kind, c.error, 0, c.address, c.info, 0), RC_BAD_PARAMETER) << c.what;
        EXPECT_EQ(session, sentinel) << c.what << ": the handle stays as it was";
        EXPECT_EQ(error, -77) << c.what;
    }
    // Counted over all the cases together: the arguments are checked before anything is allocated
    // or started.
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
    EXPECT_EQ(fault::Count(fault::Call::kStartup), 0);
}

TEST(CloseArguments, NullSessionIsFineAndNullErrorWordIsRefused) {
    // The null session is looked at before the error word, so a null error word is refused only
    // for a real session.
    EXPECT_EQ(P_Close(nullptr, nullptr), RC_OK);
    int32_t error = 0;
    EXPECT_EQ(P_Close(nullptr, &error), RC_OK);
}

class CloseTest : public PrinterTest<OnLoopback> {};

TEST_F(CloseTest, NullErrorWordLeavesTheSessionWorking) {
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_OK);
    // A refused close releases nothing: the caller still owns the session and has to close it
    // again, as the end of this test does.
    EXPECT_EQ(P_Close(session, nullptr), RC_BAD_PARAMETER);

    // Length word 2 gives 8 + 2 * 4 = 16 bytes, the whole array, so the simulator can take it as
    // one complete message.
    const std::uint8_t message[16] = {0xF2, 0, 4, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(SessionSend(*session, &error, message, sizeof message), RC_OK);
    // Stops the test here if nothing came, since back() on an empty journal would be undefined.
    ASSERT_TRUE(sim_->WaitForMessages(1, milliseconds(2000)));
    EXPECT_EQ(sim_->Journal().back().bytes, sim::Bytes(message, message + 16));
    EXPECT_EQ(P_Close(session, &error), RC_OK);
}

TEST_F(CloseTest, FailedSocketCloseStillReleasesEverything) {
    PrinterSession* session = nullptr;
    PrinterInfo info{};
    int32_t error = 0;
    ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_OK);
    fault::FailNth(fault::Call::kCloseSocket, 1, 10038);
    // Unlike RC_BAD_PARAMETER, this failure comes after the session has been given up: the handle
    // must not be used or closed again.
    EXPECT_EQ(P_Close(session, &error), RC_SOCKET_ERROR);
    EXPECT_EQ(error, 10038);
    EXPECT_EQ(fault::HeldNow(), baseline_);
}

}  // namespace
}  // namespace korvane::testing
