// SPDX-License-Identifier: MIT
// Two ways of doing the same thing, run in turns within each iteration of a
// benchmark, each timed on its own and which goes first alternating, so that
// both meet the same moment's load, the same socket and the same printer
// thread; separate runs swing by several per cent on a shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace korvane::bench {

using Clock = std::chrono::steady_clock;

inline double Ratio(Clock::duration a, Clock::duration b) {
    return std::chrono::duration<double>(a) / std::chrono::duration<double>(b);
}

// `a(start)` and `b(start)` do one turn each and return false on failure;
// a turn that first does untimed work sets `start` to Clock::now() after
// it. Their times add up in *timeA and *timeB. A failure ends the benchmark
// with `failure`.
template <typename A, typename B>
void InTurns(benchmark::State& state, A&& a, B&& b, Clock::duration* timeA, Clock::duration* timeB,
             const char* failure) {
    bool aFirst = true;
    for (auto _ : state) {
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn) {
            const bool isA = (turn == 0) == aFirst;
            Clock::time_point start = Clock::now();
            ok = isA ? a(start) : b(start);
            (isA ? *timeA : *timeB) += Clock::now() - start;
        }
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
        aFirst = !aFirst;
    }
}

}  // namespace korvane::bench
