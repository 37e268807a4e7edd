// SPDX-License-Identifier: MIT
// A stream send that stopped part-way, against a scripted printer: the rest
// of its message never goes out, so the printer would read the next one as
// that rest. Every later send on the session then fails at once with
// WSAECONNABORTED and sends nothing, while receives still deliver what
// arrives and P_Close closes as always. A send that failed before any byte
// went out leaves the session in step.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "korvane.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::Call;
using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;
namespace wsa = platform::wsa;

const std::uint8_t kPrinter[4] = {127, 0, 0, 1};
const platform::SenderAddress kFromPrinter = SenderV4(127, 0, 0, 1);

// The printer's bare answer with sequence number 9.
Bytes Answer() {
    Bytes m(16, 0);
    m[0] = 0xF1;
    m[2] = 5;
    m[7] = 2;
    m[15] = 9;
    return m;
}

const std::uint8_t kPlane[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const int32_t kSequence = 5;

// The session's sends, each through the call that the platform makes of it.
struct Sender {
    const char* name;
    Call call;
    std::function<int32_t(PrinterSession*, int32_t*)> send;
};
const Sender kSenders[] = {
    {"P_TestUnitReady", Call::kSend, [](PrinterSession* s, int32_t* e) { return P_TestUnitReady(s, e, &kSequence); }},
    {"P_KeepAlive", Call::kSend, [](PrinterSession* s, int32_t* e) { return P_KeepAlive(s, e); }},
    {"P_ImageOut", Call::kSendPieces,
     [](PrinterSession* s, int32_t* e) { return P_ImageOut(s, e, &kSequence, kPlane, 8, PLANE_1, 0); }},
    {"P_LUTOut", Call::kSendPieces,
     [](PrinterSession* s, int32_t* e) { return P_LUTOut(s, e, &kSequence, kPlane, 8, PLANE_1); }},
};

class SendOutOfStepTest : public PrinterTest<Scripted> {};

TEST_F(SendOutOfStepTest, ASendThatStoppedPartWayStopsEverySendAfterIt) {
    const struct {
        const char* name;
        int first;  // the send that fails, in kSenders
        int taken;  // bytes of its message that went out first
        int32_t error;
        bool outOfStep;
    } cases[] = {
        {"a command cut after 8 of its 20 bytes at the stall bound", 0, 8, wsa::kTimedOut, true},
        {"a command cut one byte short", 0, 19, wsa::kConnectionReset, true},
        {"a command that failed before any byte went", 0, 0, wsa::kTimedOut, false},
        {"a plane cut after its 28-byte head", 2, 28, wsa::kTimedOut, true},
        {"a plane cut after one byte", 2, 1, wsa::kNoBuffers, true},
        {"a plane that failed before any byte went", 2, 0, wsa::kConnectionReset, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer({{ScriptedAcceptance(), 0, kFromPrinter}, {Answer(), 5, kFromPrinter}});
        fault::Reset();
        PrinterSession* session = nullptr;
        PrinterInfo info{};
        int32_t error = 0;
        ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);

        const Sender& first = kSenders[c.first];
        fault::FailNthAfter(first.call, 1, c.taken, c.error);
        EXPECT_EQ(first.send(session, &error), RC_SOCKET_ERROR);
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(peer.Sent().size(), c.taken > 0 ? 1u : 0u);
        if (c.taken > 0) {
            EXPECT_EQ(peer.Sent()[0].size(), static_cast<std::size_t>(c.taken)) << "the cut message's first bytes";
        }

        for (const Sender& next : kSenders) {
            SCOPED_TRACE(next.name);
            const std::size_t sentBefore = peer.Sent().size();
            const int callsBefore = fault::Count(Call::kSend) + fault::Count(Call::kSendPieces);
            error = -77;
            const int32_t rc = next.send(session, &error);
            const int calls = fault::Count(Call::kSend) + fault::Count(Call::kSendPieces) - callsBefore;
            if (c.outOfStep) {
                EXPECT_EQ(rc, RC_SOCKET_ERROR);
                EXPECT_EQ(error, wsa::kConnectionAborted);
                EXPECT_EQ(calls, 0) << "the platform was asked to send";
                EXPECT_EQ(peer.Sent().size(), sentBefore) << "something went out";
            } else {
                EXPECT_EQ(rc, RC_OK);
                EXPECT_EQ(error, -77);
                EXPECT_EQ(calls, 1);
                EXPECT_EQ(peer.Sent().size(), sentBefore + 1);
            }
        }

        // What the printer sends still arrives.
        int32_t sequence = 0, kind = -1, length = -1;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        EXPECT_EQ(P_CheckReply(session, &error, &sequence, &kind, data, &length, 100), 0);
        EXPECT_EQ(sequence, 9);
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    }
}

}  // namespace
}  // namespace korvane::testing
