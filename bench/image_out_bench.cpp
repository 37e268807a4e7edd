// SPDX-License-Identifier: MIT
// P_ImageOut of a 1 MiB plane to the simulator over loopback TCP, against
// two plain programs on the same kind of connection: one that hands the
// caller's bytes to the kernel directly in one gather send (the physical
// limit, and what the library does), and one that allocates a buffer of the
// message's size, copies the plane into it and sends it (how transfers were
// sent before, kept as the baseline of the copy's cost). On a shared
// machine the separate runs swing; the paired benchmark sends the library's
// way and the direct way in turns, so that its ratio compares like with like.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_peer.h"
#include "bench/direct_transfer.h"
#include "session/printer_session.h"

namespace korvane::bench {
namespace {

// One P_ImageOut of the plane; false when it failed.
bool LibrarySend(PrinterSession* session, std::int32_t* sequence) {
    std::int32_t error = 0;
    ++*sequence;
    return P_ImageOut(session, &error, sequence, Plane().data(), kPlaneBytes, 1, 0) == RC_OK;
}

void BM_ImageOut_Library(benchmark::State& state) {
    PrinterSession* session = SilentPeer().Session();
    std::int32_t sequence = 0;
    for (auto _ : state) {
        if (!LibrarySend(session, &sequence)) {
            state.SkipWithError("P_ImageOut failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

void BM_ImageOut_AllocateCopySend(benchmark::State& state) {
    Peer& peer = SilentPeer();
    const int fd = peer.PlainSocket();
    const std::vector<std::uint8_t>& plane = Plane();
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        auto* m = static_cast<std::uint8_t*>(std::malloc(kMessageBytes));
        if (m == nullptr) {
            state.SkipWithError("no memory");
            break;
        }
        WriteTransferHead(m, ++sequence);
        std::memcpy(m + 28, plane.data(), kPlaneBytes);
        std::memset(m + 28 + kPlaneBytes, 0, kMessageBytes - 28 - kPlaneBytes);
        const bool sent = SendAll(fd, m, kMessageBytes);
        std::free(m);
        if (!sent) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

void BM_ImageOut_DirectSend(benchmark::State& state) {
    const int fd = SilentPeer().PlainSocket();
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        if (!DirectSend(fd, ++sequence)) {
            state.SkipWithError("sendmsg failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

// The library's send and the direct send in turns on the library's own
// connection, each timed on its own and which goes first alternating, so
// that both meet the same moment's load and the same socket. Reports the
// direct send's time over the library's: the library's throughput as a
// share of the direct send's.
void BM_ImageOut_Paired(benchmark::State& state) {
    PrinterSession* session = SilentPeer().Session();
    const int fd = static_cast<int>(session->sock);
    std::int32_t sequence = 0;
    std::chrono::steady_clock::duration library{}, direct{};
    bool libraryFirst = true;
    for (auto _ : state) {
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn) {
            const bool isLibrary = (turn == 0) == libraryFirst;
            const auto start = std::chrono::steady_clock::now();
            ok = isLibrary ? LibrarySend(session, &sequence) : DirectSend(fd, static_cast<std::uint32_t>(sequence));
            (isLibrary ? library : direct) += std::chrono::steady_clock::now() - start;
        }
        if (!ok) {
            state.SkipWithError("a send failed");
            break;
        }
        libraryFirst = !libraryFirst;
    }
    if (library.count() > 0) {
        state.counters["library_over_direct"] = std::chrono::duration<double>(direct) /
                                                std::chrono::duration<double>(library);
    }
}

BENCHMARK(BM_ImageOut_Library)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ImageOut_AllocateCopySend)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ImageOut_DirectSend)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ImageOut_Paired)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace korvane::bench
