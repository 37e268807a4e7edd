// SPDX-License-Identifier: MIT
// The soak run: the card job again and again for a given time, each round
// under fault switches of the simulator chosen at random, reporting the
// calls made, their results by code and the process's memory at the start
// and the end. Labelled `soak` and left out of the default suite; the time
// comes from KORVANE_SOAK_SECONDS (default 60), the seed from
// KORVANE_SOAK_SEED (default: the clock). A second run does the same over
// a faulty link between test hosts (switches below).
#if defined(_WIN32)
#include <winsock2.h>  // before windows.h, which it includes
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "simulator/hostile_peer.h"
#include "tests/support/faulty_network.h"
#include "tests/support/loopback_placement.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

long ResidentKilobytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.WorkingSetSize / 1024);
#else
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
}

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// Calls counted by name and result.
struct SoakTally {
    template <class F>
    int32_t Call(const char* name, F f) {
        const int32_t rc = f();
        ++calls;
        ++results[std::string(name) + " " + std::to_string(rc)];
        return rc;
    }
    long calls = 0;
    std::map<std::string, long> results;
};

// One card job on a session of the printer at `address`, then a security
// lock.
void SoakCardJob(SoakTally& t, int32_t family, const std::uint8_t* address, int32_t replyWaitMs) {
    PrinterSession* session = nullptr;
    PrinterInfo info;
    int32_t error = 0, sequence = 0;
    const int32_t open = t.Call(
        "P_Connect", [&] { return P_Connect(&session, SESSION_STREAM_MAIN, &error, family, address, &info, 0); });
    if (open != RC_OK) return;
    const std::uint8_t plane[512] = {3};
    const std::uint8_t track[] = {'4', '2'};
    auto collect = [&] {
        std::uint8_t data[REPLY_DATA_CAPACITY];
        int32_t answered = 0, kind = 0, length = 0;
        t.Call("P_CheckReply",
               [&] { return P_CheckReply(session, &error, &answered, &kind, data, &length, replyWaitMs); });
    };
    ++sequence;
    t.Call("P_TestUnitReady", [&] { return P_TestUnitReady(session, &error, &sequence); });
    collect();
    t.Call("P_LoadCard", [&] { return P_LoadCard(session, &error, &sequence, 1, 0, 0, 0); });
    collect();
    t.Call("P_ImageOut", [&] { return P_ImageOut(session, &error, &sequence, plane, sizeof plane, PLANE_1, 0); });
    collect();
    t.Call("P_PrintOnFilm", [&] { return P_PrintOnFilm(session, &error, &sequence, PRINT_PLANES_1_2_4, 0, 0); });
    collect();
    t.Call("P_WriteMG", [&] {
        return P_WriteMG(session, &error, &sequence, 0, 0, nullptr, MG_TRACK2_CODE36, sizeof track, track, 0, 0,
                         nullptr);
    });
    collect();
    t.Call("P_ReadMG", [&] { return P_ReadMG(session, &error, &sequence, 0, MG_TRACK2_CODE36, 0); });
    collect();
    t.Call("P_PrintOnCard", [&] { return P_PrintOnCard(session, &error, &sequence, 0, 0, 0, 0, 0); });
    collect();
    t.Call("P_MoveCard", [&] { return P_MoveCard(session, &error, &sequence, 5, 0, 0, 0); });
    collect();
    t.Call("P_Close", [&] { return P_Close(session, &error); });
    const std::uint8_t lock[] = {9};
    t.Call("Px_SecurityLock", [&] { return Px_SecurityLock(family, address, 0x20, lock, 1); });
}

void PrintSoak(const char* what, long seconds, std::uint32_t seed, long rounds, const SoakTally& t, long startKb,
               long endKb) {
    std::printf("%s: %ld s, seed %u, %ld rounds, %ld calls; resident %ld kB after 50 rounds, %ld kB at the end\n", what,
                seconds, seed, rounds, t.calls, startKb, endKb);
    for (const auto& [call, count] : t.results) std::printf("  %-28s %ld\n", call.c_str(), count);
}

std::uint32_t SoakSeed() {
    return static_cast<std::uint32_t>(
        EnvNumber("KORVANE_SOAK_SEED", static_cast<long>(Clock::now().time_since_epoch().count() & 0x7FFFFFFF)));
}

long SecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

class SoakTest : public PrinterTest<OnLoopback> {
    Answering PrinterAnswers() override { return Answering::kEverything; }

protected:
    bool Journaled() override { return false; }

    // The switches of one round: a hostile mode or none, stream pieces or
    // none, and now and then a refused or closed connection.
    sim::Faults RandomFaults(std::mt19937& random) {
        sim::Faults f;
        const int hostile = static_cast<int>(random() % (2 * static_cast<int>(sim::HostileMode::kCount)));
        if (hostile < static_cast<int>(sim::HostileMode::kCount)) {
            f.hostile = {static_cast<sim::HostileMode>(hostile), static_cast<std::uint32_t>(random())};
        }
        if (random() % 4 == 0) {
            f.pieceSize = 1 + random() % 64;
            f.piecePause = std::chrono::milliseconds(0);
        }
        switch (random() % 16) {
            case 0: f.acceptance = sim::AcceptanceMode::kRefuse; break;
            case 1: f.acceptance = sim::AcceptanceMode::kClose; break;
            default: break;
        }
        return f;
    }

    SoakTally tally_;
};

TEST_F(SoakTest, CardJobUnderRandomFaults) {
    const long seconds = EnvNumber("KORVANE_SOAK_SECONDS", 60);
    const std::uint32_t seed = SoakSeed();
    std::mt19937 random(seed);
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    // The first 50 rounds warm the heap up and the memory is measured after
    // them, so the run goes on past its time until they are done, however
    // slowly the host runs them; the hard stop only bounds a host that
    // never gets there.
    const auto hardStop = until + std::chrono::minutes(10);
    long rounds = 0, startKb = 0;
    while ((Clock::now() < until || rounds <= 50) && Clock::now() < hardStop && rounds < 100000000) {
        sim_->SetFaults(RandomFaults(random));
        SoakCardJob(tally_, FAMILY_IPV4, address_.data(), 200);
        fault::Reset();  // the platform's record of waits would grow
        if (++rounds == 50) startKb = ResidentKilobytes();
        EXPECT_EQ(fault::HeldNow(), baseline_) << "round " << rounds;
        if (HasFailure()) break;
    }
    const long endKb = ResidentKilobytes();
    PrintSoak("soak", SecondsSince(start), seed, rounds, tally_, startKb, endKb);
    ASSERT_GT(rounds, 50) << "too short a soak to measure memory";
    EXPECT_LT(endKb - startKb, 8 * 1024) << "memory grew";
}

// The same card job between two test hosts over a link with the faults
// that these variables switch on (all off by default):
//   KORVANE_SOAK_LOSS       percent of packets lost each way
//   KORVANE_SOAK_DUPLICATE  percent of packets duplicated each way
//   KORVANE_SOAK_DELAY_MS   delay each way, KORVANE_SOAK_JITTER_MS its spread
//   KORVANE_SOAK_PARTITION  every how many rounds one round runs cut off
// Each round draws the place of the loss and duplication patterns anew
// from the seed. The libraries' waits stay bounded: a reply waits 1000 ms.
class FaultySoakTest : public FaultyNetworkTest {};

TEST_F(FaultySoakTest, CardJobOverAFaultyLink) {
    const long seconds = EnvNumber("KORVANE_SOAK_SECONDS", 60);
    const std::uint32_t seed = SoakSeed();
    const int loss = static_cast<int>(EnvNumber("KORVANE_SOAK_LOSS", 0));
    const int duplicate = static_cast<int>(EnvNumber("KORVANE_SOAK_DUPLICATE", 0));
    const int delay = static_cast<int>(EnvNumber("KORVANE_SOAK_DELAY_MS", 0));
    const int jitter = static_cast<int>(EnvNumber("KORVANE_SOAK_JITTER_MS", 0));
    const long partitionEvery = EnvNumber("KORVANE_SOAK_PARTITION", 0);
    std::mt19937 random(seed);
    // A cut-off connect or send waits for the system's limit: shortened in
    // the library's host so that a cut round ends within seconds.
    for (const char* setting : {"net.ipv4.tcp_syn_retries=2", "net.ipv4.tcp_retries2=5"}) {
        const testnet::CommandResult set = testnet::RunIp(
            {"netns", "exec", library().ns, testnet::ProgramPath("sysctl"), "-q", "-w", setting});
        ASSERT_TRUE(set.ok) << set.error;
    }
    ASSERT_NO_FATAL_FAILURE(SetDelay(delay, jitter));
    SoakTally tally;
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    long rounds = 0, startKb = 0;
    while (Clock::now() < until && rounds < 100000000) {
        testnet::FaultPlan plan;
        plan.lossToHostPercent = loss;
        plan.lossFromHostPercent = loss;
        plan.duplicatePercent = duplicate;
        plan.seed = static_cast<unsigned>(random() % 100);
        plan.partitioned = partitionEvery > 0 && rounds % partitionEvery == partitionEvery - 1;
        ASSERT_NO_FATAL_FAILURE(ApplyFaults(plan));
        OnLibraryHost([&] { SoakCardJob(tally, FAMILY_IPV4, printer().ipv4.data(), 1000); });
        fault::Reset();
        if (++rounds == 50) startKb = ResidentKilobytes();
        EXPECT_EQ(fault::HeldNow(), baseline_) << "round " << rounds;
        if (HasFailure()) break;
    }
    const long endKb = ResidentKilobytes();
    std::printf("faulty link: %d %% loss, %d %% duplication, %d +/- %d ms, a cut every %ld rounds\n", loss, duplicate,
                delay, jitter, partitionEvery);
    PrintSoak("soak over a faulty link", SecondsSince(start), seed, rounds, tally, startKb, endKb);
    if (rounds > 50) {
        EXPECT_LT(endKb - startKb, 8 * 1024) << "memory grew";
    }
}

}  // namespace
}  // namespace korvane::testing
