// P_TestUnitReady followed by P_CheckReply, against a plain send of the same
// 20 bytes and a receive of the same answer, both to the simulated mechanism
// over loopback TCP.
#include <benchmark/benchmark.h>

#include "bench/bench_peer.h"
#include "protocol/byte_order.h"

namespace korvane::bench {
namespace {

void BM_RoundTrip_Library(benchmark::State& state) {
    Peer& peer = AnsweringPeer();
    PrinterSession* session = peer.Session();
    std::int32_t error = 0, sequence = 0, answered = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    for (auto _ : state) {
        ++sequence;
        if (P_TestUnitReady(session, &error, &sequence) != RC_OK ||
            P_CheckReply(session, &error, &answered, &kind, data, &length, 5000) != RC_OK || answered != sequence) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void BM_RoundTrip_PlainSocket(benchmark::State& state) {
    Peer& peer = AnsweringPeer();
    const int fd = peer.PlainSocket();
    std::uint8_t command[20] = {0xF0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0};
    std::uint8_t answer[512];
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        PutBe32(command + 12, sequence);
        // The answer is the 20-byte unit-ready data.
        if (!SendAll(fd, command, sizeof command) || !ReceiveAtLeast(fd, answer, sizeof answer, 20)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

BENCHMARK(BM_RoundTrip_Library)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTrip_PlainSocket)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace korvane::bench
