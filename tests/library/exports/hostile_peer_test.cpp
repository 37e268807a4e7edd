// SPDX-License-Identifier: MIT
// The card job and every extended call against a printer that misbehaves
// in each of its hostile ways: every call ends within its waits with one
// of its documented codes (the exact one where the mode does not depend on
// timing), the session then still closes cleanly, and
// nothing is left held.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/result_codes.h"
#include "simulator/hostile_peer.h"
#include "tests/support/network_placement.h"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t kReplyWaitMs = 300;
// The extended calls wait 3000 ms per awaited answer; a hostile printer
// can make them wait for a few answers at most (four foreign ones, or a
// time-out).
constexpr auto kExtendedLimit = milliseconds(5 * 3000 + 1000);
const auto kReplyLimit = milliseconds(kReplyWaitMs + 700);

const std::set<int32_t> kCommandResults = {RC_OK, RC_SOCKET_ERROR};
const std::set<int32_t> kReplyResults = {
    0, 1, RC_ERROR_REPLY, RC_BAD_REPLY, RC_TIMEOUT, RC_PEER_CLOSED, RC_SOCKET_ERROR};

bool IsExtendedResult(int32_t rc) {
    return rc >= 0 || rc == XRC_PEER_CLOSED || rc == XRC_NO_ANSWER || rc == XRC_BAD_REPLY || rc == XRC_BAD_DATA ||
           rc == XRC_NOT_ACCEPTED || XRC_IS_DEVICE_ERROR(rc) || XRC_IS_SOCKET_ERROR(rc);
}

// The exact results of the modes whose effect does not depend on timing
// (the hostile printer's random choices follow a fixed seed); nullopt: the
// result depends on how the pieces, noise or resets meet the library's
// receives, and only has to be one of the documented codes.
struct Pinned {
    std::optional<int32_t> lock, vid, log, refresh, reply;
};

Pinned PinnedResults(sim::HostileMode mode) {
    const int32_t tooLarge = ToExtendedResult(RC_SOCKET_ERROR, platform::wsa::kMessageSize);
    switch (mode) {
        case sim::HostileMode::kGarbage: return {XRC_BAD_REPLY, XRC_BAD_REPLY, XRC_BAD_REPLY, 0, RC_BAD_REPLY};
        // A stream waits for the rest of a cut answer, which never comes; a
        // cut datagram is refused.
        case sim::HostileMode::kTruncated: return {XRC_NO_ANSWER, XRC_BAD_REPLY, XRC_BAD_REPLY, 0, 0};
        case sim::HostileMode::kOversized: return {XRC_BAD_REPLY, tooLarge, tooLarge, 0, RC_SOCKET_ERROR};
        // Datagrams go whole.
        case sim::HostileMode::kSplit: return {std::nullopt, 0, 0, 1, 0};
        // Four answers of foreign numbers, and the exchange gives up; the
        // search and P_CheckReply do not look at the number.
        case sim::HostileMode::kForeignSequence: return {XRC_NO_ANSWER, XRC_NO_ANSWER, XRC_NO_ANSWER, 1, 0};
        case sim::HostileMode::kFlood: return {};
        // A datagram answer is dropped.
        case sim::HostileMode::kReset: return {std::nullopt, XRC_NO_ANSWER, XRC_NO_ANSWER, 0, RC_TIMEOUT};
        // The empty datagram is passed over; streams answer as usual.
        case sim::HostileMode::kEmptyDatagram: return {0, 0, 0, 1, 0};
        default: return {};
    }
}

// The pinned result, or else any of the allowed ones.
std::function<bool(int32_t)> Exactly(std::optional<int32_t> pinned, std::function<bool(int32_t)> allowed) {
    if (!pinned) return allowed;
    return [expected = *pinned](int32_t rc) { return rc == expected; };
}

// Times a call and checks its result against the allowed ones.
template <class F>
int32_t Timed(const char* what, milliseconds limit, F call, const std::function<bool(int32_t)>& allowed) {
    const auto start = Clock::now();
    const int32_t rc = call();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_TRUE(allowed(rc)) << what << " returned " << rc;
    EXPECT_LE(took, limit) << what << " took " << took.count() << " ms";
    return rc;
}

// What the card job's collections gave.
struct JobOutcome {
    std::multiset<int32_t> replies;  // P_CheckReply's results
    int matching = 0;                // accepted answers that carried the command's number
    int commands = 0;
};

// The main-channel part of the demo's card job: each command followed by
// the collection of its answer.
JobOutcome RunCardJob(PrinterSession* session) {
    JobOutcome outcome;
    int32_t error = 0, sequence = 1;
    const std::uint8_t plane[256] = {7};
    const std::uint8_t table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t track[] = {'1', '2', '3'};
    const std::vector<std::pair<const char*, std::function<int32_t()>>> commands = {
        {"P_TestUnitReady", [&] { return P_TestUnitReady(session, &error, &sequence); }},
        {"P_LoadCard", [&] { return P_LoadCard(session, &error, &sequence, 1, 0, 0, 0); }},
        {"P_ImageOut", [&] { return P_ImageOut(session, &error, &sequence, plane, sizeof plane, PLANE_1, 0); }},
        {"P_LUTOut", [&] { return P_LUTOut(session, &error, &sequence, table, sizeof table, PLANE_1); }},
        {"P_PrintOnFilm", [&] { return P_PrintOnFilm(session, &error, &sequence, PRINT_PLANES_1_2_4, 0, 0); }},
        {"P_PrintOnCard", [&] { return P_PrintOnCard(session, &error, &sequence, 0, 0, 0, 0, 0); }},
        {"P_WriteMG",
         [&] {
             return P_WriteMG(session, &error, &sequence, 0, 0, nullptr, MG_TRACK2_CODE36, sizeof track, track, 0, 0,
                              nullptr);
         }},
        {"P_ReadMG", [&] { return P_ReadMG(session, &error, &sequence, 0, MG_TRACK2_CODE36, 0); }},
        {"P_QueryQueueStatus", [&] { return P_QueryQueueStatus(session, &error, &sequence); }},
        {"P_SendPrintJob", [&] { return P_SendPrintJob(session, &error, u"card", u"hostile"); }},
        {"P_MoveCard", [&] { return P_MoveCard(session, &error, &sequence, 5, 0, 0, 0); }},
    };
    const auto isCommandResult = [](int32_t rc) { return kCommandResults.count(rc) == 1; };
    const auto isReplyResult = [](int32_t rc) { return kReplyResults.count(rc) == 1; };
    for (const auto& [name, command] : commands) {
        ++sequence;
        ++outcome.commands;
        Timed(name, milliseconds(500), command, isCommandResult);
        // Two collections: the answer, and whatever a flood or a split put
        // behind it.
        for (int i = 0; i < 2; ++i) {
            std::uint8_t data[REPLY_DATA_CAPACITY];
            int32_t answered = 0, kind = 0, length = 0;
            const int32_t rc = Timed(
                "P_CheckReply", kReplyLimit,
                [&] { return P_CheckReply(session, &error, &answered, &kind, data, &length, kReplyWaitMs); },
                isReplyResult);
            EXPECT_GE(length, 0);
            EXPECT_LE(length, REPLY_DATA_CAPACITY);
            outcome.replies.insert(rc);
            if ((rc == 0 || rc == 1 || rc == RC_ERROR_REPLY) && answered == sequence) ++outcome.matching;
        }
    }
    return outcome;
}

// That the printer did misbehave as asked, seen from the library.
void ExpectVisible(sim::HostileMode mode, const JobOutcome& o) {
    switch (mode) {
        case sim::HostileMode::kGarbage:
        case sim::HostileMode::kTruncated:
        case sim::HostileMode::kOversized: EXPECT_GT(o.replies.count(RC_BAD_REPLY), 0u); break;
        // A stream takes each answer by its length word: the pieces make one
        // whole answer per command, each under its command's number (the
        // print-job announcement's answer carries the announcement's fixed
        // number).
        case sim::HostileMode::kSplit:
            EXPECT_EQ(o.replies.count(RC_BAD_REPLY), 0u);
            EXPECT_EQ(static_cast<int>(o.replies.count(0) + o.replies.count(1) + o.replies.count(RC_ERROR_REPLY)),
                      o.commands);
            EXPECT_EQ(o.matching, o.commands - 1);
            break;
        case sim::HostileMode::kForeignSequence:
            EXPECT_EQ(o.matching, 0);
            EXPECT_GT(o.replies.count(0) + o.replies.count(1) + o.replies.count(RC_ERROR_REPLY), 0u);
            break;
        // Noise on a stream announces lengths of its own: refused, and
        // passed over.
        case sim::HostileMode::kFlood: EXPECT_GT(o.replies.count(RC_BAD_REPLY), 0u); break;
        case sim::HostileMode::kReset:
            EXPECT_GT(o.replies.count(RC_PEER_CLOSED) + o.replies.count(RC_SOCKET_ERROR), 0u);
            break;
        default: break;
    }
}

const sim::HostileMode kModes[] = {sim::HostileMode::kGarbage,         sim::HostileMode::kTruncated,
                                   sim::HostileMode::kOversized,       sim::HostileMode::kSplit,
                                   sim::HostileMode::kForeignSequence, sim::HostileMode::kFlood,
                                   sim::HostileMode::kReset,           sim::HostileMode::kEmptyDatagram};

std::string ModeName(const ::testing::TestParamInfo<sim::HostileMode>& info) {
    std::string name = sim::HostileModeName(info.param);
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

void Hostile(sim::Simulator& sim, sim::HostileMode mode) {
    sim::Faults faults = sim.CurrentFaults();
    faults.hostile = {mode, 8};
    sim.SetFaults(faults);
}

// On loopback: the card job on the main channel, and the security lock on
// the secure channel.
class HostileStreamTest : public PrinterTest<OnLoopback>, public ::testing::WithParamInterface<sim::HostileMode> {
    Answering PrinterAnswers() override { return Answering::kEverything; }

protected:
    void SetUp() override {
        PrinterTest::SetUp();
        if (HasFatalFailure()) return;
        Hostile(*sim_, GetParam());
    }
};

TEST_P(HostileStreamTest, CardJobEndsEveryCallWithinItsWait) {
    PrinterSession* session = nullptr;
    PrinterInfo info;
    int32_t error = 0;
    ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session, &info, &error), RC_OK);
    ExpectVisible(GetParam(), RunCardJob(session));
    EXPECT_EQ(P_Close(session, &error), RC_OK);
}

TEST_P(HostileStreamTest, SecurityLockEndsWithinItsWaits) {
    const std::uint8_t data[] = {1, 2};
    for (const int32_t function : {0x20, 0x23}) {
        Timed(
            "Px_SecurityLock", kExtendedLimit,
            [&] { return Px_SecurityLock(FAMILY_IPV4, address_.data(), function, data, sizeof data); },
            Exactly(PinnedResults(GetParam()).lock, IsExtendedResult));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, HostileStreamTest, ::testing::ValuesIn(kModes), ModeName);

// In a test network: the datagram calls, whose local port 50701 a printer
// on the same host would hold.
class HostileDatagramTest : public PrinterTest<OnTestNetwork>, public ::testing::WithParamInterface<sim::HostileMode> {
    Answering PrinterAnswers() override { return Answering::kEverything; }
    sim::SecureSettings Settings() override { return FixedLog("log"); }

protected:
    void SetUp() override {
        PrinterTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        Hostile(*sim_, GetParam());
    }
};

TEST_P(HostileDatagramTest, ExtendedCallsAndDiscoveryEndWithinTheirWaits) {
    const auto v4 = printer().ipv4;
    const Pinned pinned = PinnedResults(GetParam());
    const auto isReplyResult = [](int32_t rc) { return kReplyResults.count(rc) == 1; };
    testnet::RunInNamespace(library().ns, [&] {
        std::uint8_t id[VENDOR_ID_SIZE];
        std::uint8_t log[LOG_DATA_MAX];
        int32_t length = 0;
        Timed(
            "Px_GetVID", kExtendedLimit, [&] { return Px_GetVID(FAMILY_IPV4, v4.data(), 0x4B56, id, &length); },
            Exactly(pinned.vid, IsExtendedResult));
        Timed(
            "Px_GetLogData", kExtendedLimit, [&] { return Px_GetLogData(FAMILY_IPV4, v4.data(), log, &length); },
            Exactly(pinned.log, IsExtendedResult));

        // A flood cannot keep the search going past its overrun.
        PrinterList* list = nullptr;
        ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
        int32_t error = 0;
        Timed(
            "P_RefreshPrinterList", milliseconds(1500 + DISCOVERY_OVERRUN_MS + 1500 + 500),
            [&] { return P_RefreshPrinterList(0, &list, &error, 0); },
            Exactly(pinned.refresh, [](int32_t rc) { return rc == 0 || rc == 1; }));
        EXPECT_EQ(U_FreePrinterList(&list), RC_OK);

        // A datagram session's request and whatever comes back for it.
        PrinterSession* session = nullptr;
        PrinterInfo info;
        ASSERT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV4, v4.data(), &info, 0), RC_OK);
        const int32_t sequence = 9;
        ASSERT_EQ(P_WhoAreYou(session, &error, &sequence), RC_OK);
        std::uint8_t data[REPLY_DATA_CAPACITY];
        int32_t answered = 0, kind = 0;
        Timed(
            "P_CheckReply", kReplyLimit,
            [&] { return P_CheckReply(session, &error, &answered, &kind, data, &length, kReplyWaitMs); },
            Exactly(pinned.reply, isReplyResult));
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    });
}

INSTANTIATE_TEST_SUITE_P(EveryMode, HostileDatagramTest, ::testing::ValuesIn(kModes), ModeName);

}  // namespace
}  // namespace korvane::testing
