// The soak run: the card job again and again for a given time, each round
// under fault switches of the simulator chosen at random, reporting the
// calls made, their results by code and the process's memory at the start
// and the end. Labelled `soak` and left out of the default suite; the time
// comes from KORVANE_SOAK_SECONDS (default 60), the seed from
// KORVANE_SOAK_SEED (default: the clock).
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
#include "tests/support/mechanism_printer.h"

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

class SoakTest : public MechanismPrinterTest {
protected:
    bool Journaled() override { return false; }

    // One call, counted by name and result.
    template <class F>
    int32_t Call(const char* name, F f) {
        const int32_t rc = f();
        ++calls_;
        ++results_[std::string(name) + " " + std::to_string(rc)];
        return rc;
    }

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

    void CardJob() {
        PrinterSession* session = nullptr;
        PrinterInfo info;
        int32_t error = 0, sequence = 0;
        const int32_t open = Call("P_Connect", [&] { return Connect(SESSION_STREAM_MAIN, &session, &info, &error); });
        if (open != RC_OK) return;
        const std::uint8_t plane[512] = {3};
        const std::uint8_t track[] = {'4', '2'};
        auto collect = [&] {
            std::uint8_t data[REPLY_DATA_CAPACITY];
            int32_t answered = 0, kind = 0, length = 0;
            Call("P_CheckReply",
                 [&] { return P_CheckReply(session, &error, &answered, &kind, data, &length, 200); });
        };
        ++sequence;
        Call("P_TestUnitReady", [&] { return P_TestUnitReady(session, &error, &sequence); });
        collect();
        Call("P_LoadCard", [&] { return P_LoadCard(session, &error, &sequence, 1, 0, 0, 0); });
        collect();
        Call("P_ImageOut", [&] { return P_ImageOut(session, &error, &sequence, plane, sizeof plane, PLANE_1, 0); });
        collect();
        Call("P_PrintOnFilm", [&] { return P_PrintOnFilm(session, &error, &sequence, PRINT_PLANES_1_2_4, 0, 0); });
        collect();
        Call("P_WriteMG", [&] {
            return P_WriteMG(session, &error, &sequence, 0, 0, nullptr, MG_TRACK2_CODE36, sizeof track, track, 0, 0,
                             nullptr);
        });
        collect();
        Call("P_ReadMG", [&] { return P_ReadMG(session, &error, &sequence, 0, MG_TRACK2_CODE36, 0); });
        collect();
        Call("P_PrintOnCard", [&] { return P_PrintOnCard(session, &error, &sequence, 0, 0, 0, 0, 0); });
        collect();
        Call("P_MoveCard", [&] { return P_MoveCard(session, &error, &sequence, 5, 0, 0, 0); });
        collect();
        Call("P_Close", [&] { return P_Close(session, &error); });
        const std::uint8_t lock[] = {9};
        Call("Px_SecurityLock", [&] { return Px_SecurityLock(FAMILY_IPV4, address_.data(), 0x20, lock, 1); });
    }

    long calls_ = 0;
    std::map<std::string, long> results_;
};

TEST_F(SoakTest, CardJobUnderRandomFaults) {
    const long seconds = EnvNumber("KORVANE_SOAK_SECONDS", 60);
    const auto seed = static_cast<std::uint32_t>(
        EnvNumber("KORVANE_SOAK_SEED", static_cast<long>(Clock::now().time_since_epoch().count() & 0x7FFFFFFF)));
    std::mt19937 random(seed);
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);

    // The first rounds warm the heap up; the memory is measured after them.
    long rounds = 0, startKb = 0;
    while (Clock::now() < until && rounds < 100000000) {
        sim_->SetFaults(RandomFaults(random));
        CardJob();
        fault::Reset();  // the platform's record of waits would grow
        if (++rounds == 50) startKb = ResidentKilobytes();
        EXPECT_EQ(fault::HeldNow(), baseline_) << "round " << rounds;
        if (HasFailure()) break;
    }
    const long endKb = ResidentKilobytes();
    std::printf("soak: %ld s, seed %u, %ld rounds, %ld calls; resident %ld kB after 50 rounds, %ld kB at the end\n",
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()),
                seed, rounds, calls_, startKb, endKb);
    for (const auto& [what, count] : results_) std::printf("  %-28s %ld\n", what.c_str(), count);
    ASSERT_GT(rounds, 50) << "too short a soak to measure memory";
    EXPECT_LT(endKb - startKb, 8 * 1024) << "memory grew";
}

}  // namespace
}  // namespace korvane::testing
