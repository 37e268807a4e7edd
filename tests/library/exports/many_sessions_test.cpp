// SPDX-License-Identifier: MIT
// Many sessions in one process, and many threads each on sessions of their
// own: every session gets exactly its own answers, descriptors beyond 1023
// work, and nothing is left held. The datagram calls of several threads
// compete for local port 50701 by retrying their binds, and each still
// gets its own answers.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/printer_session.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/network_placement.h"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSessions = 2000;
constexpr int kThreads = 16;
constexpr auto kDriveTime = std::chrono::seconds(3);

struct Reply {
    int32_t result = -100;
    int32_t status = -100;
    int32_t sequence = -100;
    int32_t kind = -100;
    int32_t length = -100;
};

Reply Collect(PrinterSession* session, int32_t wait = 5000) {
    Reply r;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    r.result = P_CheckReply(session, &r.status, &r.sequence, &r.kind, data, &r.length, wait);
    return r;
}

class ManySessionsTest : public PrinterTest<OnLoopback> {
    Answering PrinterAnswers() override { return Answering::kEverything; }

protected:
    bool Journaled() override { return false; }  // a few hundred thousand receives
    void SetUp() override {
        if (!RaiseDescriptorLimit(2 * kSessions + 512)) GTEST_SKIP() << "cannot raise the descriptor limit";
        PrinterTest::SetUp();
    }

    PrinterSession* Open() {
        PrinterSession* s = nullptr;
        PrinterInfo info;
        int32_t error = 0;
        EXPECT_EQ(Connect(SESSION_STREAM_MAIN, &s, &info, &error), RC_OK) << "error " << error;
        return s;
    }
};

TEST_F(ManySessionsTest, TwoThousandSessionsAtOnceEachGetTheirOwnAnswer) {
    std::vector<PrinterSession*> sessions;
    sessions.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        PrinterSession* s = Open();
        ASSERT_NE(s, nullptr) << "session " << i;
        sessions.push_back(s);
    }
    platform::Socket highest = 0;
    for (PrinterSession* s : sessions) highest = std::max(highest, s->sock);
    EXPECT_GT(highest, 1023u) << "the descriptors did not pass 1023";

    // Every request goes out before any answer is taken.
    int32_t error = 0;
    std::vector<int32_t> sequences(kSessions);
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        sequences[i] = 0x10000 + static_cast<int32_t>(i);
        ASSERT_EQ(P_WhoAreYou(sessions[i], &error, &sequences[i]), RC_OK) << "session " << i;
    }
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const Reply r = Collect(sessions[i]);
        ASSERT_EQ(r.result, 0) << "session " << i;
        EXPECT_EQ(r.sequence, sequences[i]) << "session " << i;
        EXPECT_EQ(r.kind, REPLY_KIND_PRINTER_INFO) << "session " << i;
    }
    for (PrinterSession* s : sessions) EXPECT_EQ(P_Close(s, &error), RC_OK);
    EXPECT_EQ(fault::HeldNow(), baseline_);
}

// Each thread drives two sessions of its own with identification requests,
// unit commands and plane transfers, under sequence numbers that name the
// thread, the session and the round; every answer must carry the number
// of the request just sent on that session and the kind that answers it.
TEST_F(ManySessionsTest, SixteenThreadsDriveTheirOwnSessions) {
    std::atomic<int> rounds{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const auto until = Clock::now() + kDriveTime;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::array<PrinterSession*, 2> own{};
            for (auto& s : own) {
                PrinterInfo info;
                int32_t error = 0;
                if (P_Connect(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address_.data(), &info, 0) != RC_OK) {
                    ++wrong;
                    return;
                }
            }
            std::vector<std::uint8_t> plane(1024, static_cast<std::uint8_t>(t));
            int32_t error = 0;
            for (int round = 0; Clock::now() < until && round < 100000; ++round) {
                for (int which = 0; which < 2; ++which) {
                    PrinterSession* s = own[static_cast<std::size_t>(which)];
                    const int32_t sequence = (t << 24) | (which << 20) | (round & 0xFFFFF);
                    int32_t sent = RC_OK;
                    int32_t expectedKind = REPLY_KIND_BARE;
                    switch (round % 3) {
                        case 0:
                            sent = P_WhoAreYou(s, &error, &sequence);
                            expectedKind = REPLY_KIND_PRINTER_INFO;
                            break;
                        case 1:
                            sent = P_TestUnitReady(s, &error, &sequence);
                            expectedKind = REPLY_KIND_UNIT_READY;
                            break;
                        default:
                            sent = P_ImageOut(s, &error, &sequence, plane.data(), static_cast<int32_t>(plane.size()),
                                              PLANE_1, 0);
                            break;
                    }
                    const Reply r = Collect(s);
                    if (sent != RC_OK || r.result != 0 || r.sequence != sequence || r.kind != expectedKind) ++wrong;
                }
                ++rounds;
            }
            for (PrinterSession* s : own) P_Close(s, &error);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(rounds.load(), kThreads) << "the threads hardly ran";
    std::printf("%d rounds, each one exchange on each of a thread's two sessions\n", rounds.load());
    EXPECT_EQ(fault::HeldNow(), baseline_);
}

// In a test network: a refresh, a vendor identification, a log read and a
// datagram session with a status request run at once from four threads of
// the library's host. Only one socket holds local port 50701 at a time;
// the others retry their binds until it is free, and each ends with its
// own answer.
class PortContentionTest : public PrinterTest<OnTestNetwork> {
    Answering PrinterAnswers() override { return Answering::kEverything; }
    sim::SecureSettings Settings() override { return FixedLog("log"); }
};

TEST_F(PortContentionTest, DatagramCallsOfFourThreadsTakeTurnsOnThePort) {
    const auto v4 = printer().ipv4;
    const std::string ns = library().ns;
    std::atomic<int> started{0};
    // Starts the threads together, so that they do meet at the port.
    auto together = [&started] {
        ++started;
        while (started.load() < 4) std::this_thread::yield();
    };
    int32_t found = -100, vid = -100, log = -100, status = -100, statusSequence = -100;
    std::uint8_t id[VENDOR_ID_SIZE] = {};
    int32_t idLength = -1;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        testnet::RunInNamespace(ns, [&] {
            PrinterList* list = nullptr;
            int32_t error = 0;
            together();
            if (U_OpenPrinterList(&list) != RC_OK) return;
            found = P_RefreshPrinterList(0, &list, &error, 0);
            U_FreePrinterList(&list);
        });
    });
    threads.emplace_back([&] {
        testnet::RunInNamespace(ns, [&] {
            together();
            vid = Px_GetVID(FAMILY_IPV4, v4.data(), 0x4B56, id, &idLength);
        });
    });
    threads.emplace_back([&] {
        testnet::RunInNamespace(ns, [&] {
            std::uint8_t data[LOG_DATA_MAX];
            int32_t length = 0;
            together();
            log = Px_GetLogData(FAMILY_IPV4, v4.data(), data, &length);
        });
    });
    threads.emplace_back([&] {
        testnet::RunInNamespace(ns, [&] {
            PrinterSession* s = nullptr;
            PrinterInfo info;
            int32_t error = 0;
            together();
            if (P_Connect(&s, SESSION_DATAGRAM, &error, FAMILY_IPV4, v4.data(), &info, 0) != RC_OK) return;
            InfoRequestList request;
            U_Set1stPrinterInfo(0x03, &request);
            const int32_t sequence = 0x5151;
            if (P_FlushStatusReq(s, &error, &sequence, &request, 0) == RC_OK) {
                std::uint8_t data[REPLY_DATA_CAPACITY];
                int32_t kind = 0, length = 0;
                status = P_CheckReply(s, &error, &statusSequence, &kind, data, &length, 3000);
            }
            P_Close(s, &error);
        });
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(vid, RC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id), static_cast<std::size_t>(std::max(idLength, 0))),
              "KORVANE SIM VID");
    EXPECT_EQ(log, RC_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(statusSequence, 0x5151);
}

}  // namespace
}  // namespace korvane::testing
