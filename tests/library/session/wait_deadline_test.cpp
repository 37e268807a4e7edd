// SPDX-License-Identifier: MIT
// No wait of the library ends before its time, on a scripted clock that
// moves in microseconds: a wait that began part-way through a millisecond
// and was resumed after something arrived (a stranger's datagram, a piece of
// a message, a datagram that is no answer) still lasts its whole length,
// and no more than the millisecond to which a resumed wait is rounded up.
// Every waiting call: P_CheckReply on both kinds of session, P_Connect's
// acceptance wait, the discovery search and the confirmed exchange.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvane.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t kPrinter[4] = {127, 0, 0, 1};
const platform::SenderAddress kFromPrinter = SenderV4(127, 0, 0, 1);
const platform::SenderAddress kFromStranger = SenderV4(127, 0, 0, 2);
constexpr std::uint64_t kMs = 1000;

constexpr int32_t kNoSession = -1;

// One waiting call: the session it is given (kNoSession: it opens what it
// needs), what arrives while it waits (`arrivalUs` after it starts), its
// result, and how long it must wait: at least `waitMs`, and at most
// `waitMs` + `lateMs`.
struct Waiter {
    const char* name;
    int32_t kind;
    std::function<ScriptedMessage(std::uint64_t arrivalUs)> arrives;
    std::function<int32_t(PrinterSession* session)> call;
    int32_t result;
    std::uint64_t waitMs, lateMs;
};

int32_t CheckReply(PrinterSession* session, int32_t wait) {
    int32_t error = 0, sequence = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    return P_CheckReply(session, &error, &sequence, &kind, data, &length, wait);
}

ScriptedMessage StrangersAt(std::uint64_t at) { return {Bytes(16, 0xEE), 0, kFromStranger, at}; }

const Waiter kWaiters[] = {
    {"P_CheckReply on a datagram session, a stranger's datagram within the wait", SESSION_DATAGRAM, StrangersAt,
     [](PrinterSession* s) { return CheckReply(s, 20); }, RC_TIMEOUT, 20, 1},
    {"P_CheckReply on a stream session, a piece of an answer within the wait", SESSION_STREAM_MAIN,
     [](std::uint64_t at) {
         return ScriptedMessage{Bytes{0xF1, 0, 5, 0, 0, 0, 0, 2}, 0, kFromPrinter, at};
     },
     [](PrinterSession* s) { return CheckReply(s, 20); }, RC_TIMEOUT, 20, 1},
    {"P_Connect, the first piece of the acceptance within its wait", kNoSession,
     [](std::uint64_t at) {
         const Bytes whole = ScriptedAcceptance();
         return ScriptedMessage{Bytes(whole.begin(), whole.begin() + 60), 0, kFromPrinter, at};
     },
     [](PrinterSession*) {
         PrinterSession* session = nullptr;
         PrinterInfo info{};
         int32_t error = 0;
         return P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinter, &info, 0);
     },
     RC_TIMEOUT, 30000, 1},
    // The search rounds up its wait, and the receive a resumed one.
    {"P_RefreshPrinterList, a datagram that is no answer before the deadline", kNoSession,
     [](std::uint64_t at) {
         return ScriptedMessage{Bytes(16, 0xF2), 0, kFromStranger, at};
     },
     [](PrinterSession*) {
         PrinterList* list = nullptr;
         EXPECT_EQ(U_OpenPrinterList(&list), RC_OK);
         int32_t error = 0;
         const int32_t rc = P_RefreshPrinterList(0, &list, &error, 1500);
         U_FreePrinterList(&list);
         return rc;
     },
     0, 1500, 2},
    {"Px_GetLogData's wait for the answer, a stranger's datagram within it", kNoSession, StrangersAt,
     [](PrinterSession*) {
         std::uint8_t log[LOG_DATA_MAX];
         int32_t length = 0;
         return Px_GetLogData(FAMILY_IPV4, kPrinter, log, &length);
     },
     XRC_NO_ANSWER, 3000, 1},
};

class WaitDeadlineTest : public PrinterTest<Scripted> {};

// Each call begins at several points of a millisecond and is woken at
// several points of its wait, near millisecond bounds among them; a
// millisecond tick would end many of these up to a millisecond early.
TEST_F(WaitDeadlineTest, NoWaitEndsBeforeItsTime) {
    for (const Waiter& w : kWaiters) {
        for (const std::uint64_t phase : {0u, 100u, 500u, 900u, 999u}) {
            for (const std::uint64_t arrival : {1u, 4100u, 4999u, 5001u, 19999u}) {
                SCOPED_TRACE(::testing::Message() << w.name << ", starting " << phase << " us into a millisecond, "
                                                  << "woken " << arrival << " us into the wait");
                std::vector<ScriptedMessage> script;
                if (w.kind == SESSION_STREAM_MAIN) script.push_back({ScriptedAcceptance(), 0, kFromPrinter});
                script.push_back(w.arrives(arrival));
                ScriptedPeer peer(script);
                PrinterSession* session = nullptr;
                int32_t error = 0;
                if (w.kind != kNoSession) {
                    PrinterInfo info{};
                    ASSERT_EQ(P_Connect(&session, w.kind, &error, FAMILY_IPV4, kPrinter, &info, 0), RC_OK);
                    ASSERT_LT(peer.ElapsedUs(), kMs) << "the session opened without waiting";
                }
                peer.Advance(phase);
                const std::uint64_t start = peer.ElapsedUs();
                EXPECT_EQ(w.call(session), w.result);
                const std::uint64_t took = peer.ElapsedUs() - start;
                EXPECT_GE(took, w.waitMs * kMs) << "the wait ended early";
                EXPECT_LE(took, (w.waitMs + w.lateMs) * kMs);
                if (session != nullptr) {
                    EXPECT_EQ(P_Close(session, &error), RC_OK);
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvane::testing
