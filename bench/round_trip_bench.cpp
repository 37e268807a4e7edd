// SPDX-License-Identifier: MIT
// P_TestUnitReady followed by P_CheckReply, against a plain send of the same
// 20 bytes and a blocking receive of the same answer, both to the simulated
// mechanism over loopback TCP. The library's receive waits in recvmsg itself
// when its wait is long; with a wait of 125 ms or less it waits in poll and
// then receives without waiting, which the short-wait variant measures,
// beside the plain program with those same system calls.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "bench/bench_peer.h"
#include "protocol/byte_order.h"
#include "session/printer_session.h"

namespace korvane::bench {
namespace {

void LibraryRoundTrip(benchmark::State& state, std::int32_t wait) {
    Peer& peer = AnsweringPeer();
    PrinterSession* session = peer.Session();
    std::int32_t error = 0, sequence = 0, answered = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    for (auto _ : state) {
        ++sequence;
        if (P_TestUnitReady(session, &error, &sequence) != RC_OK ||
            P_CheckReply(session, &error, &answered, &kind, data, &length, wait) != RC_OK || answered != sequence) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void BM_RoundTrip_Library(benchmark::State& state) { LibraryRoundTrip(state, 5000); }
void BM_RoundTrip_LibraryShortWait(benchmark::State& state) { LibraryRoundTrip(state, 100); }

// The plain program's command: the same 20 bytes as P_TestUnitReady's.
void PlainCommand(std::uint8_t (&command)[20], std::uint32_t sequence) {
    const std::uint8_t bytes[20] = {0xF0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0};
    std::copy(bytes, bytes + 20, command);
    PutBe32(command + 12, sequence);
}

// The plain program's loop: the same 20-byte command, and `receive(fd,
// answer, capacity)` takes the 20-byte unit-ready answer.
template <typename Receive>
void PlainRoundTrip(benchmark::State& state, Receive&& receive) {
    Peer& peer = AnsweringPeer();
    const int fd = peer.PlainSocket();
    std::uint8_t command[20];
    std::uint8_t answer[512];
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        PlainCommand(command, sequence);
        if (!SendAll(fd, command, sizeof command) || !receive(fd, answer, sizeof answer)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void BM_RoundTrip_PlainSocket(benchmark::State& state) {
    PlainRoundTrip(state, [](int fd, std::uint8_t* answer, std::size_t capacity) {
        return ReceiveAtLeast(fd, answer, capacity, 20);
    });
}

void BM_RoundTrip_PlainPollReceive(benchmark::State& state) {
    PlainRoundTrip(state, [](int fd, std::uint8_t* answer, std::size_t capacity) {
        // A piece of the answer would take another turn.
        for (std::size_t got = 0; got < 20;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return false;
            const ssize_t n = ::recv(fd, answer + got, capacity - got, MSG_DONTWAIT);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    });
}

// The library's round trip and the plain one in turns on the library's own
// connection, each timed on its own and which goes first alternating, so
// that both meet the same moment's load, the same socket and the same
// printer thread; separate runs of the two swing by several per cent from
// run to run on a shared machine. Reports the library's time over the
// plain program's.
void BM_RoundTrip_Paired(benchmark::State& state) {
    PrinterSession* session = AnsweringPeer().Session();
    const int fd = static_cast<int>(session->sock);
    std::int32_t error = 0, sequence = 0, answered = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY], command[20], answer[512];
    std::chrono::steady_clock::duration library{}, plain{};
    bool libraryFirst = true;
    for (auto _ : state) {
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn) {
            const bool isLibrary = (turn == 0) == libraryFirst;
            ++sequence;
            const auto start = std::chrono::steady_clock::now();
            if (isLibrary) {
                ok = P_TestUnitReady(session, &error, &sequence) == RC_OK &&
                     P_CheckReply(session, &error, &answered, &kind, data, &length, 5000) == RC_OK &&
                     answered == sequence;
            } else {
                PlainCommand(command, static_cast<std::uint32_t>(sequence));
                ok = SendAll(fd, command, sizeof command) && ReceiveAtLeast(fd, answer, sizeof answer, 20);
            }
            (isLibrary ? library : plain) += std::chrono::steady_clock::now() - start;
        }
        if (!ok) {
            state.SkipWithError("no answer");
            break;
        }
        libraryFirst = !libraryFirst;
    }
    if (plain.count() > 0) {
        state.counters["library_over_plain"] = std::chrono::duration<double>(library) /
                                               std::chrono::duration<double>(plain);
    }
}

BENCHMARK(BM_RoundTrip_Library)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTrip_LibraryShortWait)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTrip_PlainSocket)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTrip_PlainPollReceive)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTrip_Paired)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace korvane::bench
