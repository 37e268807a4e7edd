// SPDX-License-Identifier: MIT
// The main stream channel over a link that delays, loses and is cut off,
// and a printer that restarts under open sessions, over IPv4 and
// link-local IPv6.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/faulty_network.h"

namespace korvane::testing {
namespace {

constexpr int32_t kReplyWaitMs = 5000;
constexpr long kSlackMs = 1000;
// The library's host gives up on an unanswered connection after this many
// retransmissions instead of the system's 15, so that a partition ends a
// blocked send within seconds; the guide gives both limits.
constexpr int kRetransmissions = 5;

struct Step {
    int32_t result = 0;
    int32_t kind = -1;
};

class StreamFaultsTest : public FaultyNetworkTest {
protected:
    // The error of a send when the system gives up on the connection:
    // ETIMEDOUT (10060) on Linux; Wine reports 10054.
    static int32_t SystemsLimitOnSend() {
        return UnderWine() ? platform::wsa::kConnectionReset : platform::wsa::kTimedOut;
    }

    void SetUp() override {
        FaultyNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const testnet::CommandResult set = testnet::RunIp(
            {"netns", "exec", library().ns, testnet::ProgramPath("sysctl"), "-q", "-w",
             "net.ipv4.tcp_retries2=" + std::to_string(kRetransmissions)});
        ASSERT_TRUE(set.ok) << set.error;
        const testnet::CommandResult orphans = testnet::RunIp({"netns", "exec", printer().ns,
                                                               testnet::ProgramPath("sysctl"), "-q", "-w",
                                                               "net.ipv4.tcp_orphan_retries=1"});
        ASSERT_TRUE(orphans.ok) << orphans.error;
    }

    // Until the printer's host holds no TCP connection to the library any
    // more (its closed ones give up after one resend of their close).
    void WaitUntilPrinterForgets() {
        const auto until = FaultClock::now() + std::chrono::seconds(15);
        for (;;) {
            const testnet::CommandResult held = testnet::RunIp(
                {"netns", "exec", printer().ns, testnet::ProgramPath("ss"), "-H", "-tan"});
            ASSERT_TRUE(held.ok) << held.error;
            bool holds = false;
            for (const char* state : {"ESTAB", "FIN-WAIT", "CLOSING", "LAST-ACK"}) {
                holds = holds || held.output.find(state) != std::string::npos;
            }
            if (!holds) return;
            ASSERT_LT(FaultClock::now(), until) << "the printer's host still holds: " << held.output;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // One command and its answer: the answer must carry the command's
    // sequence number. Returns the answer's result and kind.
    Step Exchange(PrinterSession* session, int32_t* sequence, int32_t sent, CaseTally* tally,
                  std::vector<long>* roundTrips) {
        Step step;
        EXPECT_EQ(sent, RC_OK);
        std::uint8_t data[REPLY_DATA_CAPACITY];
        int32_t status = 0, answered = 0, length = 0;
        const auto start = FaultClock::now();
        step.result = P_CheckReply(session, &status, &answered, &step.kind, data, &length, kReplyWaitMs);
        const long ms = MsSince(start);
        if (tally != nullptr) tally->Add(step.result, ms);
        if (roundTrips != nullptr) roundTrips->push_back(ms);
        EXPECT_LE(ms, kReplyWaitMs + kSlackMs);
        EXPECT_TRUE(step.result == 0 || step.result == 1 || step.result == RC_ERROR_REPLY) << step.result;
        EXPECT_EQ(answered, *sequence) << "the answer carries its command's number";
        ++*sequence;
        return step;
    }

    // The card job, each step's answer collected before the next step.
    std::vector<Step> CardJob(int32_t family, std::size_t planeBytes, CaseTally* tally, long* elapsedMs,
                              std::vector<long>* roundTrips = nullptr) {
        std::vector<Step> steps;
        OnLibraryHost([&] {
            const auto start = FaultClock::now();
            PrinterSession* session = nullptr;
            PrinterInfo info;
            int32_t error = 0;
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0),
                      RC_OK);
            std::vector<std::uint8_t> plane(planeBytes);
            for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
            const std::uint8_t track[] = {'4', '2'};
            int32_t sequence = 0x190000 + family * 0x1000;
            auto step = [&](int32_t sent) { steps.push_back(Exchange(session, &sequence, sent, tally, roundTrips)); };
            step(P_TestUnitReady(session, &error, &sequence));
            step(P_LoadCard(session, &error, &sequence, 1, 0, 0, 0));
            for (const int32_t planeCode : {PLANE_1, PLANE_2, PLANE_4}) {
                step(P_ImageOut(session, &error, &sequence, plane.data(), static_cast<int32_t>(plane.size()), planeCode,
                                0));
            }
            step(P_PrintOnFilm(session, &error, &sequence, PRINT_PLANES_1_2_4, 0, 0));
            step(P_WriteMG(session, &error, &sequence, 0, 0, nullptr, MG_TRACK2_CODE36, sizeof track, track, 0, 0,
                           nullptr));
            step(P_ReadMG(session, &error, &sequence, 0, MG_TRACK2_CODE36, 0));
            step(P_PrintOnCard(session, &error, &sequence, 0, 0, 0, 0, 0));
            step(P_MoveCard(session, &error, &sequence, 5, 0, 0, 0));
            EXPECT_EQ(P_Close(session, &error), RC_OK);
            *elapsedMs = MsSince(start);
        });
        return steps;
    }
};

bool SameSteps(const std::vector<Step>& a, const std::vector<Step>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].result != b[i].result || a[i].kind != b[i].kind) return false;
    }
    return true;
}

TEST_F(StreamFaultsTest, TheCardJobGetsEveryAnswerOverASlowAndLossyLink) {
    constexpr std::size_t kPlane = 256 * 1024;
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(FamilyName(family));
        if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 leg")) continue;
        long perfectMs = 0, slowMs = 0, lossyMs = 0;
        const std::vector<Step> perfect = CardJob(family, kPlane, nullptr, &perfectMs);
        ASSERT_EQ(perfect.size(), 10u);

        CaseTally slowTally(std::string("card job, ") + FamilyName(family), "50 +/- 20 ms each way", kReplyWaitMs);
        ASSERT_NO_FATAL_FAILURE(SetDelay(50, 20));
        std::vector<long> roundTrips;
        const std::vector<Step> slow = CardJob(family, kPlane, &slowTally, &slowMs, &roundTrips);
        EXPECT_TRUE(SameSteps(slow, perfect)) << "the same answers as on a perfect link";
        ASSERT_NO_FATAL_FAILURE(SetDelay(0, 0));

        CaseTally lossyTally(std::string("card job, ") + FamilyName(family), "5 % loss each way", kReplyWaitMs);
        testnet::FaultPlan lossy;
        lossy.lossToHostPercent = 5;
        lossy.lossFromHostPercent = 5;
        ASSERT_NO_FATAL_FAILURE(ApplyFaults(lossy));
        const std::vector<Step> lost = CardJob(family, kPlane, &lossyTally, &lossyMs);
        EXPECT_TRUE(SameSteps(lost, perfect)) << "the same answers as on a perfect link";
        testnet::FaultCounts counts;
        std::string error;
        ASSERT_TRUE(faults_->Counts(&counts, &error)) << error;
        EXPECT_GT(counts.droppedToHost + counts.droppedFromHost, 0u) << "the link lost nothing";
        ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));

        slowTally.Print();
        lossyTally.Print();
        long shortest = roundTrips.empty() ? 0 : roundTrips.front(), longest = 0, sum = 0;
        for (const long ms : roundTrips) {
            shortest = std::min(shortest, ms);
            longest = std::max(longest, ms);
            sum += ms;
        }
        std::printf(
            "faults:   %s card job (3 planes of 256 KiB): %ld ms perfect, %ld ms at 50 +/- 20 ms (answer waits "
            "%ld/%ld/%ld ms min/mean/max), %ld ms at 5 %% loss (%llu packets dropped)\n",
            FamilyName(family), perfectMs, slowMs, shortest,
            roundTrips.empty() ? 0L : sum / static_cast<long>(roundTrips.size()), longest, lossyMs,
            static_cast<unsigned long long>(counts.droppedToHost + counts.droppedFromHost));
    }
}

TEST_F(StreamFaultsTest, APartitionEndsABlockedTransferAtTheSystemsRetransmissionLimit) {
    constexpr std::size_t kPlane = 16 * 1024 * 1024;
    std::atomic<std::size_t> received{0};
    sim_->SetObserver([&](const sim::Traffic& t) {
        if (t.what == sim::Traffic::What::kReceived && t.channel == 0) received += t.bytes.size();
    });
    const std::vector<std::uint8_t> plane(kPlane, 0x5A);
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(FamilyName(family));
        if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 leg")) continue;
        CaseTally tally(std::string("16 MiB image plane, ") + FamilyName(family), "partition after 1 MiB",
                        0 /* the system's */);
        // 2 MB/s: the plane takes some 8 s, so the cut comes in its middle.
        ASSERT_NO_FATAL_FAILURE(SetDelay(1, 0, 2'000'000));
        OnLibraryHost([&] {
            PrinterSession* session = nullptr;
            PrinterInfo info;
            int32_t error = 0, sequence = 7;
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0),
                      RC_OK);
            received = 0;
            auto sending = std::async(std::launch::async, [&] {
                // A thread of its own, in the library's host as well.
                return testnet::RunInNamespace(library().ns, [&] {
                    int32_t sendError = 0;
                    const int32_t rc = P_ImageOut(session, &sendError, &sequence, plane.data(),
                                                  static_cast<int32_t>(plane.size()), PLANE_1, 0);
                    return std::make_pair(rc, sendError);
                });
            });
            const auto waitUntil = FaultClock::now() + std::chrono::seconds(20);
            while (received < (1u << 20) && FaultClock::now() < waitUntil) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_GE(received.load(), 1u << 20) << "the transfer did not start";
            testnet::FaultPlan cut;
            cut.partitioned = true;
            ASSERT_NO_FATAL_FAILURE(ApplyFaults(cut));
            const auto cutAt = FaultClock::now();
            const std::size_t before = received;
            ASSERT_EQ(sending.wait_for(std::chrono::seconds(120)), std::future_status::ready)
                << "the blocked send did not end within 120 s";
            const auto [rc, sendError] = sending.get();
            const long blockedMs = MsSince(cutAt);
            tally.Add(rc, blockedMs);
            EXPECT_LT(before, kPlane) << "the cut came after the transfer";
            EXPECT_EQ(rc, RC_SOCKET_ERROR);
            EXPECT_EQ(sendError, SystemsLimitOnSend());

            // The session is dead but open: its receive reports the end.
            std::uint8_t data[REPLY_DATA_CAPACITY];
            int32_t status = 0, answered = 0, kind = 0, length = 0;
            const auto start = FaultClock::now();
            const int32_t next = P_CheckReply(session, &status, &answered, &kind, data, &length, 1000);
            tally.Add(next, MsSince(start));
            EXPECT_EQ(next, RC_PEER_CLOSED);
            EXPECT_EQ(P_Close(session, &error), RC_OK);
            std::printf(
                "faults:   %s: %zu of %zu bytes across when cut; P_ImageOut returned %d (error %d) %ld ms "
                "after the cut; then P_CheckReply %d\n",
                FamilyName(family), before, kPlane, rc, sendError, blockedMs, next);
        });
        ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
        ASSERT_NO_FATAL_FAILURE(SetDelay(0, 0));
        tally.Print();
    }
    sim_->SetObserver({});
}

TEST_F(StreamFaultsTest, APartitionMidJobGivesTimeoutsThenTheSystemsLimit) {
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(FamilyName(family));
        if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 leg")) continue;
        CaseTally tally(std::string("card job, ") + FamilyName(family), "partition after the card is loaded", 1000);
        OnLibraryHost([&] {
            PrinterSession* session = nullptr;
            PrinterInfo info;
            int32_t error = 0, sequence = 0x1901;
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0),
                      RC_OK);
            Exchange(session, &sequence, P_LoadCard(session, &error, &sequence, 1, 0, 0, 0), nullptr, nullptr);
            testnet::FaultPlan cut;
            cut.partitioned = true;
            ASSERT_NO_FATAL_FAILURE(ApplyFaults(cut));
            const auto cutAt = FaultClock::now();
            // The command goes into the socket's buffer: the send succeeds.
            EXPECT_EQ(P_PrintOnFilm(session, &error, &sequence, PRINT_PLANES_1_2_4, 0, 0), RC_OK);
            int32_t last = RC_TIMEOUT;
            int timeouts = 0;
            for (int attempt = 0; attempt < 60 && last == RC_TIMEOUT; ++attempt) {
                std::uint8_t data[REPLY_DATA_CAPACITY];
                int32_t status = 0, answered = 0, kind = 0, length = 0;
                const auto start = FaultClock::now();
                last = P_CheckReply(session, &status, &answered, &kind, data, &length, 1000);
                const long ms = MsSince(start);
                tally.Add(last, ms);
                EXPECT_LE(ms, 1000 + kSlackMs);
                if (last == RC_TIMEOUT) {
                    ++timeouts;
                } else {
                    error = status;
                }
            }
            const long endMs = MsSince(cutAt);
            if (UnderWine()) {
                // Wine reports the system's limit on a receive as the end of the stream.
                EXPECT_EQ(last, RC_PEER_CLOSED) << "the system gives up on the unacknowledged command";
            } else {
                EXPECT_EQ(last, RC_SOCKET_ERROR) << "the system gives up on the unacknowledged command";
                EXPECT_EQ(error, platform::wsa::kTimedOut);
            }
            EXPECT_GT(timeouts, 0);
            EXPECT_EQ(P_Close(session, &error), RC_OK);
            std::printf(
                "faults:   %s: %d waits of 1000 ms ended RC_TIMEOUT, then RC_SOCKET_ERROR (%d) %ld ms after "
                "the cut\n",
                FamilyName(family), timeouts, error, endMs);
        });
        ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
        // The link is back: a new session runs the job.
        long ms = 0;
        const std::vector<Step> steps = CardJob(family, 1024, nullptr, &ms);
        EXPECT_EQ(steps.size(), 10u);
        tally.Print();
    }
}

TEST_F(StreamFaultsTest, APrinterThatRestartsResetsItsSessionsAndTakesNewOnes) {
    for (const bool quietly : {false, true}) {
        for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
            SCOPED_TRACE(std::string(FamilyName(family)) + (quietly ? ", restart unseen" : ", restart seen"));
            if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 legs of the restart")) continue;
            CaseTally tally(std::string("printer restart, ") + FamilyName(family),
                            quietly ? "restart behind a partition" : "restart, connections closed", 2000);
            OnLibraryHost([&] {
                PrinterSession* main = nullptr;
                PrinterSession* aux = nullptr;
                PrinterSession* datagram = nullptr;
                PrinterInfo info;
                int32_t error = 0, sequence = 0x19A0;
                ASSERT_EQ(P_Connect(&main, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0),
                          RC_OK);
                ASSERT_EQ(P_Connect(&aux, SESSION_STREAM_AUX, &error, family, PrinterAddress(family), &info, 0), RC_OK);
                ASSERT_EQ(P_Connect(&datagram, SESSION_DATAGRAM, &error, family, PrinterAddress(family), &info, 0),
                          RC_OK);
                Exchange(main, &sequence, P_LoadCard(main, &error, &sequence, 1, 0, 0, 0), nullptr, nullptr);

                // The restart: every connection of the printer ends. A
                // printer that loses its power says nothing about it; one
                // that restarts in order closes them.
                testnet::FaultPlan cut;
                cut.partitioned = true;
                if (quietly) {
                    ASSERT_NO_FATAL_FAILURE(ApplyFaults(cut));
                }
                sim_->Stop();
                // Behind the cut the closed connections' ends would go on
                // resending their close; a printer without power keeps
                // nothing, so the cut stays until they have given up.
                if (quietly) {
                    ASSERT_NO_FATAL_FAILURE(WaitUntilPrinterForgets());
                }
                std::string startError;
                ASSERT_TRUE(sim_->Start(&startError)) << startError;
                if (quietly) {
                    ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
                }

                std::uint8_t data[REPLY_DATA_CAPACITY];
                int32_t status = 0, answered = 0, kind = 0, length = 0;
                auto check = [&](PrinterSession* session, int32_t wait) {
                    status = 0;
                    const auto start = FaultClock::now();
                    const int32_t rc = P_CheckReply(session, &status, &answered, &kind, data, &length, wait);
                    const long ms = MsSince(start);
                    tally.Add(rc, ms);
                    EXPECT_LE(ms, wait + kSlackMs);
                    return rc;
                };
                // The main session: the next command still leaves (the
                // host does not know yet), and its answer is the reset.
                const int32_t sent = P_TestUnitReady(main, &error, &sequence);
                tally.Add(sent, 0);
                EXPECT_EQ(sent, RC_OK);
                const int32_t reset = check(main, 2000);
                if (quietly && UnderWine()) {
                    // The reset, which Wine reports on a receive as the end
                    // of the stream.
                    EXPECT_EQ(reset, RC_PEER_CLOSED);
                } else if (quietly) {
                    // The restarted printer answers the old connection's
                    // data with a reset.
                    EXPECT_EQ(reset, RC_SOCKET_ERROR);
                    EXPECT_EQ(status, platform::wsa::kConnectionReset);
                } else {
                    EXPECT_EQ(reset, RC_PEER_CLOSED);
                }
                // The auxiliary session sent nothing: a closed connection
                // shows, an unseen restart does not until the wait ends.
                const int32_t auxResult = check(aux, 500);
                EXPECT_EQ(auxResult, quietly ? RC_TIMEOUT : RC_PEER_CLOSED);
                // The datagram session has no connection to lose.
                InfoRequestList request;
                ASSERT_EQ(U_Set1stPrinterInfo(0x03, &request), RC_OK);
                ++sequence;
                ASSERT_EQ(P_FlushStatusReq(datagram, &error, &sequence, &request, 0), RC_OK);
                EXPECT_EQ(check(datagram, 2000), RC_OK);
                EXPECT_EQ(answered, sequence);
                for (PrinterSession* session : {main, aux, datagram}) EXPECT_EQ(P_Close(session, &error), RC_OK);
                std::printf("faults:   %s%s: main session %d, auxiliary session %d\n", FamilyName(family),
                            quietly ? ", restart unseen" : ", restart seen", reset, auxResult);
            });
            // A new session works at once.
            long ms = 0;
            const std::vector<Step> steps = CardJob(family, 1024, &tally, &ms);
            EXPECT_EQ(steps.size(), 10u);
            tally.Print();
        }
    }
}

// A caller that never pipelines, over a link that loses a fifth of its
// packets each way, with waits short enough that answers often come late:
// each command is followed by one collection of 150 ms (less than TCP's
// shortest resend time, so that every loss makes an answer late), and the
// next command
// goes out whatever it gave. A late answer then arrives together with the
// next one in one segment. Every answer must still come once, whole, under
// its own command's number: none merged into another, none lost.
TEST_F(StreamFaultsTest, ShortWaitsOverALossyLinkNeverMergeOrLoseAnAnswer) {
    constexpr int kCommands = 100;
    constexpr int32_t kShortWaitMs = 150;
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(FamilyName(family));
        if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 leg")) continue;
        CaseTally tally(std::string("unit-ready requests, ") + FamilyName(family), "20 % loss each way", kShortWaitMs);
        OnLibraryHost([&] {
            PrinterSession* session = nullptr;
            PrinterInfo info;
            int32_t error = 0;
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, PrinterAddress(family), &info, 0),
                      RC_OK);
            std::uint8_t data[REPLY_DATA_CAPACITY];
            int32_t status = 0, answered = 0, kind = 0, length = 0;
            // The answer's size on a perfect link.
            int32_t sequence = 1;
            ASSERT_EQ(P_TestUnitReady(session, &error, &sequence), RC_OK);
            ASSERT_EQ(P_CheckReply(session, &status, &answered, &kind, data, &length, kReplyWaitMs), 0);
            const int32_t wholeLength = length;
            ASSERT_EQ(kind, REPLY_KIND_UNIT_READY);

            testnet::FaultPlan lossy;
            lossy.lossToHostPercent = 20;
            lossy.lossFromHostPercent = 20;
            ASSERT_NO_FATAL_FAILURE(ApplyFaults(lossy));
            std::vector<int> delivered(kCommands, 0);
            int late = 0;
            const auto take = [&](int32_t wait) {
                const auto start = FaultClock::now();
                const int32_t rc = P_CheckReply(session, &status, &answered, &kind, data, &length, wait);
                // The collections of what is still on its way wait longer
                // than the case's bound: counted, not timed against it.
                tally.Add(rc, MsSince(start), wait == kShortWaitMs);
                if (rc == RC_TIMEOUT) return false;
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(kind, REPLY_KIND_UNIT_READY);
                EXPECT_EQ(length, wholeLength) << "an answer of its own size, nothing merged into it";
                const int32_t index = answered - 1000;
                EXPECT_TRUE(index >= 0 && index < kCommands) << "a number that was sent: " << answered;
                if (index >= 0 && index < kCommands) ++delivered[static_cast<std::size_t>(index)];
                return true;
            };
            for (int i = 0; i < kCommands; ++i) {
                sequence = 1000 + i;
                ASSERT_EQ(P_TestUnitReady(session, &error, &sequence), RC_OK);
                if (!take(kShortWaitMs)) ++late;
            }
            // What is still on its way; TCP delivers it all in the end.
            int outstanding = late;
            for (int i = 0; i < kCommands && outstanding > 0; ++i) {
                if (take(kReplyWaitMs)) --outstanding;
            }
            ASSERT_NO_FATAL_FAILURE(ApplyFaults({}));
            for (int i = 0; i < kCommands; ++i) EXPECT_EQ(delivered[static_cast<std::size_t>(i)], 1) << "answer " << i;
            EXPECT_EQ(P_CheckReply(session, &status, &answered, &kind, data, &length, 0), RC_TIMEOUT) << "nothing more";
            EXPECT_EQ(P_Close(session, &error), RC_OK);
            std::printf(
                "faults:   %s %d unit-ready requests at 20 %% loss, %d ms waits: %d answers late, each "
                "delivered once\n",
                FamilyName(family), kCommands, kShortWaitMs, late);
        });
        tally.Print();
    }
}

}  // namespace
}  // namespace korvane::testing
