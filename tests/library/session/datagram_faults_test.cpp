// SPDX-License-Identifier: MIT
// The datagram channel and the secured datagram exchanges over a link that
// loses, duplicates and delays datagrams, over IPv4 and link-local IPv6.
// Loss and duplication follow the link's fixed pattern (link_faults.h), so
// the test knows which datagrams cross and asserts exactly what arrives.
#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/faulty_network.h"

namespace korvane::testing {
namespace {

constexpr int32_t kWaitMs = 200;         // the caller's wait for each answer
constexpr int32_t kDrainWaitMs = 1000;   // the wait for what is still on its way
constexpr long kSlackMs = 1000;          // what a busy machine may add to a wait
constexpr int kCalls = 40;               // status requests per condition
constexpr int32_t kVendorCode = 0x4B56;  // the simulator's default code
constexpr long kExchangeWaitMs = 3000;   // the confirmed exchange's wait per answer

struct Condition {
    const char* name;
    int lossToPrinter;
    int lossFromPrinter;
    int duplicate;
};

bool Chosen(int place, const std::vector<int>& places) {
    return std::binary_search(places.begin(), places.end(), place % 100);
}

// How often each request's answer reaches the library under the link's
// pattern: requests and answers are numbered in the order they cross the
// printer's port, one request after the other.
std::map<int32_t, int> ExpectedArrivals(const Condition& c, const std::vector<int32_t>& sequences) {
    const auto lostTo = testnet::LinkFaults::PatternPlaces(c.lossToPrinter, 50);
    const auto lostFrom = testnet::LinkFaults::PatternPlaces(c.lossFromPrinter, 0);
    const auto dupAnswer = testnet::LinkFaults::PatternPlaces(c.duplicate, 25);
    const auto dupRequest = testnet::LinkFaults::PatternPlaces(c.duplicate, 75);
    std::map<int32_t, int> arrivals;
    int sent = 0, requestPlace = 0, answerPlace = 0, survivorPlace = 0;
    for (const int32_t sequence : sequences) {
        // A duplicated request reaches the printer twice, and each copy
        // meets the loss rule on its own and is answered on its own.
        const int copies = Chosen(sent++, dupRequest) ? 2 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            if (Chosen(requestPlace++, lostTo)) continue;
            if (Chosen(answerPlace++, lostFrom)) continue;
            // The duplication rule counts only the answers that the loss
            // rule let through.
            arrivals[sequence] += Chosen(survivorPlace++, dupAnswer) ? 2 : 1;
        }
    }
    return arrivals;
}

class DatagramFaultsTest : public FaultyNetworkTest {};

TEST_F(DatagramFaultsTest, EveryCallEndsWithinItsWaitAndAnswersMatchTheirRequests) {
    const Condition conditions[] = {
        {"10 % loss each way", 10, 10, 0},
        {"30 % loss each way", 30, 30, 0},
        {"30 % duplication each way", 0, 0, 30},
    };
    const std::uint8_t statusAnswer[] = {0x03, 0x02, 0x01, 87};
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        for (const Condition& c : conditions) {
            SCOPED_TRACE(std::string(FamilyName(family)) + ", " + c.name);
            testnet::FaultPlan plan;
            plan.lossToHostPercent = c.lossToPrinter;
            plan.lossFromHostPercent = c.lossFromPrinter;
            plan.duplicatePercent = c.duplicate;
            ASSERT_NO_FATAL_FAILURE(ApplyFaults(plan));

            CaseTally tally(std::string("datagram status requests, ") + FamilyName(family), c.name, kWaitMs);
            std::vector<int32_t> sequences;
            std::map<int32_t, int> arrivals;
            int answered = 0, stale = 0;
            OnLibraryHost([&] {
                PrinterSession* session = nullptr;
                PrinterInfo info{};
                int32_t error = 0;
                ASSERT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, family, PrinterAddress(family), &info, 0),
                          RC_OK);
                auto take = [&](int32_t* sequence, int32_t* result, int32_t wait = kWaitMs) {
                    std::uint8_t data[REPLY_DATA_CAPACITY];
                    int32_t status = 0, kind = -1, length = -1;
                    const auto start = FaultClock::now();
                    *result = P_CheckReply(session, &status, sequence, &kind, data, &length, wait);
                    const long ms = MsSince(start);
                    tally.Add(*result, ms, wait == kWaitMs);
                    EXPECT_LE(ms, wait + kSlackMs);
                    if (*result == RC_OK) {
                        EXPECT_EQ(kind, 3);
                        EXPECT_TRUE(length == 4 && std::equal(data, data + 4, statusAnswer));
                        ++arrivals[*sequence];
                    } else {
                        EXPECT_EQ(*result, RC_TIMEOUT);
                    }
                };
                for (int i = 0; i < kCalls; ++i) {
                    const int32_t sequence = 0x1900 + 0x100 * family + i;
                    sequences.push_back(sequence);
                    InfoRequestList request;
                    ASSERT_EQ(U_Set1stPrinterInfo(0x03, &request), RC_OK);
                    ASSERT_EQ(P_FlushStatusReq(session, &error, &sequence, &request, 0), RC_OK);
                    // The caller's matching: answers to earlier requests (a
                    // duplicate, or one later than its wait) are passed over.
                    for (int read = 0; read < 8; ++read) {
                        int32_t got = 0, result = 0;
                        take(&got, &result);
                        if (result != RC_OK) break;
                        EXPECT_TRUE(std::find(sequences.begin(), sequences.end(), got) != sequences.end())
                            << "an answer to no request of ours: " << got;
                        if (got == sequence) {
                            ++answered;
                            break;
                        }
                        EXPECT_LT(got, sequence) << "an answer before its request";
                        ++stale;
                    }
                }
                // What is still on its way: a longer wait, so that a slow
                // printer's last answers are not missed.
                for (int read = 0; read < 4 * kCalls; ++read) {
                    int32_t got = 0, result = 0;
                    take(&got, &result, kDrainWaitMs);
                    if (result != RC_OK) break;
                    ++stale;
                }
                EXPECT_EQ(P_Close(session, &error), RC_OK);
            });
            EXPECT_EQ(arrivals, ExpectedArrivals(c, sequences))
                << "every answer that crossed the link arrived once per copy, under its own request's number";
            tally.Print();
            std::printf("faults:   %d of %d requests answered in time, %d earlier answers passed over\n", answered,
                        kCalls, stale);
        }
    }
}

using VidOutputs = PrefilledOutputs<16>;
using LogOutputs = PrefilledOutputs<256>;

TEST_F(DatagramFaultsTest, SecuredExchangesEndWithinTheirBoundAndNeverTakeAWrongAnswer) {
    const std::string vid = handlers().Settings().vendorId;
    const std::string log(kLog);
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(FamilyName(family));
        CaseTally tally(std::string("Px_GetVID, Px_GetLogData, ") + FamilyName(family),
                        "50 % loss, 100 % duplication, stray answers, 3.2 s round trip", kExchangeWaitMs);
        auto vidCall = [&](int32_t expected, const char* step) {
            SCOPED_TRACE(step);
            VidOutputs out;
            int32_t rc = 0;
            long ms = 0;
            OnLibraryHost([&] {
                const auto start = FaultClock::now();
                rc = Px_GetVID(family, PrinterAddress(family), kVendorCode, out.bytes.data(), &out.length);
                ms = MsSince(start);
            });
            tally.Add(rc, ms);
            EXPECT_EQ(rc, expected);
            if (rc == RC_OK) {
                EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + out.length), vid);
            } else {
                EXPECT_TRUE(out.Untouched()) << "a failed call wrote its outputs";
                EXPECT_LE(ms, kExchangeWaitMs + kSlackMs);
            }
            return ms;
        };
        // With requests duplicated the printer answers each copy; the
        // answers to the second copy arrive after the call has ended and
        // must be gone before the next call binds the port, or they would
        // reach it as stray answers and use up part of its budget, which
        // the steps below count exactly.
        auto settle = [&](std::size_t requests) {
            EXPECT_TRUE(sim_->WaitForMessages(requests, std::chrono::seconds(5)));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sim_->ClearJournal();
        };
        auto logCall = [&](int32_t expected, const char* step) {
            SCOPED_TRACE(step);
            LogOutputs out;
            int32_t rc = 0;
            long ms = 0;
            OnLibraryHost([&] {
                const auto start = FaultClock::now();
                rc = Px_GetLogData(family, PrinterAddress(family), out.bytes.data(), &out.length);
                ms = MsSince(start);
            });
            tally.Add(rc, ms);
            EXPECT_EQ(rc, expected);
            if (rc == RC_OK) {
                EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + out.length), log);
            } else {
                EXPECT_TRUE(out.Untouched()) << "a failed call wrote its outputs";
                EXPECT_LE(ms, kExchangeWaitMs + kSlackMs);
            }
        };

        // Every second answer lost: the first of each pair gets through,
        // the second ends in the exchange's wait with no resend.
        testnet::FaultPlan answersLost;
        answersLost.lossFromHostPercent = 50;
        ASSERT_NO_FATAL_FAILURE(ApplyFaults(answersLost));
        vidCall(RC_OK, "answers lost: first");
        const long lostMs = vidCall(XRC_NO_ANSWER, "answers lost: second");
        EXPECT_GE(lostMs, kExchangeWaitMs - 50) << "no answer ends the exchange only after its wait";
        logCall(RC_OK, "log answers lost: first");
        logCall(XRC_NO_ANSWER, "log answers lost: second");

        // Every second request lost.
        testnet::FaultPlan requestsLost;
        requestsLost.lossToHostPercent = 50;
        ASSERT_NO_FATAL_FAILURE(ApplyFaults(requestsLost));
        vidCall(RC_OK, "requests lost: first");
        vidCall(XRC_NO_ANSWER, "requests lost: second");

        // A busy answer that gets through, then the answer to the resend
        // lost: the resend is the busy rule's, the loss ends the exchange.
        sim::SecureFaults busy;
        busy.target = sim::SecureRequest::kVendorId;
        busy.busyStatuses = {0x0002D300};
        handlers().SetFaults(busy);
        ASSERT_NO_FATAL_FAILURE(ApplyFaults(answersLost));
        vidCall(XRC_NO_ANSWER, "busy, then the answer to the resend lost");

        // Every datagram twice each way: the first matching answer is
        // taken, the copies die with the session.
        handlers().SetFaults({});
        testnet::FaultPlan doubled;
        doubled.duplicatePercent = 100;
        ASSERT_NO_FATAL_FAILURE(ApplyFaults(doubled));
        sim_->ClearJournal();
        vidCall(RC_OK, "duplicated");
        settle(2);
        logCall(RC_OK, "log duplicated");
        settle(2);
        // Stray answers doubled: one stray answer arrives twice and leaves
        // two attempts; two arrive four times and use up the budget, even
        // though the matching answer comes next.
        sim::SecureFaults strays;
        strays.target = sim::SecureRequest::kVendorId;
        // Each request arrives twice and each copy takes the next count.
        strays.foreignAnswers = {1, 1, 2, 2};
        handlers().SetFaults(strays);
        vidCall(RC_OK, "one stray answer, doubled");
        settle(2);
        vidCall(XRC_NO_ANSWER, "two stray answers, doubled");
        settle(2);
        handlers().SetFaults({});

        // Late answers: 1.6 s each way puts every answer after the 3 s wait.
        // The log call starts while the identification's answer is still
        // on its way; that answer carries the identification's own
        // sequence number, so it is a stray answer to the log call, which
        // waits its 3 s once more and writes nothing. The printer does not
        // answer the log request: its answer would arrive 3.2 s after the
        // call began, just when the wait after a stray answer ends, and
        // which of the two came first would be a matter of microseconds.
        ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
        ASSERT_NO_FATAL_FAILURE(SetDelay(1600, 0));
        vidCall(XRC_NO_ANSWER, "late");
        sim::SecureFaults logSilent;
        logSilent.target = sim::SecureRequest::kLogData;
        logSilent.silent = true;
        handlers().SetFaults(logSilent);
        logCall(XRC_NO_ANSWER, "log after a late identification");
        handlers().SetFaults({});
        ASSERT_NO_FATAL_FAILURE(SetDelay(0, 0));
        // The late answers died with their sessions: the next call is clean.
        vidCall(RC_OK, "after the late answers");
        tally.Print();
    }
}

// The printer's log changes between calls while copies and late answers of
// the earlier calls are still on their way: a call returns its own log or
// fails, and never the log that an earlier call was answered with.
TEST_F(DatagramFaultsTest, SecuredCallsNeverTakeTheOldDataOfAnEarlierCallsLateOrDuplicatedAnswer) {
    constexpr int kBackToBack = 6;
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(FamilyName(family));
        CaseTally tally(std::string("Px_GetLogData, log changed between calls, ") + FamilyName(family),
                        "100 % duplication back to back; 3.2 s round trip", kExchangeWaitMs);
        int generation = 0;
        // A new log for the next request; returns it.
        auto changeLog = [&](bool silent = false) {
            const std::string log = "log " + std::to_string(++generation) + " of the printer";
            sim::SecureFaults faults;
            faults.target = sim::SecureRequest::kLogData;
            faults.logData = sim::Bytes(log.begin(), log.end());
            faults.silent = silent;
            handlers().SetFaults(faults);
            return log;
        };
        auto logCall = [&](LogOutputs* out) {
            int32_t rc = 0;
            long ms = 0;
            OnLibraryHost([&] {
                const auto start = FaultClock::now();
                rc = Px_GetLogData(family, PrinterAddress(family), out->bytes.data(), &out->length);
                ms = MsSince(start);
            });
            tally.Add(rc, ms);
            EXPECT_LE(ms, 2 * kExchangeWaitMs + kSlackMs);
            return rc;
        };
        auto logOf = [](const LogOutputs& out) {
            return std::string(out.bytes.begin(), out.bytes.begin() + std::max(out.length, 0));
        };

        // Every datagram twice each way, and no pause between the calls: the
        // printer answers both copies of each request, and up to three
        // answers of one call reach the next as strays, within its budget.
        testnet::FaultPlan doubled;
        doubled.duplicatePercent = 100;
        ASSERT_NO_FATAL_FAILURE(ApplyFaults(doubled));
        for (int call = 0; call < kBackToBack; ++call) {
            SCOPED_TRACE("duplicated, call " + std::to_string(call + 1));
            const std::string log = changeLog();
            LogOutputs out;
            EXPECT_EQ(logCall(&out), RC_OK);
            EXPECT_EQ(logOf(out), log) << "a call took the log of an earlier call";
        }

        // Late: the first call's answer arrives 0.2 s into the second call,
        // with the old log; the second call passes over it. The printer
        // leaves the second request unanswered, so that its answer cannot
        // tie with the end of the wait that follows the stray answer.
        ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
        ASSERT_NO_FATAL_FAILURE(SetDelay(1600, 0));
        changeLog();
        LogOutputs first, second;
        EXPECT_EQ(logCall(&first), XRC_NO_ANSWER);
        changeLog(true);
        EXPECT_EQ(logCall(&second), XRC_NO_ANSWER)
            << "the second call took the first call's late answer: " << logOf(second);
        EXPECT_TRUE(first.Untouched() && second.Untouched()) << "a failed call wrote its outputs";
        ASSERT_NO_FATAL_FAILURE(SetDelay(0, 0));
        // Nothing late is left: the next call gets the printer's new log.
        const std::string log = changeLog();
        LogOutputs after;
        EXPECT_EQ(logCall(&after), RC_OK);
        EXPECT_EQ(logOf(after), log);
        handlers().SetFaults({});
        tally.Print();
    }
}

}  // namespace
}  // namespace korvane::testing
